// A slow link to the database: the loader has no time limits, so a server
// whose first reply on each connection comes long after the driver's
// default connect timeout (10 s) must still get every record.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/environment.h"
#include "tests/support/mongo.h"
#include "tests/support/names.h"
#include "tests/support/paths.h"
#include "tests/support/process.h"
#include "tests/support/relay.h"

namespace vendrel::testsupport {
namespace {

// Past the driver's default connect timeout of 10 s.
constexpr auto kDelay = std::chrono::seconds(12);

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

TEST(SlowLinkTest, FirstReplyLongAfterTheDefaultConnectTimeoutStillConnects) {
  auto [relay, err] = Relay::Start(CurrentServer().port());
  ASSERT_FALSE(err) << err.Text();
  relay->DelayFirstReply(kDelay);

  const std::string dir = MakeTempDir("slow_link_test");
  ASSERT_FALSE(dir.empty());
  const std::string db = UniqueDatabaseName();
  const std::string config = dir + "/conf.json";
  std::ofstream(config) << nlohmann::json{{"MongoHost", relay->host()}, {"MongoDatabase", db}};

  ProcessOptions opts;
  opts.argv = {SampleLoaderBinary(), "-c", config};
  opts.working_dir = dir;
  const auto start = std::chrono::steady_clock::now();
  // A safety net only: a loader that gives up on the handshake retries
  // forever.
  ProcessResult r = RunProcess(opts, std::chrono::seconds(180));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r.Exited(0)) << r.Describe();
  EXPECT_EQ(Count(r.err, " Created "), 7u) << r.err;
  // The delay took effect: the run waited for at least one held reply.
  EXPECT_GE(took, kDelay);

  auto [client, connect_err] = Connect(CurrentServerHost());
  ASSERT_FALSE(connect_err) << connect_err.Text();
  auto [checks, find_err] = FindAll(client.get(), db, "Checks");
  EXPECT_FALSE(find_err) << find_err.Text();
  EXPECT_EQ(checks.size(), 5u);
  (void)DropDatabase(client.get(), db);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace
}  // namespace vendrel::testsupport
