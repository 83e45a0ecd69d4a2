// The library as a guest in a program that is not the loader: it writes
// nothing to the standard streams (while it waits for a server, or stores
// the samples), leaves the program's driver log handler in place, and
// leaves no driver file behind when the program is killed.
#include <mongoc/mongoc.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "vendrel/coordinator/database/mongo/connection.h"
#include "vendrel/coordinator/database/sample_data.h"
#include "tests/peers/wire_peer.h"
#include "tests/support/captured_fd.h"
#include "tests/support/process.h"
#include "tests/support/servers.h"

namespace vendrel::mongo {
namespace {

// The program's own driver log handler: counts what reaches it.
int logged = 0;
void CountingHandler(mongoc_log_level_t, const char*, const char*, void*) { logged++; }

using testsupport::CapturedFd;

// Past the 10 s after which a caller with an observer hears of the wait.
TEST(GuestTest, WaitingWritesNothingAndKeepsTheProgramsLogHandler) {
  mongoc_log_set_handler(CountingHandler, nullptr);
  auto [held, port_err] = testsupport::HeldPort::Take();
  ASSERT_FALSE(port_err) << port_err.Text();
  ConnectOptions options;
  options.wait_limit = std::chrono::seconds(11);

  CapturedFd out(1), err(2);
  auto [factory, connect_err] = InitConnection(held->host(), "guest", "", "", options);
  const std::string written_err = err.Restore();
  const std::string written_out = out.Restore();

  EXPECT_EQ(connect_err.kind(), Error::Kind::kTimedOut) << connect_err.Text();
  EXPECT_EQ(written_err, "");
  EXPECT_EQ(written_out, "");
  const int before = logged;
  mongoc_log(MONGOC_LOG_LEVEL_WARNING, "guest_test", "the program's own line");
  EXPECT_EQ(logged, before + 1);
}

// The sample records' lines go to the caller, not to the streams.
TEST(GuestTest, StoringTheSamplesWritesNothing) {
  auto [peer, peer_err] = testpeers::WirePeer::Start({});
  ASSERT_FALSE(peer_err) << peer_err.Text();
  auto [factory, err] = InitConnection(peer->host(), "guest", "", "");
  ASSERT_FALSE(err) << err.Text();
  auto [context, get_err] = factory->Get();
  ASSERT_FALSE(get_err) << get_err.Text();
  std::vector<std::string> heard;

  CapturedFd out(1), captured_err(2);
  database::FillSampleData(*context);
  database::FillSampleData(*context, [&](const std::string& line) { heard.push_back(line); });
  const std::string written_err = captured_err.Restore();
  const std::string written_out = out.Restore();

  EXPECT_EQ(written_err, "");
  EXPECT_EQ(written_out, "");
  ASSERT_EQ(heard.size(), database::SampleChecks().size() + database::SampleAlerts().size());
  const std::string first = "Created check " + database::SampleChecks()[0].Name + " with ID ";
  EXPECT_TRUE(heard[0].starts_with(first)) << heard[0];
  EXPECT_EQ(peer->Events("update").size(), 2 * heard.size());
  EXPECT_FALSE(context->Close());
  EXPECT_FALSE(factory->Close());
}

// The driver keeps its counters in /dev/shm/mongoc-<pid> from its start;
// a killed program has no chance to remove it.
TEST(GuestTest, KilledProgramLeavesNoDriverFile) {
  auto [peer, peer_err] = testpeers::WirePeer::Start({});
  ASSERT_FALSE(peer_err) << peer_err.Text();
  testsupport::ProcessOptions opts;
  opts.argv = {VENDREL_GUEST_CHILD, peer->host()};
  auto [child, err] = testsupport::ChildProcess::Start(opts);
  ASSERT_FALSE(err) << err.Text();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (child->Stdout().empty() && child->Running() &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(child->Stdout(), "connected\n") << child->Stderr();
  const std::string file = "/dev/shm/mongoc-" + std::to_string(child->pid());
  EXPECT_FALSE(std::filesystem::exists(file));
  ASSERT_TRUE(child->Signal(SIGKILL));
  testsupport::ProcessResult r = child->Wait();
  EXPECT_EQ(r.term_signal, SIGKILL) << r.Describe();
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace vendrel::mongo
