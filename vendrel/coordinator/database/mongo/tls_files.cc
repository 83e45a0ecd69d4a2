// The TLS files of a connection string, read as the driver's OpenSSL will
// read them; see tls_files.h.
#include "vendrel/coordinator/database/mongo/tls_files.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace vendrel::mongo {

namespace {

// Far beyond any chain of certificates; a larger file is a mistake.
constexpr off_t kMaxFileSize = 16 << 20;

struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct KeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

// "No such file or directory" reads as "no such file or directory" after
// a colon.
std::string LowerFirst(const char* text) {
  std::string out(text);
  if (!out.empty()) out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
  return out;
}

// The file's bytes, or why they cannot be had. A pipe or a device is
// refused by its stat; the open cannot block even if the file was swapped
// for one in between, and what was opened is looked at again.
Result<std::string> ReadRegularFile(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) return {"", Error::New(LowerFirst(std::strerror(errno)))};
  if (!S_ISREG(st.st_mode)) return {"", Error::New("not a regular file")};
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return {"", Error::New(LowerFirst(std::strerror(errno)))};
  std::string data;
  Error err;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    err = Error::New("not a regular file");
  } else if (st.st_size > kMaxFileSize) {
    err = Error::New("too large for a PEM file");
  } else {
    char buf[65536];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        err = Error::New(LowerFirst(std::strerror(errno)));
        break;
      }
      if (n == 0) break;
      data.append(buf, static_cast<size_t>(n));
      if (data.size() > static_cast<size_t>(kMaxFileSize)) {
        err = Error::New("too large for a PEM file");
        break;
      }
    }
  }
  close(fd);
  return {std::move(data), err};
}

BioPtr MemoryBio(const std::string& data) {
  return BioPtr(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
}

// Hands OpenSSL the password, or none: never a prompt on the terminal.
int PasswordCallback(char* buf, int size, int, void* userdata) {
  const char* password = static_cast<const char*>(userdata);
  if (password == nullptr) return -1;
  const size_t len = std::strlen(password);
  if (len > static_cast<size_t>(size)) return -1;
  std::memcpy(buf, password, len);
  return static_cast<int>(len);
}

X509Ptr FirstCertificate(const std::string& data) {
  BioPtr bio = MemoryBio(data);
  X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, PasswordCallback, nullptr));
  ERR_clear_error();
  return cert;
}

bool Encrypted(const std::string& data) {
  return data.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos ||
         data.find("Proc-Type: 4,ENCRYPTED") != std::string::npos;
}

Error Fault(const char* option, const char* path, const std::string& what) {
  return Error::Make(Error::Kind::kTls,
                     std::string("cannot use the ") + option + " " + path + ": " + what);
}

Error CheckCaFile(const char* path) {
  constexpr char kOption[] = "tlsCAFile";
  auto [data, err] = ReadRegularFile(path);
  if (err) return Fault(kOption, path, err.Text());
  if (!FirstCertificate(data)) return Fault(kOption, path, "no PEM certificate in it");
  return Error();
}

Error CheckKeyFile(const char* path, const char* password) {
  constexpr char kOption[] = "tlsCertificateKeyFile";
  auto [data, err] = ReadRegularFile(path);
  if (err) return Fault(kOption, path, err.Text());
  X509Ptr cert = FirstCertificate(data);
  if (!cert) return Fault(kOption, path, "no PEM certificate in it");
  BioPtr bio = MemoryBio(data);
  KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, PasswordCallback,
                                     const_cast<char*>(password)));
  ERR_clear_error();
  if (!key) {
    if (!Encrypted(data)) return Fault(kOption, path, "no private key in it");
    if (password == nullptr) {
      return Fault(kOption, path,
                   "its private key is encrypted and no tlsCertificateKeyFilePassword is given");
    }
    return Fault(kOption, path, "tlsCertificateKeyFilePassword does not open its private key");
  }
  const bool match = X509_check_private_key(cert.get(), key.get()) == 1;
  ERR_clear_error();
  if (!match) return Fault(kOption, path, "its private key does not belong to its certificate");
  return Error();
}

}  // namespace

Error CheckTlsFiles(const mongoc_uri_t* uri) {
  if (const char* ca = mongoc_uri_get_option_as_utf8(uri, MONGOC_URI_TLSCAFILE, nullptr)) {
    if (Error err = CheckCaFile(ca)) return err;
  }
  if (const char* key =
          mongoc_uri_get_option_as_utf8(uri, MONGOC_URI_TLSCERTIFICATEKEYFILE, nullptr)) {
    const char* password =
        mongoc_uri_get_option_as_utf8(uri, MONGOC_URI_TLSCERTIFICATEKEYFILEPASSWORD, nullptr);
    if (Error err = CheckKeyFile(key, password)) return err;
  }
  return Error();
}

}  // namespace vendrel::mongo
