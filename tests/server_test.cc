// The test database around every integration test program: it answers,
// stores what it is given, and the harness can run a second one on a
// chosen port and take it down again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support/environment.h"
#include "tests/support/mongo.h"
#include "tests/support/names.h"
#include "tests/support/paths.h"
#include "tests/support/process.h"
#include "tests/support/servers.h"

namespace vendrel::testsupport {
namespace {

TEST(ServerTest, IsTheChosenServer) {
  const char* chosen = std::getenv("VENDREL_TEST_SERVER");
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(CurrentServerName(), chosen);
  EXPECT_EQ(CurrentServerHost(), "127.0.0.1:" + std::to_string(CurrentServer().port()));
  EXPECT_TRUE(CurrentServer().Running());
}

TEST(ServerTest, AnswersPing) {
  auto [client, err] = Connect(CurrentServerHost());
  ASSERT_FALSE(err) << err.Text();
  Error ping = Ping(client.get());
  EXPECT_FALSE(ping) << ping.Text();
}

TEST(ServerTest, InsertedDocumentsAreFoundAgain) {
  auto [client, err] = Connect(CurrentServerUri());
  ASSERT_FALSE(err) << err.Text();
  const std::string db = UniqueDatabaseName();

  const std::vector<std::string> docs = {
      R"({"_id": 1, "name": "disk", "interval": 60, "tags": ["a", "b"]})",
      R"({"_id": 2, "name": "ping", "interval": 5, "nested": {"ok": true}})",
      R"({"_id": 3, "name": "", "interval": -1, "ratio": 0.25})",
  };
  for (const auto& json : docs) {
    BsonPtr doc = BsonFromJson(json);
    ASSERT_TRUE(doc) << json;
    Error insert = InsertOne(client.get(), db, "checks", doc.get());
    ASSERT_FALSE(insert) << insert.Text();
  }

  auto [all, find_err] = FindAll(client.get(), db, "checks");
  ASSERT_FALSE(find_err) << find_err.Text();
  ASSERT_EQ(all.size(), docs.size());
  // Compare as relaxed JSON of documents made the same way, so that field
  // order and types must survive the round trip.
  std::set<std::string> want, got;
  for (const auto& json : docs) want.insert(BsonToJson(BsonFromJson(json).get()));
  for (const auto& doc : all) got.insert(BsonToJson(doc.get()));
  EXPECT_EQ(got, want);

  BsonPtr filter = BsonFromJson(R"({"name": "ping"})");
  auto [some, filter_err] = FindAll(client.get(), db, "checks", filter.get());
  ASSERT_FALSE(filter_err) << filter_err.Text();
  ASSERT_EQ(some.size(), 1u);
  EXPECT_EQ(BsonToJson(some[0].get()), BsonToJson(BsonFromJson(docs[1]).get()));

  // Another database does not see them.
  auto [other, other_err] = FindAll(client.get(), UniqueDatabaseName(), "checks");
  ASSERT_FALSE(other_err) << other_err.Text();
  EXPECT_TRUE(other.empty());

  Error drop = DropDatabase(client.get(), db);
  EXPECT_FALSE(drop) << drop.Text();
  auto [after, after_err] = FindAll(client.get(), db, "checks");
  ASSERT_FALSE(after_err) << after_err.Text();
  EXPECT_TRUE(after.empty());
}

TEST(ServerTest, SecondServerOnChosenPortStartsAndStops) {
  auto [port, port_err] = FreePort();
  ASSERT_FALSE(port_err) << port_err.Text();
  // Nothing answers there before the server starts...
  EXPECT_FALSE(PortAccepts(port));
  EXPECT_TRUE(PingHost("127.0.0.1:" + std::to_string(port)));

  auto [server, err] = TestServer::StartOnPort(CurrentServerKind(), port);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(server->port(), port);
  EXPECT_EQ(server->host(), "127.0.0.1:" + std::to_string(port));
  EXPECT_NE(server->port(), CurrentServer().port());

  // ...it has data of its own, not the shared server's...
  const std::string db = UniqueDatabaseName();
  {
    auto [client, connect_err] = Connect(server->host());
    ASSERT_FALSE(connect_err) << connect_err.Text();
    Error ping = Ping(client.get());
    ASSERT_FALSE(ping) << ping.Text();
    Error insert = InsertOne(client.get(), db, "c", BsonFromJson(R"({"_id": "x"})").get());
    ASSERT_FALSE(insert) << insert.Text();
  }
  {
    auto [shared, connect_err] = Connect(CurrentServerHost());
    ASSERT_FALSE(connect_err) << connect_err.Text();
    auto [docs, find_err] = FindAll(shared.get(), db, "c");
    ASSERT_FALSE(find_err) << find_err.Text();
    EXPECT_TRUE(docs.empty());
  }

  // ...and once stopped the port refuses connections.
  Error stop = server->Stop();
  EXPECT_FALSE(stop) << stop.Text();
  EXPECT_FALSE(server->Running());
  EXPECT_FALSE(PortAccepts(port));
  EXPECT_TRUE(PingHost(server->host()));
  // The shared server is untouched.
  EXPECT_FALSE(PingHost(CurrentServerHost()));
}

TEST(ServerTest, ClientStartedBeforeTheServerReachesIt) {
  // The order the loader's tests use: pick the port, start the client, and
  // only then the database.
  auto [held, port_err] = HeldPort::Take();
  ASSERT_FALSE(port_err) << port_err.Text();
  const std::string address = held->host();
  ProcessOptions opts;
  opts.argv = {"sh", "-c",
               "echo waiting; until python3 \"$1\" \"$2\" --timeout 1; do sleep 0.05; done; "
               "echo answered",
               "sh", SourceDir() + "/scripts/wire-ping.py", address};
  auto [client, err] = ChildProcess::Start(opts);
  ASSERT_FALSE(err) << err.Text();
  while (client->Stdout().empty() && client->Running()) usleep(1000);
  ASSERT_TRUE(client->Running()) << client->Wait().Describe();

  auto [server, start_err] = TestServer::StartOnPort(CurrentServerKind(), *held);
  ASSERT_FALSE(start_err) << start_err.Text();
  ProcessResult result = client->Wait();
  EXPECT_TRUE(result.Exited(0)) << result.Describe();
  EXPECT_EQ(result.out, "waiting\nanswered\n");
}

TEST(ServerTest, RestartedServerStartsEmpty) {
  auto [port, port_err] = FreePort();
  ASSERT_FALSE(port_err) << port_err.Text();
  const std::string db = UniqueDatabaseName();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto [server, err] = TestServer::StartOnPort(CurrentServerKind(), port);
    ASSERT_FALSE(err) << err.Text();
    auto [client, connect_err] = Connect(server->host());
    ASSERT_FALSE(connect_err) << connect_err.Text();
    auto [docs, find_err] = FindAll(client.get(), db, "c");
    ASSERT_FALSE(find_err) << find_err.Text();
    EXPECT_TRUE(docs.empty());
    Error insert = InsertOne(client.get(), db, "c", BsonFromJson(R"({"round": 1})").get());
    ASSERT_FALSE(insert) << insert.Text();
    client.reset();
    Error stop = server->Stop();
    EXPECT_FALSE(stop) << stop.Text();
  }
}

TEST(ServerTest, StartOnBusyPortFails) {
  // The shared server holds its port; a second one there must not pass for
  // started by answering with the first one's voice.
  auto [server, err] = TestServer::StartOnPort(CurrentServerKind(), CurrentServer().port());
  EXPECT_TRUE(err);
  EXPECT_EQ(server, nullptr);
  EXPECT_FALSE(PingHost(CurrentServerHost()));
}

TEST(ServerTest, ServerKindNamesRoundTrip) {
  for (ServerKind kind : AllServerKinds()) {
    auto [parsed, err] = ParseServerKind(ServerKindName(kind));
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(parsed, kind);
  }
  for (const char* bad :
       {"", "mongodb", "FerretDB", "ferretdb ", "postgresql", "ferretdb-postgres"}) {
    EXPECT_TRUE(ParseServerKind(bad).second) << '"' << bad << '"';
  }
}

}  // namespace
}  // namespace vendrel::testsupport
