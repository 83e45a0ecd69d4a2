// The TLS files of a connection string, checked before the first
// connection: files the test makes with the openssl command, and files that
// are not what they must be, each refused with the file and the fault.
#include "vendrel/coordinator/database/mongo/tls_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vendrel/coordinator/database/mongo/handles.h"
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

  // A name is a file the test made; a path from the root is used as is.
  static std::string Path(const std::string& name) {
    return name.starts_with("/") ? name : dir_ + "/" + name;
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UriPtr uri(mongoc_uri_new("mongodb://db.example/?tls=true"));
    ASSERT_NE(uri, nullptr);
    if (!c.ca.empty()) {
      ASSERT_TRUE(mongoc_uri_set_option_as_utf8(uri.get(), MONGOC_URI_TLSCAFILE,
                                                Path(c.ca).c_str()));
    }
    if (!c.key.empty()) {
      ASSERT_TRUE(mongoc_uri_set_option_as_utf8(uri.get(), MONGOC_URI_TLSCERTIFICATEKEYFILE,
                                                Path(c.key).c_str()));
    }
    if (c.password) {
      ASSERT_TRUE(mongoc_uri_set_option_as_utf8(
          uri.get(), MONGOC_URI_TLSCERTIFICATEKEYFILEPASSWORD, c.password));
    }
    Error err = CheckTlsFiles(uri.get());
    if (c.fault.empty()) {
      EXPECT_FALSE(err) << err.Text();
      continue;
    }
    const bool ca_fault = !c.ca.empty() && c.key.empty();
    const std::string file = ca_fault ? "tlsCAFile " + Path(c.ca)
                                      : "tlsCertificateKeyFile " + Path(c.key);
    EXPECT_EQ(err.Text(), "cannot use the " + file + ": " + c.fault);
    EXPECT_EQ(err.kind(), Error::Kind::kTls);
    if (c.password) {
      EXPECT_EQ(err.Text().find(c.password), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace vendrel::mongo
