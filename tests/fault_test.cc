// The loader under faults from outside: a database that comes up late, a
// connection cut in the middle of a run, and hostile configuration files.
// Whatever happens, the loader must not crash, must not log a record as
// created that is not stored, and must not repeat a value from its
// configuration file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vendrel/coordinator/version.h"
#include "tests/peers/wire_peer.h"
#include "tests/support/samples.h"
#include "tests/support/environment.h"
#include "tests/support/loader_run.h"
#include "tests/support/mongo.h"
#include "tests/support/names.h"
#include "tests/support/paths.h"
#include "tests/support/process.h"
#include "tests/support/relay.h"
#include "tests/support/servers.h"

namespace vendrel::testsupport {
namespace {

// Planted in configuration values; it must never be printed.
const char kMarker[] = "SECRET-7f3a";

// Generous safety nets for waits on events; nothing is judged by speed.
constexpr auto kEventTimeout = std::chrono::seconds(120);


// What a run logged about each record: the identifier of a "Created" line,
// or the error text that stood in its place.
struct Outcome {
  std::string id;     // text form; empty when the record failed
  std::string error;  // the whole message of a failed record
};

// Reads one line per record, in order; fails on any other shape.
std::vector<Outcome> Outcomes(const std::vector<std::string>& messages) {
  std::vector<Outcome> out;
  EXPECT_EQ(messages.size(), Samples().size());
  for (size_t i = 0; i < messages.size() && i < Samples().size(); i++) {
    const Sample& s = Samples()[i];
    const std::regex created("Created " + s.kind + " " + s.name +
                             " with ID ([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-"
                             "[0-9a-f]{12})");
    std::smatch m;
    if (std::regex_match(messages[i], m, created)) {
      out.push_back({m[1].str(), ""});
    } else {
      EXPECT_FALSE(messages[i].starts_with("Created")) << "line " << i << ": " << messages[i];
      EXPECT_FALSE(messages[i].empty()) << "line " << i << " is an empty error";
      out.push_back({"", messages[i]});
    }
  }
  return out;
}

std::string IdText(const uint8_t* raw) {
  static const char hex[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 16; i++) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += hex[raw[i] >> 4];
    s += hex[raw[i] & 15];
  }
  return s;
}

// Stored documents of a collection by the text form of their UUID "_id",
// each with its "name".
std::multimap<std::string, std::string> Stored(mongoc_client_t* client, const std::string& db,
                                               const std::string& collection) {
  std::multimap<std::string, std::string> out;
  auto [docs, err] = FindAll(client, db, collection);
  EXPECT_FALSE(err) << err.Text();
  for (const BsonPtr& doc : docs) {
    bson_iter_t it;
    std::string id = "(no UUID _id)", name = "(no name)";
    if (bson_iter_init_find(&it, doc.get(), "_id") && BSON_ITER_HOLDS_BINARY(&it)) {
      bson_subtype_t subtype;
      uint32_t len = 0;
      const uint8_t* data = nullptr;
      bson_iter_binary(&it, &subtype, &len, &data);
      if (len == 16) id = IdText(data);
    }
    if (bson_iter_init_find(&it, doc.get(), "name") && BSON_ITER_HOLDS_UTF8(&it)) {
      name = bson_iter_utf8(&it, nullptr);
    }
    out.emplace(id, name);
  }
  return out;
}

class FaultTest : public LoaderDbTest {
 protected:
  std::string Settings(const std::string& host) const {
    // A password without a user is never used, and never shown.
    return nlohmann::json{{"MongoHost", host}, {"MongoDatabase", db_}, {"MongoPassword", kMarker}}
        .dump();
  }

  // Every record logged as created is stored under its identifier, in its
  // own collection, and no sample is stored twice. Gives how many
  // documents each collection holds.
  void ExpectCreatedAreStored(const std::vector<Outcome>& outcomes, size_t* checks,
                              size_t* alerts) {
    auto stored_checks = Stored(client_.get(), db_, "Checks");
    auto stored_alerts = Stored(client_.get(), db_, "Alerts");
    for (size_t i = 0; i < outcomes.size(); i++) {
      if (outcomes[i].id.empty()) continue;
      auto& stored = Samples()[i].kind == "check" ? stored_checks : stored_alerts;
      auto [first, last] = stored.equal_range(outcomes[i].id);
      ASSERT_EQ(std::distance(first, last), 1)
          << Samples()[i].name << " was logged with ID " << outcomes[i].id
          << " but that ID is stored " << std::distance(first, last) << " times";
      EXPECT_EQ(first->second, Samples()[i].name);
    }
    std::multiset<std::string> names;
    for (auto* stored : {&stored_checks, &stored_alerts}) {
      for (const auto& [id, name] : *stored) names.insert(name);
    }
    for (const Sample& s : Samples()) EXPECT_LE(names.count(s.name), 1u) << s.name;
    *checks = stored_checks.size();
    *alerts = stored_alerts.size();
  }

};

// Server selection has no time limit: the driver must go on retrying
// through several seconds of refused connections.
TEST_F(FaultTest, DatabaseUpFiveSecondsAfterTheStartGetsEveryRecord) {
  auto [held, port_err] = HeldPort::Take();
  ASSERT_FALSE(port_err) << port_err.Text();
  const std::string host = held->host();
  const auto started = std::chrono::steady_clock::now();
  auto loader = StartPastBanner(Loader(WriteConfig(Settings(host))), kEventTimeout);
  ASSERT_NE(loader, nullptr);

  const auto up_at = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < up_at) {
    ASSERT_TRUE(loader->Running()) << loader->Wait().Describe();
    ASSERT_EQ(loader->Stdout(), Banner());
    ASSERT_EQ(loader->Stderr(), "");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  auto [server, err] = TestServer::StartOnPort(CurrentServerKind(), *held);
  ASSERT_FALSE(err) << err.Text();
  const bool slow = std::chrono::steady_clock::now() - started >= std::chrono::seconds(9);
  ProcessResult r = loader->Wait(kEventTimeout);
  ASSERT_TRUE(r.Exited(0)) << r.Describe();
  EXPECT_EQ(r.out, Banner());
  EXPECT_EQ(r.err.find(kMarker), std::string::npos) << r.err;
  std::vector<std::string> messages = LogMessages(r.err);
  // A server that took 10 s to come up earns the loader's one waiting line.
  const std::string waiting =
      "still waiting for the MongoDB server at " + host + " (connection refused)";
  if (slow && !messages.empty() && messages[0] == waiting) {
    messages.erase(messages.begin());
  }
  std::vector<Outcome> outcomes = Outcomes(messages);
  for (const Outcome& o : outcomes) EXPECT_FALSE(o.id.empty()) << o.error;

  auto [late, connect_err] = Connect(server->host());
  ASSERT_FALSE(connect_err) << connect_err.Text();
  auto checks = Stored(late.get(), db_, "Checks");
  auto alerts = Stored(late.get(), db_, "Alerts");
  EXPECT_EQ(checks.size(), 5u);
  EXPECT_EQ(alerts.size(), 2u);
  for (size_t i = 0; i < outcomes.size(); i++) {
    const auto& stored = i < 5 ? checks : alerts;
    EXPECT_EQ(stored.count(outcomes[i].id), 1u) << Samples()[i].name;
  }
}

struct CutCase {
  const char* what;
  Relay::CutPoint point;
  bool refuse_for_a_while;
};

// The third record's store is the third "update" command. Whether the
// driver retries it is its own choice; what must hold either way is
// checked, not the choice.
TEST_F(FaultTest, ConnectionCutInTheMiddleOfARun) {
  const CutCase cases[] = {
      {"cut before the third store reaches the server", Relay::CutPoint::kBeforeRequest, false},
      {"cut after the server ran the third store, before its reply",
       Relay::CutPoint::kBeforeReply, false},
      {"cut before the third store, then refused for a while", Relay::CutPoint::kBeforeRequest,
       true},
      {"cut before the third store's reply, then refused for a while",
       Relay::CutPoint::kBeforeReply, true},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.what);
    db_ = UniqueDatabaseName();
    auto [relay, err] = Relay::Start(CurrentServer().port());
    ASSERT_FALSE(err) << err.Text();
    relay->PlanCut({"update", 3, c.point, c.refuse_for_a_while});
    auto loader = StartPastBanner(Loader(WriteConfig(Settings(relay->host()))), kEventTimeout);
    ASSERT_NE(loader, nullptr);
    ASSERT_TRUE(relay->WaitForCut(kEventTimeout)) << loader->Stderr();

    int accepted = 0;
    if (c.refuse_for_a_while) {
      ASSERT_FALSE(relay->Listening());
      // With no way to the server nothing after the cut record can be
      // stored: the loader waits for one.
      const auto back_at = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      while (std::chrono::steady_clock::now() < back_at) {
        ASSERT_TRUE(loader->Running()) << loader->Wait().Describe();
        EXPECT_LE(LogMessages(loader->Stderr()).size(), 3u) << loader->Stderr();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      accepted = relay->Accepted();
      ASSERT_FALSE(relay->Accept());
    }

    ProcessResult r = loader->Wait(kEventTimeout);
    ASSERT_TRUE(r.Exited(0)) << r.Describe();
    EXPECT_EQ(r.out, Banner());
    EXPECT_EQ(r.err.find(kMarker), std::string::npos) << r.err;
    if (c.refuse_for_a_while) {
      EXPECT_GT(relay->Accepted(), accepted);
    }
    std::vector<Outcome> outcomes = Outcomes(LogMessages(r.err));
    ASSERT_EQ(outcomes.size(), Samples().size()) << r.err;
    // Only the record in flight may fail; the others go over new links.
    for (size_t i = 0; i < Samples().size(); i++) {
      if (i != 2) {
        EXPECT_FALSE(outcomes[i].id.empty()) << Samples()[i].name << ": " << r.err;
      }
    }
    EXPECT_GE(relay->Commands("update"), static_cast<int>(Samples().size()));

    size_t checks = 0, alerts = 0;
    ExpectCreatedAreStored(outcomes, &checks, &alerts);
    EXPECT_EQ(alerts, 2u);
    if (c.point == Relay::CutPoint::kBeforeReply) {
      // The server ran the store: it is there, whether logged or not.
      EXPECT_EQ(checks, 5u) << r.err;
    } else {
      // The server never saw it: only a retry, logged as created, stores it.
      EXPECT_EQ(checks, outcomes[2].id.empty() ? 4u : 5u) << r.err;
    }
    (void)DropDatabase(client_.get(), db_);
  }
}

struct FileCase {
  const char* what;
  // The file; "@HOST@", "@PEER@" and "@DB@" stand for the test database,
  // the scripted peer (user "ops", password "pw") and the test's database.
  std::string text;
  int status;
  // A regular expression for the configuration's log line; empty: none.
  std::string config_error;
  // For status 2: the connection's error.
  std::string connect_error = "";
};

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

const int kDeep = 10000;

std::string Fill(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values) {
    for (size_t at; (at = text.find(key)) != std::string::npos;) {
      text.replace(at, key.size(), value);
    }
  }
  return text;
}

// Files that name the database: the run goes on with the keys that fit,
// or ends at the connection when a setting cannot be used as given.
TEST_F(FaultTest, HostileFilesThatNameTheDatabase) {
  const std::string s = std::string("\"") + kMarker + "\"";
  const std::string named = R"("MongoHost": "@HOST@", "MongoDatabase": "@DB@")";
  const FileCase cases[] = {
      {"nesting 10,000 deep",
       "{" + named + ", \"Extra\": " + Repeat("[", kDeep) + s + Repeat("]", kDeep) +
           ", \"Peers\": {\"x\": " + Repeat("{\"x\": ", kDeep) + s + Repeat("}", kDeep) +
           "}, \"BootstrapPeers\": " + Repeat("[", kDeep) + s + Repeat("]", kDeep) + "}",
       0, R"(config: "BootstrapPeers" needs an array of strings, got array holding other values)"},
      {"numbers past 64 bits",
       R"({"Port": 18446744073709551616, "Extra": 1e999999, "SMTPPassword": )" + s + ", " +
           named + "}",
       0, R"(config: "Port" needs an integer, got number out of range)"},
      {"escaped NULs in a password without a user and in a key",
       R"({"MongoPassword": "SECRET\u0000-7f3a", "Extra\u0000": )" + s + ", " + named + "}", 0,
       ""},
      {"an escaped NUL in the ID, after the rest", "{" + named + R"(, "ID": "SECRET-7f3a\u0000"})",
       0, R"(config: "ID": uuid: [a-zA-Z ]+)"},
      {"an escaped NUL in the database name",
       R"({"MongoHost": "@HOST@", "MongoDatabase": "@DB@\u0000SECRET-7f3a"})", 2, "",
       "invalid MongoDB database name"},
      {"an escaped NUL in the password",
       R"({"MongoHost": "@PEER@", "MongoDatabase": "@DB@", "MongoUser": "ops",
           "MongoPassword": "pw\u0000SECRET-7f3a"})",
       2, "", "invalid MongoDB credentials"},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto [peer, peer_err] = testpeers::WirePeer::Start({"--user", "ops", "--password", "pw"});
    ASSERT_FALSE(peer_err) << peer_err.Text();
    const std::string file = Fill(
        c.text, {{"@HOST@", CurrentServerHost()}, {"@PEER@", peer->host()}, {"@DB@", db_}});
    ProcessResult r = RunProcess(Loader(WriteConfig(file)), kEventTimeout);
    ASSERT_TRUE(r.Exited(c.status)) << r.Describe();
    EXPECT_EQ(r.out, Banner());
    EXPECT_EQ(r.err.find(kMarker), std::string::npos) << r.err;

    std::vector<std::string> messages = LogMessages(r.err.substr(0, r.err.rfind("panic: ")));
    if (!c.config_error.empty()) {
      ASSERT_FALSE(messages.empty());
      EXPECT_TRUE(std::regex_match(messages[0], std::regex(c.config_error))) << messages[0];
      messages.erase(messages.begin());
    }
    size_t checks = 0, alerts = 0;
    if (c.status == 0) {
      std::vector<Outcome> outcomes = Outcomes(messages);
      for (const Outcome& o : outcomes) EXPECT_FALSE(o.id.empty()) << o.error;
      ExpectCreatedAreStored(outcomes, &checks, &alerts);
      EXPECT_EQ(checks + alerts, Samples().size());
    } else {
      EXPECT_EQ(messages,
                std::vector<std::string>{"failed to establish Mongo connection" + c.connect_error});
      EXPECT_TRUE(r.err.ends_with("panic: " + c.connect_error + "\n")) << r.err;
      ExpectCreatedAreStored({}, &checks, &alerts);
      EXPECT_EQ(checks + alerts, 0u);
      EXPECT_TRUE(peer->Events("auth").empty());
      EXPECT_TRUE(peer->Events("update").empty());
    }
    (void)DropDatabase(client_.get(), db_);
  }
}

// Files that cannot be read or are not JSON leave the defaults, which name
// localhost:27017; nothing answers there, so the run waits for it. Such
// runs are checked up to the wait and then stopped.
TEST_F(FaultTest, BrokenFilesLeaveTheDefaults) {
  if (PortAccepts(27017)) {
    GTEST_SKIP() << "something listens on 127.0.0.1:27017; a run with the defaults would "
                    "store the samples there";
  }
  const std::string named = R"("MongoHost": "@HOST@", "MongoDatabase": "@DB@")";
  const std::string malformed = "config: malformed JSON at line [0-9]+, column [0-9]+";
  const std::string end = "config: unexpected end of JSON input";
  const std::string folder = Dir() + "/folder.json";
  std::filesystem::create_directory(folder);
  const auto file = [&](const std::string& text) {
    return WriteConfig(Fill(text, {{"@HOST@", CurrentServerHost()}, {"@DB@", db_}}));
  };
  const std::string locked = file("{" + named + R"(, "MongoPassword": "SECRET-7f3a"})");
  chmod(locked.c_str(), 0);
  const std::string nul(1, '\0');

  struct Case {
    const char* what;
    std::string path;
    std::string config_error;  // a regular expression
  };
  const Case cases[] = {
      {"invalid UTF-8 in a key", file("{" + named + ", \"SECRET-7f3a\xff\": 1}"), malformed},
      {"invalid UTF-8 in a value",
       file("{" + named + ", \"MongoPassword\": \"SECRET-7f3a\xc0\x80\"}"), malformed},
      {"a raw NUL after the object", file("{" + named + "}" + nul + R"({"SECRET-7f3a": 1})"),
       malformed},
      {"a raw NUL in a value",
       file("{" + named + ", \"MongoPassword\": \"SECRET" + nul + "-7f3a\"}"), malformed},
      {"cut off in a value", file("{" + named + R"(, "MongoPassword": "SECRET-7f3a)"), end},
      {"arrays 10,000 deep that never close",
       file("{" + named + R"(, "Extra": )" + Repeat(R"(["SECRET-7f3a", )", kDeep)), end},
      {"a folder", folder, "read " + folder + ": is a directory"},
      {"endless zeros", "/dev/zero", "read /dev/zero: file too large"},
      {"a file its reader may not read", locked, "open " + locked + ": permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessOptions opts = Loader(c.path);
    if (c.path == locked && geteuid() == 0) {
      // Root reads any file; the loader runs as a user without rights.
      if (access("/usr/bin/setpriv", X_OK) != 0) {
        std::printf("[ SKIPPED  ] %s: running as root without setpriv, so no file is "
                    "unreadable to the loader\n", c.what);
        continue;
      }
      opts.argv.insert(opts.argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                           "--clear-groups", "--pdeathsig=keep", "--"});
    }
    auto loader = StartPastBanner(opts, kEventTimeout);
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(loader->Stdout(), Banner());
    std::vector<std::string> messages = LogMessages(loader->Stderr());
    ASSERT_EQ(messages.size(), 1u) << loader->Stderr();
    EXPECT_TRUE(std::regex_match(messages[0], std::regex(c.config_error))) << messages[0];
    EXPECT_EQ(loader->Stderr().find(kMarker), std::string::npos);
    EXPECT_TRUE(loader->Running()) << loader->Wait().Describe();
    loader->Stop();
    size_t checks = 0, alerts = 0;
    ExpectCreatedAreStored({}, &checks, &alerts);
    EXPECT_EQ(checks + alerts, 0u) << "the run reached the database the file names";
  }
}

}  // namespace
}  // namespace vendrel::testsupport
