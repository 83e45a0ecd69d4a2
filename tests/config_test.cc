#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "vendrel/coordinator/config/config.h"
#include "vendrel/coordinator/config/internal/exe_path.h"
#include "vendrel/coordinator/config/internal/local_ip.h"
#include "vendrel/coordinator/config/load_config.h"
#include "tests/support/config_text.h"
#include "tests/support/paths.h"
#include "tests/support/process.h"

namespace vendrel::config {
namespace {

const char kUUIDText[] = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

// Every field that a file can change, as one comparable text.
std::string Dump(const Configuration& c) { return testsupport::ConfigText(c); }

// Never used as a factory; only its presence is tested.
class NoFactory : public model::AppContextFactory {
 public:
  Error Close() override { return Error(); }
  Result<std::unique_ptr<model::AppContext>> Get() override {
    return {nullptr, Error::New("none")};
  }
};

TEST(NewTest, Defaults) {
  Configuration c = New();
  EXPECT_FALSE(c.ID.IsZero());
  EXPECT_FALSE(c.Up);
  EXPECT_EQ(c.ContextFactory, nullptr);
  EXPECT_EQ(c.Port, 13100);
  EXPECT_EQ(c.UIPort, 0);
  EXPECT_EQ(c.AgentUpdateInterval, 30);
  EXPECT_EQ(c.PeerUpdateInterval, 30);
  EXPECT_EQ(c.PeerCheckInterval, 5);
  EXPECT_EQ(c.RemoteCheckUpdateInterval, 20);
  EXPECT_EQ(c.RemoteCheckAssignInterval, 60);
  EXPECT_EQ(c.MongoHost, "localhost");
  EXPECT_EQ(c.MongoDatabase, "Vendrel");
  EXPECT_EQ(c.MongoUser, "");
  EXPECT_EQ(c.MongoPassword, "");
  EXPECT_TRUE(c.BootstrapPeers.empty());
  EXPECT_EQ(c.SMTPPort, 0);

  auto [ip, err] = getLocalIP();
  EXPECT_EQ(c.Address, err ? "127.0.0.1" : ip);

  ASSERT_NE(c.Peers, nullptr);
  EXPECT_TRUE(c.Peers->knownPeers.empty());
  EXPECT_TRUE(c.Peers->alivePeers.empty());
  ASSERT_NE(c.Peers->checkMutex, nullptr);
  EXPECT_TRUE(c.Peers->checkMutex->try_lock());
  c.Peers->checkMutex->unlock();
  EXPECT_NE(c.Peers->httpClient, nullptr);
  EXPECT_EQ(c.Peers->PeerCheckDuration, 0);
  EXPECT_EQ(c.Peers->PeerUpdateDuration, 0);
  EXPECT_TRUE(c.Peers->myID.IsZero());
  EXPECT_EQ(c.Peers->myEndpoint, "");
}

TEST(NewTest, EachCallHasItsOwnIdentityAndPeerRecord) {
  Configuration a = New();
  Configuration b = New();
  EXPECT_NE(a.ID, b.ID);
  EXPECT_NE(a.Peers, b.Peers);
  Configuration copy = a;
  EXPECT_EQ(copy.Peers, a.Peers);
}

struct DecodeCase {
  std::string json;
  std::function<void(Configuration&)> change;  // what the file should change
  std::string error;                           // empty: no error
};

void None(Configuration&) {}

std::vector<DecodeCase> DecodeCases() {
  return {
      {"{}", None, ""},
      {" { } \n", None, ""},
      {"null", None, ""},
      {"", None, "config: unexpected end of JSON input"},
      {" \n\t", None, "config: unexpected end of JSON input"},
      // Nothing is applied from a file that is not JSON throughout.
      {R"({"Port": 9000)", None, "config: unexpected end of JSON input"},
      {"{\"Port\": 9000,\n \"Up\": true,}", None,
       "config: malformed JSON at line 2, column 13"},
      {R"({"Port": 9000} x)", None, "config: malformed JSON at line 1, column 16"},
      {"[]", None, "config: needs a JSON object, got array"},
      {R"("x")", None, "config: needs a JSON object, got string"},

      // Key matching.
      {R"({"port": 9000, "MONGODATABASE": "other"})",
       [](Configuration& c) {
         c.Port = 9000;
         c.MongoDatabase = "other";
       },
       ""},
      {R"({"Verbose": true, "Pört": 1, "Extra": {"Port": 1, "Up": true}})", None, ""},
      // Kelvin sign and long s fold onto "k" and "s".
      {R"({"peerchec\u212Ainterval": 7, "mongoho\u017Ft": "h"})",
       [](Configuration& c) {
         c.PeerCheckInterval = 7;
         c.MongoHost = "h";
       },
       ""},
      {R"({"SMTPPassword": "a", "smtppassword": "b", "Port": 1, "Port": 2})",
       [](Configuration& c) {
         c.SMTPPassword = "b";
         c.Port = 2;
       },
       ""},

      // Every kind of field with a value of its kind.
      {R"({"ID": "{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}", "Up": true,
           "ContextFactory": null, "Address": "10.1.2.3", "UIFilePath": "ui",
           "UIWebPath": "/ui", "UIPort": 8080, "AllowCors": "*",
           "AgentUpdateInterval": 1, "PeerUpdateInterval": 2,
           "PeerCheckInterval": 3, "RemoteCheckUpdateInterval": 4,
           "RemoteCheckAssignInterval": 5, "MongoHost": "db:27018",
           "MongoDatabase": "d", "MongoUser": "u", "MongoPassword": "p",
           "BootstrapPeers": ["a:1", "b:2"], "SMTPHost": "mail",
           "SMTPPort": 25, "SMTPUser": "su", "SMTPPassword": "sp",
           "EmailFrom": "e@x"})",
       [](Configuration& c) {
         c.ID = ParseUUID(kUUIDText).first;
         c.Up = true;
         c.Address = "10.1.2.3";
         c.UIFilePath = "ui";
         c.UIWebPath = "/ui";
         c.UIPort = 8080;
         c.AllowCors = "*";
         c.AgentUpdateInterval = 1;
         c.PeerUpdateInterval = 2;
         c.PeerCheckInterval = 3;
         c.RemoteCheckUpdateInterval = 4;
         c.RemoteCheckAssignInterval = 5;
         c.MongoHost = "db:27018";
         c.MongoDatabase = "d";
         c.MongoUser = "u";
         c.MongoPassword = "p";
         c.BootstrapPeers = {"a:1", "b:2"};
         c.SMTPHost = "mail";
         c.SMTPPort = 25;
         c.SMTPUser = "su";
         c.SMTPPassword = "sp";
         c.EmailFrom = "e@x";
       },
       ""},

      // null.
      {R"({"Port": null, "Address": null, "Up": null, "ContextFactory": null,
           "Peers": null})",
       None, ""},
      {R"({"BootstrapPeers": ["a"], "BootstrapPeers": null})", None, ""},
      {R"({"BootstrapPeers": ["a", null]})",
       [](Configuration& c) { c.BootstrapPeers = {"a", ""}; }, ""},
      {R"({"ID": null, "Port": 1})", [](Configuration& c) { c.Port = 1; },
       "config: \"ID\" needs a UUID string, got null"},

      // Integers: exact values within int64 only.
      {R"({"Port": 9000.0, "UIPort": 1e3, "SMTPPort": 2500E-2})",
       [](Configuration& c) {
         c.Port = 9000;
         c.UIPort = 1000;
         c.SMTPPort = 25;
       },
       ""},
      {R"({"Port": 9223372036854775807, "UIPort": -9223372036854775808})",
       [](Configuration& c) {
         c.Port = INT64_MAX;
         c.UIPort = INT64_MIN;
       },
       ""},
      {R"({"Port": 0.5})", None, "config: \"Port\" needs an integer, got number with a fraction"},
      {R"({"Port": 1e-3})", None, "config: \"Port\" needs an integer, got number with a fraction"},
      {R"({"Port": 9223372036854775808})", None, "config: \"Port\" needs an integer, got number out of range"},
      {R"({"Port": -9223372036854775809})", None, "config: \"Port\" needs an integer, got number out of range"},
      {R"({"Port": 1e19})", None, "config: \"Port\" needs an integer, got number out of range"},

      // A value of the wrong kind is passed over; the first error is kept.
      {R"({"Port": "9000", "MongoDatabase": "other", "Up": "yes"})",
       [](Configuration& c) { c.MongoDatabase = "other"; },
       "config: \"Port\" needs an integer, got string"},
      {R"({"Address": {"a": 1}, "SMTPPort": 25})",
       [](Configuration& c) { c.SMTPPort = 25; },
       "config: \"Address\" needs a string, got object"},
      {R"({"Up": 1})", None, "config: \"Up\" needs true or false, got number"},
      {R"({"ContextFactory": {}})", None, "config: \"ContextFactory\" can only be null, got object"},
      {R"({"ContextFactory": false})", None, "config: \"ContextFactory\" can only be null, got bool"},
      {R"({"ID": ["x"], "Port": 1})", [](Configuration& c) { c.Port = 1; },
       "config: \"ID\" needs a UUID string, got array"},
      {R"({"BootstrapPeers": ["a", 1], "Port": 1})",
       [](Configuration& c) { c.Port = 1; },
       "config: \"BootstrapPeers\" needs an array of strings, got array holding other values"},
      {R"({"BootstrapPeers": [["a"]]})", None,
       "config: \"BootstrapPeers\" needs an array of strings, got array holding other values"},
      {R"({"BootstrapPeers": "a"})", None,
       "config: \"BootstrapPeers\" needs an array of strings, got string"},

      // A UUID text the parser rejects stops decoding at its key.
      {R"({"MongoDatabase": "a", "ID": "not-a-uuid", "Port": 9000})",
       [](Configuration& c) { c.MongoDatabase = "a"; },
       "config: \"ID\": uuid: UUID string too short"},
      {R"({"Port": "x", "ID": "6ba7b810-9dad-11d1-80b4-00c04fd430c8}"})", None,
       "config: \"ID\": uuid: UUID string too long"},
      {R"({"Port": 1, "ID": "6ba7b810-9dad-11d1-80b4-00c04fd430cx", "Port": 2})",
       [](Configuration& c) { c.Port = 1; },
       "config: \"ID\": uuid: invalid character"},
      {R"({"ID": "6ba7b8109dad11d180b400c04fd430c8"})", None,
       "config: \"ID\": uuid: invalid string format"},

      // "Peers" reads only the two durations.
      {R"({"Peers": {"PeerCheckDuration": 1, "knownPeers": {"x": "y"},
                     "peerupdateduration": 2, "myEndpoint": "e"}})",
       [](Configuration& c) {
         c.Peers->PeerCheckDuration = 1;
         c.Peers->PeerUpdateDuration = 2;
       },
       ""},
      {R"({"Peers": 5})", None, "config: \"Peers\" needs an object, got number"},
      {R"({"Peers": {"PeerCheckDuration": "1", "PeerUpdateDuration": 2}})",
       [](Configuration& c) { c.Peers->PeerUpdateDuration = 2; },
       "config: \"Peers.PeerCheckDuration\" needs an integer, got string"},
  };
}

TEST(DecodeConfigTest, AppliesTheFileOverTheDefaults) {
  for (const DecodeCase& c : DecodeCases()) {
    SCOPED_TRACE(c.json);
    Configuration got = New();
    got.ContextFactory = std::make_shared<NoFactory>();
    Configuration want = got;
    want.Peers = std::make_shared<Peers>(*got.Peers);
    if (c.json.find("\"ContextFactory\": null") != std::string::npos) {
      want.ContextFactory.reset();
    }
    c.change(want);

    auto peers = got.Peers;
    Error err = DecodeConfig(c.json, got);
    EXPECT_EQ(err.Text(), c.error);
    EXPECT_EQ(Dump(got), Dump(want));
    EXPECT_EQ(got.Peers, peers) << "the peer record is kept, also for null";
  }
}

// The file may hold passwords, so no error may repeat what it says.
TEST(DecodeConfigTest, ErrorsNeverQuoteTheFile) {
  const std::string files[] = {
      R"({"MongoPassword": ["s3cr3t"]})",
      R"({"MongoPassword": {"s3cr3t": 1}})",
      R"({"Port": "s3cr3t"})",
      R"({"Up": "s3cr3t"})",
      R"({"BootstrapPeers": ["ok", {"s3cr3t": 1}]})",
      R"({"Peers": {"PeerCheckDuration": "s3cr3t"}})",
      R"({"ID": "s3cr3t"})",
      R"({"ID": "s3cr3t00-0000-0000-0000-000000000000"})",
      R"({"ID": "00000000-0000-0000-0000-000000000000s3cr3t"})",
      R"({"ID": "00000000-0000-0000-0000-00000000000s"})",
      R"({"MongoPassword": "s3cr3t")",
      R"({"MongoPassword": "s3cr3t",})",
      R"({"MongoPassword": s3cr3t})",
      R"({"MongoPassword": "s3cr3t" "x"})",
      "{\"MongoPassword\": \"s3cr3t\x01\"}",
      "{\"MongoPassword\": \"s3cr3t\xFF\"}",
      R"({"s3cr3t": 1,,})",
      R"("s3cr3t")",
  };
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    Configuration c = New();
    Error err = DecodeConfig(file, c);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text().find("s3"), std::string::npos) << err.Text();
    EXPECT_EQ(err.Text().find("'s'"), std::string::npos) << err.Text();
  }
}

class LoadConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeTempDir("config_test");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string Write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  std::string dir_;
};

TEST_F(LoadConfigTest, ReadsTheFileOverFreshDefaults) {
  std::string path = Write("c.json", R"({"port": 9000, "MongoHost": "db"})");
  auto [c, err] = LoadConfig(path);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(c.Port, 9000);
  EXPECT_EQ(c.MongoHost, "db");
  EXPECT_EQ(c.MongoDatabase, "Vendrel");
  EXPECT_FALSE(c.ID.IsZero());
  EXPECT_NE(c.Peers, nullptr);

  auto [again, err2] = LoadConfig(path);
  EXPECT_NE(again.ID, c.ID) << "every load makes a new identity";
}

// The example that the operators' guide points to: it loads without error,
// and each of its keys is a field's exact name, since a misspelt key would
// be ignored without a word.
TEST(ExampleConfigTest, LoadsAndNamesOnlyFields) {
  const std::string path = testsupport::SourceDir() + "/examples/coordinator.conf.json";
  auto [c, err] = LoadConfig(path);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(c.MongoHost, "localhost:27017");
  EXPECT_EQ(c.MongoDatabase, "Vendrel");
  EXPECT_EQ(c.Address, "127.0.0.1");
  EXPECT_EQ(c.Port, 13100);

  std::set<std::string> fields;
  VisitConfigFields([&](const char* name, auto) { fields.insert(name); });
  std::ifstream file(path);
  const nlohmann::json example = nlohmann::json::parse(file);
  ASSERT_TRUE(example.is_object());
  for (const auto& [key, value] : example.items()) EXPECT_EQ(fields.count(key), 1u) << key;
}

TEST_F(LoadConfigTest, ReadingErrorsNameOperationPathAndReason) {
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {dir_ + "/missing.json", "open " + dir_ + "/missing.json: no such file or directory"},
      {"", "open : no such file or directory"},
      {dir_, "read " + dir_ + ": is a directory"},
      {Write("f", "{}") + "/x.json", "open " + dir_ + "/f/x.json: not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto [config, err] = LoadConfig(c.path);
    EXPECT_EQ(err.Text(), c.error);
    EXPECT_EQ(config.Port, 13100);
    EXPECT_NE(config.Peers, nullptr);
  }
}

TEST_F(LoadConfigTest, BrokenFileGivesTheDefaults) {
  auto [c, err] = LoadConfig(Write("empty.json", ""));
  EXPECT_EQ(err.Text(), "config: unexpected end of JSON input");
  EXPECT_EQ(c.Port, 13100);
  EXPECT_EQ(c.MongoDatabase, "Vendrel");
}

struct PickCase {
  const char* name;
  std::vector<InterfaceAddr> addrs;
  std::string want;  // empty: no address qualifies
};

InterfaceAddr V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return {true, {a, b, c, d}};
}

// An IPv4 address in IPv6 form, ::ffff:a.b.c.d.
InterfaceAddr Mapped(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return {true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, a, b, c, d}};
}

InterfaceAddr V6(std::vector<uint8_t> head, uint8_t last) {
  head.resize(15);
  head.push_back(last);
  return {true, head};
}

TEST(PickLocalIPTest, SkipRules) {
  const InterfaceAddr loopback6 = V6({}, 1);
  const InterfaceAddr link_local6 = V6({0xFE, 0x80}, 1);
  const InterfaceAddr global6 = V6({0x20, 0x01, 0x0D, 0xB8}, 1);
  const InterfaceAddr not_ip = {false, {10, 0, 0, 9}};
  const PickCase cases[] = {
      {"none", {}, ""},
      {"loopback and link-local only",
       {V4(127, 0, 0, 1), V4(169, 254, 10, 20), loopback6, link_local6}, ""},
      {"IPv6 only besides loopback", {V4(127, 0, 0, 1), global6, link_local6}, ""},
      {"other kinds of address", {not_ip}, ""},
      {"whole loopback range", {V4(127, 1, 2, 3), V4(10, 0, 0, 5)}, "10.0.0.5"},
      {"first in list order", {V4(192, 168, 1, 20), V4(10, 0, 0, 5)}, "192.168.1.20"},
      {"after skipped ones",
       {not_ip, loopback6, global6, V4(169, 254, 0, 1), V4(169, 253, 0, 1)},
       "169.253.0.1"},
      {"IPv4 in IPv6 form", {Mapped(192, 168, 1, 20)}, "192.168.1.20"},
      {"IPv4 in IPv6 form, loopback and link-local",
       {Mapped(127, 0, 0, 1), Mapped(169, 254, 1, 1), V4(172, 16, 0, 1)},
       "172.16.0.1"},
  };
  for (const PickCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ip, err] = pickLocalIP(c.addrs);
    if (c.want.empty()) {
      EXPECT_EQ(err.Text(), "No non-local IP found.");
    } else {
      EXPECT_FALSE(err);
      EXPECT_EQ(ip, c.want);
    }
  }
}

TEST(EndpointTest, AddressColonPort) {
  Configuration c;
  c.Address = "10.0.0.5";
  c.Port = 13100;
  EXPECT_EQ(c.Endpoint(), "10.0.0.5:13100");
  c.Address = "fe80::1";  // no brackets
  c.Port = -1;
  EXPECT_EQ(c.Endpoint(), "fe80::1:-1");
}

TEST(ConfigureTest, TakesIntervalsIdentityAndEndpoint) {
  Configuration c = New();
  ASSERT_FALSE(DecodeConfig(R"({"PeerCheckInterval": 10, "Address": "10.0.0.5",
                               "Peers": {"PeerCheckDuration": 1}})",
                            c));
  EXPECT_EQ(c.Peers->PeerCheckDuration, 1);

  Configuration copy = c;
  c.Peers->Configure(c);
  // Seen through every copy: they share the record.
  EXPECT_EQ(copy.Peers->PeerCheckDuration, 10'000'000'000);
  EXPECT_EQ(copy.Peers->PeerUpdateDuration, 30'000'000'000);
  EXPECT_EQ(copy.Peers->myID, c.ID);
  EXPECT_EQ(copy.Peers->myEndpoint, "10.0.0.5:13100");
  EXPECT_TRUE(copy.Peers->knownPeers.empty());

  Configuration d = New();
  ASSERT_FALSE(DecodeConfig(R"({"Peers": {"PeerCheckDuration": 1}})", d));
  d.Peers->Configure(d);
  EXPECT_EQ(d.Peers->PeerCheckDuration, 5'000'000'000);
}

TEST(DefaultConfigFilePathTest, FolderOfTheCleanedPath) {
  struct Case {
    std::string exe;
    std::string want;
  };
  const Case cases[] = {
      {"/usr/bin/sample-loader", "/usr/bin/coordinator.conf.json"},
      {"/opt//vendrel/./bin/../sbin/loader", "/opt/vendrel/sbin/coordinator.conf.json"},
      {"/a/b/../../../loader", "//coordinator.conf.json"},
      {"/loader", "//coordinator.conf.json"},
      {"loader", "./coordinator.conf.json"},
      {"../x/loader", "../x/coordinator.conf.json"},
      {"", "./coordinator.conf.json"},  // the path could not be found
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exe);
    EXPECT_EQ(DefaultConfigFilePathFor(c.exe), c.want);
  }
}

TEST(DefaultConfigFilePathTest, CleanPath) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "."},           {".", "."},         {"./", "."},
      {"a//b", "a/b"},     {"/a/b/", "/a/b"},  {"/..", "/"},
      {"/../a", "/a"},     {"a/..", "."},      {"a/../..", ".."},
      {"../a/..", ".."},   {"a/./b/../c", "a/c"}, {"//a//", "/a"},
      {"..a/b", "..a/b"},  {"a/.b/..", "a"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(CleanPath(in), want) << in;
  }
}

TEST(DefaultConfigFilePathTest, BesideThisProgram) {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  ASSERT_GT(n, 0);
  std::string exe(buf, static_cast<size_t>(n));
  EXPECT_EQ(DefaultConfigFilePath(),
            exe.substr(0, exe.rfind('/')) + "/coordinator.conf.json");
}

}  // namespace
}  // namespace vendrel::config
