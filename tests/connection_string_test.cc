// The loader through full connection strings (TLS, credentials, options)
// and its one line while it waits for a server that does not answer.
// FerretDB's TLS listener stands in for a TLS deployment; the scripted
// wire peer checks the credentials.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "vendrel/coordinator/version.h"
#include "tests/peers/wire_peer.h"
#include "tests/support/loader_run.h"
#include "tests/support/mongo.h"
#include "tests/support/names.h"
#include "tests/support/paths.h"
#include "tests/support/process.h"
#include "tests/support/servers.h"

namespace vendrel::testsupport {
namespace {

using std::chrono::steady_clock;

// Planted as passwords; never to be printed.
const char kStringPassword[] = "SECRET-in-string-51e2";
// Unlike the string's password, this one is sent as MongoPassword, so a leak found in the output
// shows which of the two sources it came from.
const char kSettingPassword[] = "SECRET-in-setting-9a0c";

// Used with regex_match, so it must fit the whole message. The name may hold letters and spaces
// alone; a record whose name has a digit would not be counted.
const char kCreated[] =
    "Created (check|alert) [A-Za-z ]+ with ID "
    "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}";

// Adds the match result as 0 or 1. Comparing the count with messages.size() as well, as the
// callers do, shows that no other line was logged.
size_t CountCreated(const std::vector<std::string>& messages) {
  size_t n = 0;
  for (const std::string& m : messages) n += std::regex_match(m, std::regex(kCreated));
  return n;
}

// Looks for both planted passwords in both streams whichever of them the run was given. A failure
// prints the whole stream, so the place of the leak can be seen.
void ExpectNoPassword(const ProcessResult& r) {
  for (const char* secret : {kStringPassword, kSettingPassword}) {
    EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
  }
}

// Lets a test give its settings as JSON instead of a config file. The inner call is qualified
// because this Loader hides the one of the base class.
class LoaderRuns : public LoaderRunTest {
 protected:
  static ProcessOptions Loader(const nlohmann::json& settings) {
    return LoaderRunTest::Loader(WriteConfig(settings.dump()));
  }
};

// One FerretDB for the suite that speaks TLS only.
class TlsTest : public LoaderRuns {
 protected:
  // Static, so it hides the base's version and has to call it by hand. If the server does not
  // start, the ASSERT returns early and server_ stays null, which SetUp then reports for each
  // test.
  static void SetUpTestSuite() {
    LoaderRuns::SetUpTestSuite();
    auto [server, err] = TestServer::Start(ServerKind::kFerretDB, {.tls = true});
    ASSERT_FALSE(err) << err.Text();
    // From here on the raw pointer owns the server, and TearDownTestSuite has to delete it.
    server_ = server.release();
  }
  // Undoes the setup in reverse order. After a failed start server_ is null, and deleting null
  // does nothing.
  static void TearDownTestSuite() {
    delete server_;
    LoaderRuns::TearDownTestSuite();
  }
  // A fatal failure here keeps the test body from running, so the bodies and Uri may use server_
  // without checking it.
  void SetUp() override { ASSERT_NE(server_, nullptr) << "FerretDB with TLS did not start"; }

  // "mongodb://HOST:PORT/PATH?tls=true&tlsCAFile=CA", with the host named
  // as given and optional user information.
  static std::string Uri(const std::string& host, const std::string& path = "",
                         const std::string& ca = server_->tls().ca,
                         const std::string& userinfo = "") {
    return "mongodb://" + userinfo + host + ":" + std::to_string(server_->port()) + "/" + path +
           "?tls=true&tlsCAFile=" + ca;
  }

  static TestServer* server_;
};

// Null until SetUpTestSuite has run. The default argument of Uri reads it anew at each call, so
// Uri cannot be used before that.
TestServer* TlsTest::server_ = nullptr;

// Runs the loader once per way of naming the database, then reads the database the documents
// should be in. The address and the host name are both tried, as the certificate has to hold for
// either.
TEST_F(TlsTest, LoaderStoresThroughAConnectionString) {
  const std::string db = UniqueDatabaseName();
  const std::string from_string = UniqueDatabaseName();
  struct Case {
    const char* what;
    std::string host, database;
    std::string stored_in;
  };
  // The setting wins over the string's database, an empty setting lets the string's count, and
  // with neither the documents go to "test".
  const Case cases[] = {
      {"address, MongoDatabase", Uri("127.0.0.1"), db, db},
      {"host name, database from the string", Uri("localhost", from_string), "", from_string},
      {"MongoDatabase over the string's", Uri("localhost", "not-this-one"), db, db},
      {"no database anywhere", Uri("127.0.0.1"), "", "test"},
  };
  // A client of the test's own, so that the check does not rest on what the loader says it stored.
  auto [client, err] = Connect(server_->uri());
  ASSERT_FALSE(err) << err.Text();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessResult r = RunProcess(Loader({{"MongoHost", c.host}, {"MongoDatabase", c.database}}));
    ASSERT_TRUE(r.Exited(0)) << r.Describe() << server_->Log();
    EXPECT_EQ(r.out, Banner());
    std::vector<std::string> messages = LogMessages(r.err);
    // Seven is five checks and two alerts. Size and count together allow no line besides the
    // "Created" ones, so a warning about the string would fail here.
    EXPECT_EQ(messages.size(), 7u) << r.err;
    EXPECT_EQ(CountCreated(messages), 7u) << r.err;
    for (const auto& [collection, n] : {std::pair{"Checks", 5u}, std::pair{"Alerts", 2u}}) {
      auto [docs, find_err] = FindAll(client.get(), c.stored_in, collection);
      ASSERT_FALSE(find_err) << find_err.Text();
      EXPECT_EQ(docs.size(), n) << collection;
    }
    // The first and third case share one database. Without the drop the third would also count
    // what the first left behind.
    EXPECT_FALSE(DropDatabase(client.get(), c.stored_in));
  }
}

// Each failure ends the run at the connection with status 2 and one line
// of our own or of the handshake; no password from the string or the
// settings shows anywhere. TLS on at one side only is told apart from a
// server that is not there yet.
TEST_F(TlsTest, FailuresEndWithStatus2AndShowNoPassword) {
  // The peer accepts the password "right" alone, so both planted passwords are refused by it.
  auto [peer, peer_err] = testpeers::WirePeer::Start({"--user", "ops", "--password", "right"});
  ASSERT_FALSE(peer_err) << peer_err.Text();
  const std::string in_string = std::string("ops:") + kStringPassword + "@";
  const std::string port = std::to_string(server_->port());
  // Held until the test ends, so that nothing else starts to listen on the port and the address
  // stays without an answer.
  auto [free, free_err] = HeldPort::Take();
  ASSERT_FALSE(free_err) << free_err.Text();
  const std::string nobody = free->host();
  const std::string pipe = Dir() + "/pipe.pem";
  // A pipe left by an earlier run in the same directory will do, hence EEXIST. Opening a pipe for
  // reading blocks until someone writes, so the loader has to look at the file type first or this
  // case would hang.
  ASSERT_TRUE(mkfifo(pipe.c_str(), 0600) == 0 || errno == EEXIST) << pipe;
  // The loader's MongoDatabase, against which the credentials are checked.
  const std::string refused_in_data =
      "Authentication failed\\. \\(credentials checked against the database \"data\"; to check "
      "them against another, name it with authSource in the connection string\\)";
  struct Case {
    const char* what;
    std::string host;
    std::string user;
    std::string error;  // a regular expression
  };
  // Where user is empty, the string's credentials are the ones in play. Paths and hosts put into
  // the expressions unescaped still match, since a dot also matches itself.
  const Case cases[] = {
      {"a CA that did not sign the server's certificate",
       Uri("127.0.0.1", "", server_->tls().other_ca, in_string), "",
       "TLS handshake failed: certificate verify failed.* calling hello on '127\\.0\\.0\\.1:" +
           port + "'"},
      {"a CA file that is not there", Uri("127.0.0.1", "", Dir() + "/missing.pem", in_string), "",
       "cannot use the tlsCAFile " + Dir() + "/missing\\.pem: no such file or directory"},
      {"a CA file that is a named pipe, which nobody writes",
       Uri("127.0.0.1", "", pipe, in_string), "",
       "cannot use the tlsCAFile " + Dir() + "/pipe\\.pem: not a regular file"},
      {"a CA file that is a device", Uri("127.0.0.1", "", "/dev/zero", in_string), "",
       "cannot use the tlsCAFile /dev/zero: not a regular file"},
      {"options that contradict each other",
       "mongodb://" + in_string + "127.0.0.1:" + port + "/?tls=true&ssl=false", "",
       "invalid MongoDB connection string"},
      {"an unknown scheme", "mongodb+x://" + in_string + "127.0.0.1:" + port, "",
       "invalid MongoDB host name"},
      {"no host", "mongodb://" + in_string + "/db", "", "invalid MongoDB connection string"},
      {"an @ left unescaped in the password",
       std::string("mongodb://ops:") + kStringPassword + "@x@127.0.0.1:" + port + "/", "",
       "ambiguous user information in MongoDB connection string: write \"/\", \":\" and "
       "\"@\" in the user and password as %2F, %3A and %40"},
      {"a / left unescaped in the password",
       std::string("mongodb://ops:4711/") + kStringPassword + "@127.0.0.1:" + port + "/", "",
       "ambiguous user information in MongoDB connection string: write \"/\", \":\" and "
       "\"@\" in the user and password as %2F, %3A and %40"},
      {"a NUL in the string",
       "mongodb://" + in_string + "127.0.0.1:" + port + std::string(1, '\0') + "x", "",
       "invalid MongoDB connection string"},
      {"no server within the string's own serverSelectionTimeoutMS",
       "mongodb://" + in_string + nobody + "/?serverSelectionTimeoutMS=1000", "",
       "no MongoDB server answered at " + nobody + " within serverSelectionTimeoutMS"},
      {"credentials in the string refused", "mongodb://" + in_string + peer->host() + "/", "",
       refused_in_data},
      {"credentials of the settings refused", "mongodb://" + in_string + peer->host() + "/",
       "ops", refused_in_data},
      {"a plain host at the TLS-only server", "127.0.0.1:" + port, "",
       "the MongoDB server at 127\\.0\\.0\\.1:" + port + " seems to expect TLS"},
      {"TLS on at a server without it",
       "mongodb://" + in_string + peer->host() + "/?tls=true&tlsCAFile=" + server_->tls().ca, "",
       "the MongoDB server at " + std::regex_replace(peer->host(), std::regex("\\."), "\\.") +
           " answers without TLS but not with it: check that TLS is on at the server and"
           " that nothing between intercepts the connection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // MongoPassword is set even where no user is, so a loader that printed its settings would be
    // caught in each case.
    ProcessResult r = RunProcess(Loader({{"MongoHost", c.host},
                                         {"MongoDatabase", "data"},
                                         {"MongoUser", c.user},
                                         {"MongoPassword", kSettingPassword}}));
    ASSERT_TRUE(r.Exited(2)) << r.Describe();
    EXPECT_EQ(r.out, Banner());
    ExpectNoPassword(r);
    // Splits stderr at the last "panic: ": what comes before is the log, the rest is the final
    // panic text. Exactly one log message may come before it.
    const size_t panic = r.err.rfind("panic: ");
    ASSERT_NE(panic, std::string::npos) << r.err;
    std::vector<std::string> messages = LogMessages(r.err.substr(0, panic));
    ASSERT_EQ(messages.size(), 1u) << r.err;
    // The error follows this prefix with nothing between. For the unknown scheme the message is
    // "failed to establish Mongo connectioninvalid MongoDB host name", and the panic line is
    // "panic: invalid MongoDB host name".
    const std::string prefix = "failed to establish Mongo connection";
    ASSERT_TRUE(messages[0].starts_with(prefix)) << messages[0];
    const std::string error = messages[0].substr(prefix.size());
    EXPECT_TRUE(std::regex_match(error, std::regex(c.error))) << error;
    EXPECT_EQ(r.err.substr(panic), "panic: " + error + "\n");
  }
  // The peer serves several cases, so this one look at the end covers them: no refused run went on
  // to write.
  EXPECT_TRUE(peer->Events("update").empty());
}

// Credentials from the string and from the settings reach the server as
// given, checked against authSource, else the database.
TEST_F(LoaderRuns, CredentialsOfAConnectionString) {
  // Holds the characters that need escaping in a connection string. "p@ss:w/rd%" becomes
  // "p%40ss%3Aw%2Frd%25" there, while the settings carry it as it is.
  const std::string password = "p@ss:w/rd%";
  struct Case {
    const char* what;
    std::string userinfo, query;
    nlohmann::json settings;
    std::string auth_db;
  };
  // The peer knows this one password, so a run that ends with 0 shows which source was used: with
  // "ops:wrong@" in the string, it can succeed only on the credentials from the settings.
  const Case cases[] = {
      {"in the string, authSource named", "ops:p%40ss%3Aw%2Frd%25@", "?authSource=admin",
       {{"MongoDatabase", "data"}}, "admin"},
      {"in the string, checked against the database", "ops:p%40ss%3Aw%2Frd%25@", "",
       {{"MongoDatabase", "data"}}, "data"},
      {"from the settings, over those of the string", "ops:wrong@", "",
       {{"MongoDatabase", "data"}, {"MongoUser", "ops"}, {"MongoPassword", password}}, "data"},
      {"from the settings, beside the string's mechanism", "", "?authMechanism=SCRAM-SHA-1",
       {{"MongoDatabase", "data"}, {"MongoUser", "ops"}, {"MongoPassword", password}}, "data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new peer for each case, so the events read below belong to this run alone.
    auto [peer, err] = testpeers::WirePeer::Start({"--user", "ops", "--password", password});
    ASSERT_FALSE(err) << err.Text();
    // A copy, since the cases are const and the host is known only once the peer has started.
    nlohmann::json settings = c.settings;
    settings["MongoHost"] = "mongodb://" + c.userinfo + peer->host() + "/" + c.query;
    ProcessResult r = RunProcess(Loader(settings));
    ASSERT_TRUE(r.Exited(0)) << r.Describe() << peer->Log();
    EXPECT_EQ(r.out, Banner());
    EXPECT_EQ(CountCreated(LogMessages(r.err)), 7u) << r.err;
    EXPECT_EQ(r.err.find(password), std::string::npos);
    auto auths = peer->Events("auth");
    // The loop below would pass on an empty list, so at least one authentication has to be there
    // first.
    ASSERT_FALSE(auths.empty());
    for (const auto& auth : auths) {
      EXPECT_EQ(auth["user"], "ops") << auth;
      EXPECT_EQ(auth["db"], c.auth_db) << auth;
      EXPECT_EQ(auth["ok"], true) << auth;
    }
    // One update for each of the seven records. They go to "data" also where authSource is
    // "admin": authSource decides where credentials are checked, not where documents are stored.
    auto updates = peer->Events("update");
    EXPECT_EQ(updates.size(), 7u);
    for (const auto& update : updates) EXPECT_EQ(update["db"], "data") << update;
  }
}

// What a driver should warn about in the string is logged before the run
// goes on: one line per option, naming it, never its value.
TEST_F(LoaderRuns, OptionWarningsAreLogged) {
  // Started without a user, since the string below has no credentials.
  auto [peer, err] = testpeers::WirePeer::Start({});
  ASSERT_FALSE(err) << err.Text();
  // The planted password serves as the value of the options, so ExpectNoPassword fails if a
  // warning repeats a value.
  const std::string value = kStringPassword;
  // Four mistakes in one string: a misspelt name, appName given twice in different case, an empty
  // w, and an unknown name with a line break in it.
  ProcessResult r = RunProcess(Loader(
      {{"MongoHost", "mongodb://" + peer->host() + "/?tlsCAFle=" + value + "&appName=" + value +
                         "&appname=" + value + "&w=&x\n2026=1"},
       {"MongoDatabase", "data"}}));
  ASSERT_TRUE(r.Exited(0)) << r.Describe() << peer->Log();
  ExpectNoPassword(r);
  std::vector<std::string> messages = LogMessages(r.err);
  // Guards begin() + 4 below, which must not go past the end.
  ASSERT_GE(messages.size(), 4u) << r.err;
  const std::string p = "MongoDB connection string: ";
  // The warnings come first and in the order of the string. The line break in the last name is
  // shown as a backslash and an n, so that one option stays one log line.
  EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + 4),
            (std::vector<std::string>{
                p + "unknown option tlsCAFle is ignored",
                p + "option appname is given more than once; the last value counts",
                p + "option w has an empty value",
                p + "unknown option x\\n2026 is ignored",
            }));
  EXPECT_EQ(CountCreated(messages), 7u) << r.err;
}

const char kWaiting[] = "still waiting for the MongoDB server at ";
const char kRefused[] = " (connection refused)";

// Nothing listens: after 10 s one line names the servers and why, no
// password, and the loader goes on waiting in silence.
TEST_F(LoaderRuns, OneLineAfterTenSecondsOfSilenceThenWaitsOn) {
  // The three ports stay held to the end of the test, so a connection attempt is refused for as
  // long as the loaders run.
  auto [p1, e1] = HeldPort::Take();
  auto [p2, e2] = HeldPort::Take();
  auto [p3, e3] = HeldPort::Take();
  ASSERT_FALSE(e1 || e2 || e3);
  const std::string a = p1->host();
  const std::string b = p2->host();
  const std::string c = "localhost:" + std::to_string(p3->port());
  struct Case {
    const char* what;
    nlohmann::json settings;
    std::string line;
  };
  // The second line lists both servers as the string names them, joined by a comma, and leaves out
  // the user, the password, the database and the options.
  const Case cases[] = {
      {"a plain host", {{"MongoHost", a}}, kWaiting + a + kRefused},
      {"a connection string with a password",
       {{"MongoHost", std::string("mongodb://ops:") + kStringPassword + "@" + b + "," + c +
                          "/db?replicaSet=rs&authSource=admin"},
        {"MongoUser", "ops"},
        {"MongoPassword", kSettingPassword}},
       kWaiting + b + "," + c + kRefused},
  };
  // One start time for both loaders, which wait side by side: the test takes about 15 seconds, not
  // twice that.
  const auto start = steady_clock::now();
  std::vector<std::unique_ptr<ChildProcess>> loaders;
  for (const Case& w : cases) {
    auto [loader, err] = ChildProcess::Start(Loader(w.settings));
    ASSERT_FALSE(err) << err.Text();
    loaders.push_back(std::move(loader));
  }
  // The maximum stands for "nothing said yet". A loader that stays silent would keep it and pass
  // the ten second check, but then fails the comparison of its messages.
  std::vector<steady_clock::duration> said(std::size(cases), steady_clock::duration::max());
  // Goes on for five seconds past the expected line, long enough to show that the loader does not
  // repeat it at once.
  while (steady_clock::now() - start < std::chrono::seconds(15)) {
    for (size_t i = 0; i < loaders.size(); i++) {
      if (said[i] == steady_clock::duration::max() && !loaders[i]->Stderr().empty()) {
        said[i] = steady_clock::now() - start;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The loader must still be running here: a missing server is no reason to give up. Stop then
  // ends it and hands over its output.
  for (size_t i = 0; i < loaders.size(); i++) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_TRUE(loaders[i]->Running());
    ProcessResult r = loaders[i]->Stop();
    EXPECT_EQ(r.out, Banner());
    EXPECT_EQ(LogMessages(r.err), std::vector<std::string>{cases[i].line});
    EXPECT_GE(said[i], std::chrono::seconds(10));
    ExpectNoPassword(r);
  }
}

// A server that comes up after the line gets the whole run; the line
// stays the only word about the wait.
TEST_F(LoaderRuns, ServerUpAfterTheLineGetsTheRun) {
  auto [held, port_err] = HeldPort::Take();
  ASSERT_FALSE(port_err) << port_err.Text();
  const std::string host = held->host();
  const std::string db = UniqueDatabaseName();
  auto [loader, err] = ChildProcess::Start(Loader({{"MongoHost", host}, {"MongoDatabase", db}}));
  ASSERT_FALSE(err) << err.Text();
  // An upper bound for the wait. The loop also ends when the loader exits early, and the
  // comparison after it then shows what was logged.
  const auto give_up = steady_clock::now() + std::chrono::seconds(60);
  while (loader->Stderr().empty() && loader->Running() && steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(LogMessages(loader->Stderr()), std::vector<std::string>{kWaiting + host + kRefused});

  // Started on the held port itself, so the address the loader has been trying begins to answer.
  auto [server, start_err] = TestServer::StartOnPort(ServerKind::kFerretDB, *held);
  ASSERT_FALSE(start_err) << start_err.Text();
  ProcessResult r = loader->Wait(std::chrono::seconds(120));
  ASSERT_TRUE(r.Exited(0)) << r.Describe();
  EXPECT_EQ(r.out, Banner());
  std::vector<std::string> messages = LogMessages(r.err);
  // One line about the wait and seven "Created" lines. The first is checked and removed, so the
  // count after it covers the rest.
  ASSERT_EQ(messages.size(), 8u) << r.err;
  EXPECT_EQ(messages[0], kWaiting + host + kRefused);
  messages.erase(messages.begin());
  EXPECT_EQ(CountCreated(messages), 7u) << r.err;

  // Reads the database with a new client, to see that the records arrived and were not just
  // logged.
  auto [client, connect_err] = Connect(server->host());
  ASSERT_FALSE(connect_err) << connect_err.Text();
  auto [checks, find_err] = FindAll(client.get(), db, "Checks");
  ASSERT_FALSE(find_err) << find_err.Text();
  EXPECT_EQ(checks.size(), 5u);
}

}  // namespace
}  // namespace vendrel::testsupport
