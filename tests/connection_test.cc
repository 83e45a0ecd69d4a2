// The connection, its factory and the application contexts, against the
// test database and, where the server must misbehave, the scripted peer.
#include "vendrel/coordinator/database/mongo/connection.h"
#include "vendrel/coordinator/database/mongo/internal/uri.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "vendrel/coordinator/database/mongo/internal/app_context.h"
#include "vendrel/shared/model/records.h"
#include "vendrel/shared/utils/timeuuid.h"
#include "tests/peers/wire_peer.h"
#include "tests/support/environment.h"
#include "tests/support/mongo.h"
#include "tests/support/names.h"
#include "tests/support/repo_fixture.h"
#include "tests/support/servers.h"

namespace vendrel::mongo {
namespace {

using testsupport::CurrentServerHost;

// A colon inside the brackets of an IPv6 address does not count as naming a port, one after them
// does. "[::1]" therefore becomes "[::1]:27017", while "[::1]:27018" stays as it is.
TEST(WithDefaultPortTest, AddsThePortOnlyWhenNoneIsNamed) {
  const std::pair<std::string, std::string> cases[] = {
      {"db.example", "db.example:27017"},
      {"localhost", "localhost:27017"},
      {"10.0.0.7", "10.0.0.7:27017"},
      {"db.example:27018", "db.example:27018"},
      {"[::1]", "[::1]:27017"},
      {"[::1]:27018", "[::1]:27018"},
      {"[fe80::1%eth0]", "[fe80::1%eth0]:27017"},
      // A trailing colon is taken as naming a port, if an empty one.
      {"db.example:", "db.example:"},
      // So is the last colon of a bare IPv6 address.
      {"::1", "::1"},
  };
  for (const auto& [host, want] : cases) {
    EXPECT_EQ(WithDefaultPort(host), want) << host;
  }
}

// Runs InitConnection on a thread of its own. A text that slipped through
// would make the driver wait for its server without a time limit; past the
// safety timeout that is reported and the program ends, since the waiting
// thread cannot be stopped.
Result<std::shared_ptr<model::AppContextFactory>> InitConnectionOrGiveUp(
    const std::string& host) {
  // The thread reaches this promise by reference, so the function must not return before the
  // result is ready. The host is copied into the thread.
  std::promise<Result<std::shared_ptr<model::AppContextFactory>>> done;
  auto result = done.get_future();
  std::thread([&done, host] { done.set_value(InitConnection(host, "db", "", "")); }).detach();
  // Texts that are refused give an error without waiting for a server, so a minute is ample and
  // running out of it means that a text was accepted.
  if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    std::fprintf(stderr, "InitConnection(\"%s\") went looking for a server\n", host.c_str());
    // _Exit runs no destructors or exit handlers and need not flush streams, so the message is
    // pushed out first.
    std::fflush(stderr);
    std::_Exit(1);
  }
  return result.get();
}

// The texts cover user information, paths, queries, lists of hosts, broken schemes, missing hosts,
// bad ports and brackets without an IPv6 address. Port 65536 is one past the highest, and 0 cannot
// be connected to.
TEST(InitConnectionTest, RejectsHostTextsThatAreNoSingleAddress) {
  for (const char* host : {"a@b", "user:pw@db.example", "h/?x=1", "h:27017/admin",
                           "h?replicaSet=rs", "a,b", "a:1,b:2", "mongodb:/h", "mongodb://", "", "h:",
                           "h:0", "h:65536", "h:port", "[::1", "[]", "[x]:1", "[f1]", "[1.2.3.4]:1", "h h"}) {
    // Both halves of the result count: an error has to be set and no factory may come with it.
    auto [factory, err] = InitConnectionOrGiveUp(host);
    EXPECT_TRUE(err) << host;
    EXPECT_EQ(factory, nullptr) << host;
  }
}

// The object behind an interface reference, whichever base it came as.
const void* Object(const auto& repo) { return dynamic_cast<const void*>(&repo); }

// Works on the factory_ and db_ of the fixture it derives from. Context opens contexts through the
// factory, while Stored looks at the database past it.
class ConnectionTest : public testsupport::FactoryTest {
 protected:
  // ASSERT cannot be used in a function that returns a value, so a failure is only noted here and
  // callers have to check for null. The move is needed because a structured binding is not moved
  // by a plain return.
  std::unique_ptr<model::AppContext> Context() {
    auto [context, err] = factory_->Get();
    EXPECT_FALSE(err) << err.Text();
    return std::move(context);
  }

  // The documents of one collection of the test's database.
  size_t Stored(const std::string& collection) {
    // A connection of its own, independent of the contexts under test. Without one it returns 0,
    // as there is no client to ask.
    auto [client, err] = testsupport::Connect(CurrentServerHost());
    EXPECT_FALSE(err) << err.Text();
    if (err) return 0;
    auto [docs, find_err] = testsupport::FindAll(client.get(), db_, collection);
    EXPECT_FALSE(find_err) << find_err.Text();
    return docs.size();
  }
};

// Opens one context and checks it from the inside, by its database name, and from the outside, by
// a ping and a close.
TEST_F(ConnectionTest, ContextsWorkOnTheConfiguredDatabase) {
  auto context = Context();
  ASSERT_NE(context, nullptr);
  // The interface does not show the database name, hence the cast. A context of another type would
  // make it throw and fail the test.
  EXPECT_EQ(dynamic_cast<AppContext&>(*context).Database(), db_);
  Error ping = context->CheckConnection();
  EXPECT_FALSE(ping) << ping.Text();
  EXPECT_FALSE(context->Close());
}

// Compares object addresses. Object casts to the most derived object, so two interfaces of one
// repository give the same address even where their base parts lie at different offsets.
TEST_F(ConnectionTest, EachContextMakesEachRepositoryOnce) {
  auto first = Context();
  auto second = Context();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);

  // The role and tag views asked for first still share the object that the
  // subject and check accessors hand out afterwards.
  const void* roles = Object(first->RoleRepo());
  const void* tags = Object(first->TagRepo());
  EXPECT_EQ(Object(first->SubjectRepo()), roles);
  EXPECT_EQ(Object(first->CheckRepo()), tags);
  // The sharing has to hold in the second context too, which has not been asked for a repository
  // before.
  EXPECT_EQ(Object(second->SubjectRepo()), Object(second->RoleRepo()));
  EXPECT_EQ(Object(second->CheckRepo()), Object(second->TagRepo()));

  using Accessor = std::function<const void*(model::AppContext&)>;
  // Each accessor returns another interface type, so the entries reduce them to an address and one
  // loop can check them.
  const std::pair<const char*, Accessor> accessors[] = {
      {"SubjectRepo", [](model::AppContext& c) { return Object(c.SubjectRepo()); }},
      {"RoleRepo", [](model::AppContext& c) { return Object(c.RoleRepo()); }},
      {"CheckRepo", [](model::AppContext& c) { return Object(c.CheckRepo()); }},
      {"TagRepo", [](model::AppContext& c) { return Object(c.TagRepo()); }},
      {"CheckResultRepo", [](model::AppContext& c) { return Object(c.CheckResultRepo()); }},
      {"CheckStateRepo", [](model::AppContext& c) { return Object(c.CheckStateRepo()); }},
      {"AlertRepo", [](model::AppContext& c) { return Object(c.AlertRepo()); }},
      {"PeriodRepo", [](model::AppContext& c) { return Object(c.PeriodRepo()); }},
  };
  // Asks the first context twice and the second once. Both contexts are still alive, so different
  // addresses mean different objects and not memory used again.
  for (const auto& [name, get] : accessors) {
    SCOPED_TRACE(name);
    const void* once = get(*first);
    EXPECT_NE(once, nullptr);
    EXPECT_EQ(get(*first), once);
    EXPECT_NE(get(*second), once);
  }
}

// Stores one record through each repository and looks for it by collection name, so a repository
// bound to the wrong collection is found.
TEST_F(ConnectionTest, EachAccessorStoresInItsCollection) {
  auto context = Context();
  ASSERT_NE(context, nullptr);
  using Store = std::function<Error(model::AppContext&)>;
  // Records with their default values are enough, since the count alone is checked. RoleRepo and
  // TagRepo are left out: they share their objects with SubjectRepo and CheckRepo.
  const std::pair<std::string, Store> cases[] = {
      {"Subjects",
       [](model::AppContext& c) { model::Subject s; return c.SubjectRepo().Create(s); }},
      {"Checks", [](model::AppContext& c) { model::Check r; return c.CheckRepo().Create(r); }},
      {"CheckResults",
       [](model::AppContext& c) { model::CheckResult r; return c.CheckResultRepo().Create(r); }},
      {"CheckStates",
       [](model::AppContext& c) {
         // Unlike the other records this one gets its ID from the test, a pair of time UUIDs, and
         // goes in through Upsert.
         model::CheckState s;
         s.ID = {NewTimeUUID(), NewTimeUUID()};
         return c.CheckStateRepo().Upsert(s);
       }},
      {"Alerts", [](model::AppContext& c) { model::Alert a; return c.AlertRepo().Create(a); }},
      {"Periods", [](model::AppContext& c) { model::Period p; return c.PeriodRepo().Create(p); }},
  };
  // The cases share one database, so exactly one document is expected per collection. If alerts
  // went to "Checks", the look into "Alerts" would find 0.
  for (const auto& [collection, store] : cases) {
    SCOPED_TRACE(collection);
    Error err = store(*context);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(Stored(collection), 1u);
  }
}

// Contexts come from one factory, so closing one must not take away anything the others still use.
TEST_F(ConnectionTest, ClosingOneContextLeavesTheOthersWorking) {
  auto first = Context();
  auto second = Context();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Stored through the first context and looked up by its ID through the second, after the first
  // is closed.
  model::Check check;
  ASSERT_FALSE(first->CheckRepo().Create(check));

  EXPECT_FALSE(first->Close());
  Error ping = second->CheckConnection();
  EXPECT_FALSE(ping) << ping.Text();
  auto [found, err] = second->CheckRepo().Find(check.ID);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(found.ID, check.ID);

  // The factory still opens new ones.
  auto third = Context();
  ASSERT_NE(third, nullptr);
  // Count gives a pair of number and error. The one check stored at the start is still there for a
  // context opened after the close.
  EXPECT_EQ(third->CheckRepo().Count().first, 1);
  EXPECT_FALSE(second->Close());
  EXPECT_FALSE(third->Close());
}

// After Close the factory has to answer Get with an error and no context, not with a context that
// fails later.
TEST_F(ConnectionTest, ClosedFactoryOpensNoContext) {
  EXPECT_FALSE(factory_->Close());
  auto [context, err] = factory_->Get();
  EXPECT_TRUE(err);
  EXPECT_EQ(context, nullptr);
  // Destroys the closed factory within the test and leaves the fixture with a null pointer.
  factory_.reset();
}

// Uses the fixed database "test" instead of one with a unique name, since that name is what is
// being checked.
TEST(EmptyDatabaseNameTest, MeansTest) {
  auto [factory, err] = InitConnection(CurrentServerHost(), "", "", "");
  ASSERT_FALSE(err) << err.Text();
  auto [context, get_err] = factory->Get();
  ASSERT_FALSE(get_err) << get_err.Text();
  EXPECT_EQ(dynamic_cast<AppContext&>(*context).Database(), "test");

  model::Check check;
  check.Name = "in test";
  // The name reported by the context is not enough: the document has to turn up in "test" when
  // read with a separate client.
  ASSERT_FALSE(context->CheckRepo().Create(check));
  auto [client, connect_err] = testsupport::Connect(CurrentServerHost());
  ASSERT_FALSE(connect_err) << connect_err.Text();
  auto [docs, find_err] = testsupport::FindAll(client.get(), "test", "Checks");
  ASSERT_FALSE(find_err) << find_err.Text();
  EXPECT_EQ(docs.size(), 1u);
  // The name is the same in each run, so a check left here would make the count above 2 next time.
  EXPECT_FALSE(testsupport::DropDatabase(client.get(), "test"));
  (void)context->Close();
  (void)factory->Close();
}

// The peer's answer to a refused ping, compared in full, so wording added on the way to the caller
// would fail the test.
const char kPingRefused[] = "command ping requires authentication";

// Returns null when the peer does not start, as EXPECT does not leave the function. Callers
// therefore check the pointer before using it.
std::unique_ptr<testpeers::WirePeer> StartPeer(const std::vector<std::string>& options) {
  auto [peer, err] = testpeers::WirePeer::Start(options);
  EXPECT_FALSE(err) << err.Text();
  return std::move(peer);
}

// Pings number 1 (the opening), 2 (Get) and 3 (CheckConnection) in turn
// are refused; each step hands the refusal on unchanged.
TEST(PingRefusedTest, ReachesTheCallerUnchanged) {
  {
    // Each block starts a peer of its own, so the count of pings begins again at 1. Here the
    // opening itself is refused and gives no factory.
    auto peer = StartPeer({"--fail-pings-from", "1"});
    ASSERT_NE(peer, nullptr);
    auto [factory, err] = InitConnection(peer->host(), "db", "", "");
    EXPECT_EQ(err.Text(), kPingRefused);
    EXPECT_EQ(factory, nullptr);
  }
  {
    // The opening uses up ping 1 and succeeds, so the refusal meets the ping of Get. The factory
    // stays and can still be closed.
    auto peer = StartPeer({"--fail-pings-from", "2"});
    ASSERT_NE(peer, nullptr);
    auto [factory, err] = InitConnection(peer->host(), "db", "", "");
    ASSERT_FALSE(err) << err.Text();
    auto [context, get_err] = factory->Get();
    EXPECT_EQ(get_err.Text(), kPingRefused);
    EXPECT_EQ(context, nullptr);
    EXPECT_FALSE(factory->Close());
  }
  {
    // The opening and Get use up two pings, so the context exists and the third one, from
    // CheckConnection, is refused. Closing context and factory still works.
    auto peer = StartPeer({"--fail-pings-from", "3"});
    ASSERT_NE(peer, nullptr);
    auto [factory, err] = InitConnection(peer->host(), "db", "", "");
    ASSERT_FALSE(err) << err.Text();
    auto [context, get_err] = factory->Get();
    ASSERT_FALSE(get_err) << get_err.Text();
    EXPECT_EQ(context->CheckConnection().Text(), kPingRefused);
    EXPECT_FALSE(context->Close());
    EXPECT_FALSE(factory->Close());
  }
}

// Reads from the peer's events which database the driver named, as a successful login alone would
// not tell it.
TEST(CredentialsTest, AreCheckedAgainstTheDatabaseOrAdmin) {
  struct Case {
    std::string database;
    std::string auth_source;
  };
  // With a database the credentials are checked there. With an empty one they go to "admin",
  // although the data then goes to "test".
  for (const Case& c : {Case{"ops", "ops"}, Case{"", "admin"}}) {
    SCOPED_TRACE("database \"" + c.database + "\"");
    auto peer = StartPeer({"--user", "monitor", "--password", "pw"});
    ASSERT_NE(peer, nullptr);
    auto [factory, err] = InitConnection(peer->host(), c.database, "monitor", "pw");
    ASSERT_FALSE(err) << err.Text() << peer->Log();
    auto auths = peer->Events("auth");
    // The list was checked not to be empty, so this loop cannot pass without a login. Host and
    // settings name no mechanism here, and SCRAM-SHA-1 is expected.
    ASSERT_FALSE(auths.empty());
    for (const auto& auth : auths) {
      EXPECT_EQ(auth["db"], c.auth_source) << auth;
      EXPECT_EQ(auth["user"], "monitor") << auth;
      EXPECT_EQ(auth["mechanism"], "SCRAM-SHA-1") << auth;
      EXPECT_EQ(auth["ok"], true) << auth;
    }
    (void)factory->Close();
  }
}

TEST(CredentialsTest, EmptyUserMeansNone) {
  // The peer fails every authentication it is asked for.
  auto peer = StartPeer({});
  ASSERT_NE(peer, nullptr);
  // A password without a user must not lead to a login. The peer would refuse one, and the opening
  // would fail.
  auto [factory, err] = InitConnection(peer->host(), "ops", "", "a password");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_TRUE(peer->Events("auth").empty());
  // A driver that knows a user asks in its hello for the mechanisms of that user. A null here
  // shows that no user reached the handshake either.
  for (const auto& hello : peer->Events("hello")) {
    EXPECT_TRUE(hello["saslSupportedMechs"].is_null()) << hello;
  }
  (void)factory->Close();
}

// Wrong credentials have to end the opening with an error instead of a factory that fails at first
// use.
TEST(CredentialsTest, RejectedOnesFailTheOpening) {
  auto peer = StartPeer({"--user", "monitor", "--password", "pw"});
  ASSERT_NE(peer, nullptr);
  auto [factory, err] = InitConnection(peer->host(), "ops", "monitor", "not pw");
  EXPECT_EQ(err.Text(),
            "Authentication failed. (credentials checked against the database \"ops\"; to "
            "check them against another, use a connection string with authSource)");
  EXPECT_EQ(factory, nullptr);
}

}  // namespace
}  // namespace vendrel::mongo

namespace vendrel::mongo {
namespace {

// Each failure a caller may act on, with its kind and, where the server
// gave one, the server's code; the texts stay as they were.
TEST_F(ConnectionTest, ErrorsCarryAKindAndTheServersCode) {
  // Kept to the end of the test, so nothing answers at this address while the cases that wait for
  // a server run.
  auto [held, held_err] = testsupport::HeldPort::Take();
  ASSERT_FALSE(held_err) << held_err.Text();
  const std::string nobody = held->host();
  // Two peers for two kinds of refusal: this one refuses the ping of a client without credentials,
  // the next one refuses the login.
  auto refusing = StartPeer({"--fail-pings-from", "1"});
  auto guarded = StartPeer({"--user", "monitor", "--password", "pw"});
  ASSERT_TRUE(refusing && guarded);
  // Gives back a function that opens a connection when called and returns its error alone. The
  // inner capture copies the arguments, because the references would no longer be valid when the
  // case runs.
  auto opening = [](const std::string& host, const std::string& user = "",
                    const std::string& password = "", ConnectOptions options = {}) {
    return [=] { return InitConnection(host, "db", user, password, options).second; };
  };
  // For the case where the caller sets the bound. The string with serverSelectionTimeoutMS sets
  // its own and uses the default options.
  ConnectOptions bounded;
  bounded.wait_limit = std::chrono::seconds(1);
  // A unique name makes the second check of one name a duplicate key.
  auto [client, connect_err] = testsupport::Connect(CurrentServerHost());
  ASSERT_FALSE(connect_err) << connect_err.Text();
  // Created directly on the server and before the first check is stored, so the index is in place
  // when the duplicate arrives.
  testsupport::BsonPtr index = testsupport::BsonFromJson(
      R"({"createIndexes": "Checks", "indexes": [{"key": {"name": 1}, "name": "name_1",
          "unique": true}]})");
  bson_error_t error;
  ASSERT_TRUE(mongoc_client_write_command_with_opts(client.get(), db_.c_str(), index.get(),
                                                    nullptr, nullptr, &error))
      << error.message;
  auto context = Context();
  ASSERT_NE(context, nullptr);
  // Stores the same check twice. If the first Create fails, its error is returned at once and the
  // case shows it, unless it is a duplicate key error itself.
  auto duplicate = [&] {
    model::Check check;
    check.Name = "twice";
    if (Error err = context->CheckRepo().Create(check)) return err;
    return context->CheckRepo().Create(check);
  };

  struct Case {
    const char* what;
    std::function<Error()> fail;
    Error::Kind kind;
    int server_code;
    std::string text;  // a regular expression
  };
  // Building the table connects to nothing: opening only prepares the call, which runs in the
  // loop. The server code is 0 except where a command was refused, 13 for the ping and 11000 for
  // the duplicate key.
  const Case cases[] = {
      {"settings that cannot be used", opening("h:port"), Error::Kind::kInvalidSettings, 0,
       "invalid port in MongoDB host"},
      {"a connection string that cannot be used", opening("mongodb://h/?tls=true&ssl=false"),
       Error::Kind::kInvalidSettings, 0, "invalid MongoDB connection string"},
      {"a TLS file that cannot be read",
       opening("mongodb://" + nobody + "/?tls=true&tlsCAFile=/nonexistent/ca.pem"),
       Error::Kind::kTls, 0, "cannot use the tlsCAFile /nonexistent/ca\\.pem: no such file or directory"},
      {"credentials refused", opening(guarded->host(), "monitor", "not pw"),
       Error::Kind::kAuthentication, 0,
       "Authentication failed\\. \\(credentials checked against the database \"db\".*\\)"},
      {"the caller's bound ran out", opening(nobody, "", "", bounded), Error::Kind::kTimedOut, 0,
       "no MongoDB server answered at " + nobody + " within the wait limit"},
      {"the string's own bound ran out",
       opening("mongodb://" + nobody + "/?serverSelectionTimeoutMS=500"), Error::Kind::kTimedOut,
       0, "no MongoDB server answered at " + nobody + " within serverSelectionTimeoutMS"},
      {"a command the server refuses", opening(refusing->host()), Error::Kind::kRefused, 13,
       kPingRefused},
      {"a duplicate key", duplicate, Error::Kind::kRefused, 11000, "E11000 duplicate key.*"},
  };
  // The kinds are compared as text so that a failure prints their names. The expression has to
  // match the whole error text, so those without ".*" allow nothing before or after.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Error err = c.fail();
    EXPECT_EQ(String(err.kind()), String(c.kind)) << err.Text();
    EXPECT_EQ(err.ServerCode(), c.server_code) << err.Text();
    EXPECT_TRUE(std::regex_match(err.Text(), std::regex(c.text))) << err.Text();
  }
  EXPECT_FALSE(context->Close());
}

// A refusal names the database the credentials were checked against, the
// one the server was asked about, and tells how to name another only where
// the settings have not named one already.
TEST(CredentialsTest, RefusedOnesNameTheirDatabase) {
  // For a connection string that has no authSource yet: the advice is to add one to it.
  const std::string in_string =
      "; to check them against another, name it with authSource in the connection string)";
  // For a string that names authSource already, where advice to name it would be no help.
  const std::string named = ", named by authSource)";
  // For a plain host, which has no options to add to, so the advice is to use a connection string
  // in its place.
  const std::string plain =
      "; to check them against another, use a connection string with authSource)";
  struct Case {
    const char* what;
    std::string path;      // after the host; none for a plain host
    std::string database;  // the setting
    std::string user;      // the setting; empty: the string's
    std::string checked_in;
    std::string ending;    // of the text, after the database
  };
  // Read together the cases give the order: authSource, then the setting's database, then the
  // string's, then "admin". With "/ops?authSource=users" and the setting "data" the answer is
  // "users".
  const Case cases[] = {
      {"neither a database nor authSource", "/", "", "", "admin", in_string},
      {"the string's database", "/ops", "", "", "ops", in_string},
      {"the setting's database", "/", "data", "", "data", in_string},
      {"authSource over the database", "/ops?authSource=users", "data", "", "users", named},
      {"authSource with the settings' user", "/?authSource=admin", "data", "monitor", "admin",
       named},
      {"a plain host and its database", "", "data", "monitor", "data", plain},
      {"a plain host without a database", "", "", "monitor", "admin", plain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto peer = StartPeer({"--user", "monitor", "--password", "pw"});
    ASSERT_NE(peer, nullptr);
    const std::string host =
        c.path.empty() ? peer->host()
                       : "mongodb://" + (c.user.empty() ? "monitor:wrong@" : std::string()) +
                             peer->host() + c.path;
    auto [factory, err] =
        InitConnection(host, c.database, c.user, c.user.empty() ? "" : "wrong");
    EXPECT_EQ(factory, nullptr);
    EXPECT_EQ(err.kind(), Error::Kind::kAuthentication);
    // The text is put together from the database and the ending of the case, and compared in full.
    EXPECT_EQ(err.Text(), "Authentication failed. (credentials checked against the database \"" +
                              c.checked_in + "\"" + c.ending);
    auto auths = peer->Events("auth");
    ASSERT_FALSE(auths.empty());
    // The peer's record has to agree with the text, so the error cannot name one database while
    // the login was tried on another.
    for (const auto& auth : auths) EXPECT_EQ(auth["db"], c.checked_in) << auth;
  }
}

// An error text that repeats a password, the setting's or the one in the
// connection string, is withheld; the error keeps its kind and the
// server's code, so that a caller can still act on it.
TEST(WithheldTest, ErrorsThatRepeatAPasswordKeepTheirKind) {
  // An address where nothing answers: the TLS case has to fail on the file itself, before a server
  // matters.
  auto [held, held_err] = testsupport::HeldPort::Take();
  ASSERT_FALSE(held_err) << held_err.Text();
  auto guarded = StartPeer({"--user", "monitor", "--password", "pw"});
  auto refusing = StartPeer({"--fail-pings-from", "1"});
  ASSERT_TRUE(guarded && refusing);
  struct Case {
    const char* what;
    std::string host, user, password;
    Error::Kind kind;
    int server_code;
  };
  // Each password is a word that the error text would hold anyway: "Authentication" from
  // "Authentication failed", "requires" from the refused ping, "cafile" from the path of the file.
  // In the ping case it counts even though no user is set.
  const Case cases[] = {
      {"credentials refused, the setting's password in the text", guarded->host(), "monitor",
       "Authentication", Error::Kind::kAuthentication, 0},
      {"credentials refused, the string's password in the text",
       "mongodb://monitor:Authentication@" + guarded->host() + "/", "", "",
       Error::Kind::kAuthentication, 0},
      {"a command refused", refusing->host(), "", "requires", Error::Kind::kRefused, 13},
      {"a TLS file named after the string's password",
       "mongodb://ops:cafile@" + held->host() + "/?tls=true&tlsCAFile=/nonexistent/cafile.pem",
       "", "", Error::Kind::kTls, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto [factory, err] = InitConnection(c.host, "db", c.user, c.password);
    EXPECT_EQ(factory, nullptr);
    // One fixed text takes the place of the whole error, instead of cutting the password out of
    // it.
    EXPECT_EQ(err.Text(),
              "MongoDB connection failed (the error text is not shown: it holds the password)");
    // What is left to act on: the refused ping still carries kRefused and 13, although its text is
    // gone.
    EXPECT_EQ(err.kind(), c.kind);
    EXPECT_EQ(err.ServerCode(), c.server_code);
  }
}

}  // namespace
}  // namespace vendrel::mongo
