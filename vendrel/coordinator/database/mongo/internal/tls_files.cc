// The TLS files of a connection string, loaded with the OpenSSL calls the
// driver makes; see tls_files.h.
#include "vendrel/coordinator/database/mongo/internal/tls_files.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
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
struct SslCtxFree {
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;

// "No such file or directory" reads as "no such file or directory" after
// a colon.
std::string LowerFirst(const char* text) {
  std::string out(text);
  if (!out.empty()) out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
  return out;
}

// A regular file, open, and its bytes.
class CheckedFile {
 public:
  CheckedFile() = default;
  CheckedFile(const CheckedFile&) = delete;
  CheckedFile& operator=(const CheckedFile&) = delete;
  ~CheckedFile() {
    if (fd_ >= 0) close(fd_);
  }

  // Opens path and reads it, or says why not. A pipe or a device is
  // refused by its stat; the open cannot block even if the file was
  // swapped for one in between, and what was opened is looked at again.
  Error Open(const char* path);

  const std::string& data() const { return data_; }

  // The name under which OpenSSL opens the very file checked here, even
  // if path names a pipe by now; path itself where /proc is missing.
  std::string OpenSslPath(const char* path) const {
    const std::string own = "/proc/self/fd/" + std::to_string(fd_);
    return access(own.c_str(), R_OK) == 0 ? own : path;
  }

 private:
  int fd_ = -1;
  std::string data_;
};

Error CheckedFile::Open(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) return Error::New(LowerFirst(std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return Error::New("not a regular file");
  fd_ = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd_ < 0) return Error::New(LowerFirst(std::strerror(errno)));
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return Error::New("not a regular file");
  if (st.st_size > kMaxFileSize) return Error::New("too large for a PEM file");
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::New(LowerFirst(std::strerror(errno)));
    if (n == 0) return Error();
    data_.append(buf, static_cast<size_t>(n));
    if (data_.size() > static_cast<size_t>(kMaxFileSize)) {
      return Error::New("too large for a PEM file");
    }
  }
}

// What OpenSSL's password callback was given, and whether it was asked:
// only an encrypted block asks.
struct PasswordState {
  const char* password = nullptr;
  bool asked = false;
};

// Hands OpenSSL the password as the driver does, or none: never a prompt
// on the terminal.
int PasswordCallback(char* buf, int size, int, void* userdata) {
  auto* state = static_cast<PasswordState*>(userdata);
  state->asked = true;
  if (state->password == nullptr) return -1;
  const size_t len = std::strlen(state->password);
  if (len + 1 > static_cast<size_t>(size)) return 0;
  std::memcpy(buf, state->password, len + 1);
  return static_cast<int>(len);
}

int NoPassword(char*, int, int, void*) { return -1; }

// Whether the bytes hold a certificate block, readable or not.
bool HasCertificate(const std::string& data) {
  BioPtr bio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
  X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, NoPassword, nullptr));
  ERR_clear_error();
  return cert != nullptr || data.find("-----BEGIN CERTIFICATE-----") != std::string::npos;
}

// Whether the bytes hold a private key that opens with the password given.
bool ReadsAsKey(const std::string& data, PasswordState* state) {
  BioPtr bio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
  KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, PasswordCallback, state));
  ERR_clear_error();
  return key != nullptr;
}

Error Fault(const char* option, const char* path, const std::string& what) {
  return Error::Make(Error::Kind::kTls,
                     std::string("cannot use the ") + option + " " + path + ": " + what);
}

// The driver gives tlsCAFile to SSL_CTX_load_verify_locations, which takes
// every block of the file or refuses it whole.
Error CheckCaFile(const char* path) {
  constexpr char kOption[] = "tlsCAFile";
  CheckedFile file;
  if (Error err = file.Open(path)) return Fault(kOption, path, err.Text());
  SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return Fault(kOption, path, "OpenSSL cannot make a TLS context");
  const bool loaded =
      SSL_CTX_load_verify_locations(ctx.get(), file.OpenSslPath(path).c_str(), nullptr) == 1;
  ERR_clear_error();
  if (loaded) return Error();
  if (!HasCertificate(file.data())) return Fault(kOption, path, "no PEM certificate in it");
  return Fault(kOption, path, "a PEM block in it cannot be read");
}

// The driver loads tlsCertificateKeyFile with these three calls, in this
// order, with tlsCertificateKeyFilePassword given to the key's.
Error CheckKeyFile(const char* path, const char* password) {
  constexpr char kOption[] = "tlsCertificateKeyFile";
  CheckedFile file;
  if (Error err = file.Open(path)) return Fault(kOption, path, err.Text());
  SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return Fault(kOption, path, "OpenSSL cannot make a TLS context");
  PasswordState state{password, false};
  SSL_CTX_set_default_passwd_cb(ctx.get(), PasswordCallback);
  SSL_CTX_set_default_passwd_cb_userdata(ctx.get(), &state);
  const std::string at = file.OpenSslPath(path);

  const bool chain = SSL_CTX_use_certificate_chain_file(ctx.get(), at.c_str()) == 1;
  ERR_clear_error();
  if (!chain) {
    if (!HasCertificate(file.data())) return Fault(kOption, path, "no PEM certificate in it");
    return Fault(kOption, path, "a certificate in it cannot be read");
  }
  state.asked = false;
  const bool key = SSL_CTX_use_PrivateKey_file(ctx.get(), at.c_str(), SSL_FILETYPE_PEM) == 1;
  ERR_clear_error();
  if (!key) {
    if (state.asked && password == nullptr) {
      return Fault(kOption, path,
                   "its private key is encrypted and no tlsCertificateKeyFilePassword is given");
    }
    // Why, read again from the bytes: OpenSSL refuses a key of another
    // pair at this step already.
    PasswordState again{password, false};
    if (ReadsAsKey(file.data(), &again)) {
      return Fault(kOption, path, "its private key does not belong to its certificate");
    }
    if (again.asked) {
      return Fault(kOption, path, "tlsCertificateKeyFilePassword does not open its private key");
    }
    if (file.data().find("PRIVATE KEY-----") == std::string::npos) {
      return Fault(kOption, path, "no private key in it");
    }
    return Fault(kOption, path, "its private key cannot be read");
  }
  const bool match = SSL_CTX_check_private_key(ctx.get()) == 1;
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
