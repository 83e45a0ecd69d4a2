// The TLS files of a connection string, checked before the first
// connection: files the test makes with the openssl command, and files that
// are not what they must be, each refused with the file and the fault.
#include "vendrel/coordinator/database/mongo/internal/tls_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vendrel/coordinator/database/mongo/internal/handles.h"
#include "tests/support/process.h"

namespace vendrel::mongo {
namespace {

using testsupport::ProcessOptions;
using testsupport::ProcessResult;

class TlsFilesTest : public ::testing::Test {
 protected:
  // A CA, a client certificate it signed with its key (plain and
  // encrypted), and a key of another pair.
  static void SetUpTestSuite() {
    dir_ = testsupport::MakeTempDir("TlsFilesTest");
    ASSERT_FALSE(dir_.empty());
    const std::vector<std::vector<std::string>> steps = {
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Test CA",
         "-keyout", dir_ + "/ca.key", "-out", dir_ + "/ca.pem"},
        {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=client", "-keyout",
         dir_ + "/client.key", "-out", dir_ + "/client.csr"},
        {"x509", "-req", "-in", dir_ + "/client.csr", "-CA", dir_ + "/ca.pem", "-CAkey",
         dir_ + "/ca.key", "-CAcreateserial", "-days", "2", "-out", dir_ + "/client.crt"},
        {"pkey", "-in", dir_ + "/client.key", "-aes256", "-passout", "pass:right-pw", "-out",
         dir_ + "/client.enc.key"},
        {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
         dir_ + "/other.key"},
        {"pkey", "-in", dir_ + "/other.key", "-aes256", "-passout", "pass:right-pw", "-out",
         dir_ + "/other.enc.key"},
        // The older form, "Proc-Type: 4,ENCRYPTED" in the PEM header.
        {"rsa", "-in", dir_ + "/client.key", "-aes256", "-traditional", "-passout",
         "pass:right-pw", "-out", dir_ + "/client.trad.key"},
    };
    for (const auto& step : steps) {
      ProcessOptions opts;
      opts.argv = {"openssl"};
      opts.argv.insert(opts.argv.end(), step.begin(), step.end());
      ProcessResult r = testsupport::RunProcess(opts);
      ASSERT_TRUE(r.Exited(0)) << r.Describe() << r.err;
    }
    Join("client.pem", {"client.crt", "client.key"});
    Join("client.enc.pem", {"client.crt", "client.enc.key"});
    Join("client.other.pem", {"client.crt", "other.key"});
    Join("client.trad.pem", {"client.crt", "client.trad.key"});
    Join("client.other.enc.pem", {"client.crt", "other.enc.key"});
    Join("client.chain.pem", {"client.crt", "ca.pem", "client.key"});
    // Blocks whose text is not base64, and one whose bytes are no
    // certificate.
    Write("bad-base64.crt", "-----BEGIN CERTIFICATE-----\nMII*not base64*\n"
                            "-----END CERTIFICATE-----\n");
    Write("bad-der.crt", "-----BEGIN CERTIFICATE-----\nTm90IGEgY2VydGlmaWNhdGU=\n"
                         "-----END CERTIFICATE-----\n");
    Write("bad.key", "-----BEGIN PRIVATE KEY-----\nTm90IGEga2V5\n-----END PRIVATE KEY-----\n");
    Join("ca.then-bad-base64.pem", {"ca.pem", "bad-base64.crt"});
    Join("ca.then-bad-der.pem", {"ca.pem", "bad-der.crt"});
    Join("bad-der.then-ca.pem", {"bad-der.crt", "ca.pem"});
    Join("client.then-bad-chain.pem", {"client.crt", "bad-der.crt", "client.key"});
    Join("client.bad-key.pem", {"client.crt", "bad.key"});
    // A bundle of the size a system's CA store has, about 220 KB.
    std::vector<std::string> copies(170, "ca.pem");
    Join("bundle.pem", copies);
    // Just over the 16 MiB cap; sparse, so it costs no disk.
    std::ofstream(dir_ + "/huge.pem");
    std::filesystem::resize_file(dir_ + "/huge.pem", (16 << 20) + 1);
    std::ofstream(dir_ + "/random.bin", std::ios::binary) << std::string("\x8f\x01\xfe\x00\x13z", 6);
    std::ofstream(dir_ + "/empty.pem");
    ASSERT_EQ(mkfifo((dir_ + "/pipe.pem").c_str(), 0600), 0);
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  static void Join(const std::string& to, const std::vector<std::string>& parts) {
    std::ofstream out(dir_ + "/" + to, std::ios::binary);
    for (const std::string& part : parts) {
      out << std::ifstream(dir_ + "/" + part, std::ios::binary).rdbuf();
    }
  }

  static void Write(const std::string& to, const std::string& text) {
    std::ofstream(dir_ + "/" + to, std::ios::binary) << text;
  }

  // A name is a file the test made; a path from the root is used as is.
  static std::string Path(const std::string& name) {
    return name.starts_with("/") ? name : dir_ + "/" + name;
  }

  // Checks the files named (empty: not given) and expects fault, the text
  // after "cannot use the OPTION PATH: " (empty: accepted).
  static void Expect(const std::string& ca, const std::string& key, const char* password,
                     const std::string& fault) {
    UriPtr uri(mongoc_uri_new("mongodb://db.example/?tls=true"));
    ASSERT_NE(uri, nullptr);
    if (!ca.empty()) {
      ASSERT_TRUE(
          mongoc_uri_set_option_as_utf8(uri.get(), MONGOC_URI_TLSCAFILE, Path(ca).c_str()));
    }
    if (!key.empty()) {
      ASSERT_TRUE(mongoc_uri_set_option_as_utf8(uri.get(), MONGOC_URI_TLSCERTIFICATEKEYFILE,
                                                Path(key).c_str()));
    }
    if (password) {
      ASSERT_TRUE(mongoc_uri_set_option_as_utf8(
          uri.get(), MONGOC_URI_TLSCERTIFICATEKEYFILEPASSWORD, password));
    }
    Error err = CheckTlsFiles(uri.get());
    if (fault.empty()) {
      EXPECT_FALSE(err) << err.Text();
      return;
    }
    const bool ca_fault = !ca.empty() && key.empty();
    const std::string file =
        ca_fault ? "tlsCAFile " + Path(ca) : "tlsCertificateKeyFile " + Path(key);
    EXPECT_EQ(err.Text(), "cannot use the " + file + ": " + fault);
    EXPECT_EQ(err.kind(), Error::Kind::kTls);
    if (password) {
      EXPECT_EQ(err.Text().find(password), std::string::npos);
    }
  }

  static inline std::string dir_;
};

TEST_F(TlsFilesTest, FilesAreLoadedAsWhatTheyMustBe) {
  struct Case {
    const char* what;
    std::string ca, key;  // file names; empty: not given
    const char* password;
    std::string fault;    // after "cannot use the OPTION PATH: "; empty: accepted
  };
  const Case cases[] = {
      {"neither file", "", "", nullptr, ""},
      {"a CA certificate", "ca.pem", "", nullptr, ""},
      {"a certificate and its key", "ca.pem", "client.pem", nullptr, ""},
      {"an encrypted key with its password", "", "client.enc.pem", "right-pw", ""},
      {"a CA file that is not there", "missing.pem", "", nullptr, "no such file or directory"},
      {"random bytes as CA", "random.bin", "", nullptr, "no PEM certificate in it"},
      {"an empty CA file", "empty.pem", "", nullptr, "no PEM certificate in it"},
      {"a private key as CA", "client.key", "", nullptr, "no PEM certificate in it"},
      {"a device as CA", "/dev/zero", "", nullptr, "not a regular file"},
      {"a named pipe as CA", "pipe.pem", "", nullptr, "not a regular file"},
      {"a folder as CA", "/tmp", "", nullptr, "not a regular file"},
      {"a named pipe as key", "", "pipe.pem", nullptr, "not a regular file"},
      {"a certificate without its key", "", "client.crt", nullptr, "no private key in it"},
      {"a key without its certificate", "", "client.key", nullptr, "no PEM certificate in it"},
      {"random bytes as key", "", "random.bin", nullptr, "no PEM certificate in it"},
      {"an encrypted key and no password", "", "client.enc.pem", nullptr,
       "its private key is encrypted and no tlsCertificateKeyFilePassword is given"},
      {"an encrypted key and the wrong password", "", "client.enc.pem", "wrong-pw",
       "tlsCertificateKeyFilePassword does not open its private key"},
      {"the key of another pair", "", "client.other.pem", nullptr,
       "its private key does not belong to its certificate"},
      {"the encrypted key of another pair, opened", "", "client.other.enc.pem", "right-pw",
       "its private key does not belong to its certificate"},
      {"a traditional encrypted key with its password", "", "client.trad.pem", "right-pw", ""},
      {"a traditional encrypted key and no password", "", "client.trad.pem", nullptr,
       "its private key is encrypted and no tlsCertificateKeyFilePassword is given"},
      {"a traditional encrypted key and the wrong password", "", "client.trad.pem", "wrong-pw",
       "tlsCertificateKeyFilePassword does not open its private key"},
      {"a CA bundle of a real size", "bundle.pem", "", nullptr, ""},
      {"a file just over 16 MiB", "huge.pem", "", nullptr, "too large for a PEM file"},
      {"a key file just over 16 MiB", "", "huge.pem", nullptr, "too large for a PEM file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Expect(c.ca, c.key, c.password, c.fault);
  }
}

// OpenSSL, as the driver calls it, takes every block of a CA file or none,
// and a key file's whole chain: a later block that is broken refuses the
// file as surely as a first one.
TEST_F(TlsFilesTest, EveryPemBlockCounts) {
  struct Case {
    const char* what;
    std::string ca, key;
    std::string fault;
  };
  const Case cases[] = {
      {"a CA, then a block that is not base64", "ca.then-bad-base64.pem", "",
       "a PEM block in it cannot be read"},
      {"a CA, then a block that is no certificate", "ca.then-bad-der.pem", "",
       "a PEM block in it cannot be read"},
      {"a broken block, then a CA", "bad-der.then-ca.pem", "", "a PEM block in it cannot be read"},
      {"a certificate, its chain and its key", "", "client.chain.pem", ""},
      {"a certificate, a broken chain and its key", "", "client.then-bad-chain.pem",
       "a certificate in it cannot be read"},
      {"a certificate and a broken key", "", "client.bad-key.pem",
       "its private key cannot be read"},
      {"a broken certificate first", "", "bad-der.then-ca.pem",
       "a certificate in it cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Expect(c.ca, c.key, nullptr, c.fault);
  }
}

// The system's own CA store, where there is one: what a real tlsCAFile
// looks like.
TEST_F(TlsFilesTest, TheSystemCaBundleIsAccepted) {
  const std::string bundle = "/etc/ssl/certs/ca-certificates.crt";
  if (!std::filesystem::exists(bundle)) GTEST_SKIP() << "no " << bundle;
  Expect(bundle, "", nullptr, "");
}

}  // namespace
}  // namespace vendrel::mongo
