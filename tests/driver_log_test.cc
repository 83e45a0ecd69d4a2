// The driver's log lines as the program routes them: to its handler with
// level, domain and text, nowhere, or back to the driver's own default;
// a handler replaced is done with once the call returns.
#include "vendrel/coordinator/database/mongo/driver_log.h"

#include <mongoc/mongoc.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/captured_fd.h"

namespace vendrel::mongo {
namespace {

struct Line {
  DriverLogLevel level;
  std::string domain;
  std::string text;
};

// Collects what reaches the handler, from any thread.
class Heard {
 public:
  DriverLogHandler Handler() {
    return [this](DriverLogLevel level, std::string_view domain, std::string_view text) {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.push_back({level, std::string(domain), std::string(text)});
    };
  }
  std::vector<Line> Lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<Line> lines_;
};

using testsupport::CapturedFd;

class DriverLogTest : public ::testing::Test {
 protected:
  // Each test starts and ends with the driver's handler off.
  void SetUp() override { SilenceDriverLog(); }
  void TearDown() override { SilenceDriverLog(); }
};

TEST_F(DriverLogTest, EveryLevelReachesTheHandlerWithDomainAndText) {
  const struct {
    mongoc_log_level_t driver;
    DriverLogLevel level;
    const char* name;
  } kLevels[] = {
      {MONGOC_LOG_LEVEL_ERROR, DriverLogLevel::kError, "Error"},
      {MONGOC_LOG_LEVEL_CRITICAL, DriverLogLevel::kCritical, "Critical"},
      {MONGOC_LOG_LEVEL_WARNING, DriverLogLevel::kWarning, "Warning"},
      {MONGOC_LOG_LEVEL_MESSAGE, DriverLogLevel::kMessage, "Message"},
      {MONGOC_LOG_LEVEL_INFO, DriverLogLevel::kInfo, "Info"},
      {MONGOC_LOG_LEVEL_DEBUG, DriverLogLevel::kDebug, "Debug"},
  };
  Heard heard;
  SetDriverLog(heard.Handler());
  CapturedFd out(1), err(2);
  for (const auto& c : kLevels) mongoc_log(c.driver, "cluster", "line %s", c.name);
  EXPECT_EQ(err.Restore(), "");
  EXPECT_EQ(out.Restore(), "");

  const std::vector<Line> lines = heard.Lines();
  ASSERT_EQ(lines.size(), std::size(kLevels));
  for (size_t i = 0; i < lines.size(); i++) {
    SCOPED_TRACE(kLevels[i].name);
    EXPECT_EQ(lines[i].level, kLevels[i].level);
    EXPECT_EQ(String(lines[i].level), kLevels[i].name);
    EXPECT_EQ(lines[i].domain, "cluster");
    EXPECT_EQ(lines[i].text, std::string("line ") + kLevels[i].name);
  }
  EXPECT_EQ(String(DriverLogLevel::kTrace), "Trace");
}

// Silenced, the driver's lines go nowhere: not to the handler set before,
// nor to the streams. An empty handler silences too.
TEST_F(DriverLogTest, SilenceDropsEveryLine) {
  const struct {
    const char* name;
    void (*silence)();
  } kWays[] = {
      {"SilenceDriverLog", [] { SilenceDriverLog(); }},
      {"an empty handler", [] { SetDriverLog(nullptr); }},
      {"an empty function", [] { SetDriverLog(DriverLogHandler()); }},
  };
  for (const auto& way : kWays) {
    SCOPED_TRACE(way.name);
    Heard heard;
    SetDriverLog(heard.Handler());
    way.silence();
    CapturedFd out(1), err(2);
    mongoc_log(MONGOC_LOG_LEVEL_WARNING, "mongoc", "dropped warning");
    mongoc_log(MONGOC_LOG_LEVEL_MESSAGE, "mongoc", "dropped message");
    EXPECT_EQ(err.Restore(), "");
    EXPECT_EQ(out.Restore(), "");
    EXPECT_TRUE(heard.Lines().empty());
  }
}

// Restored, the driver prints as it does by default: warnings on standard
// error, messages on standard output; the handler set before hears nothing.
TEST_F(DriverLogTest, RestoreGivesTheDriversDefaultBack) {
  Heard heard;
  SetDriverLog(heard.Handler());
  RestoreDriverLog();
  CapturedFd out(1), err(2);
  mongoc_log(MONGOC_LOG_LEVEL_WARNING, "mongoc", "restored warning");
  mongoc_log(MONGOC_LOG_LEVEL_MESSAGE, "mongoc", "restored message");
  const std::string written_err = err.Restore();
  const std::string written_out = out.Restore();
  EXPECT_NE(written_err.find("restored warning"), std::string::npos) << written_err;
  EXPECT_EQ(written_err.find("restored message"), std::string::npos) << written_err;
  EXPECT_NE(written_out.find("restored message"), std::string::npos) << written_out;
  EXPECT_TRUE(heard.Lines().empty());
}

// A line in the old handler on another thread when the route changes: the
// change waits for it, so the old handler is never seen running after the
// change returned, and later lines go to the new one.
TEST_F(DriverLogTest, ReplacingWaitsForALineInTheOldHandler) {
  std::atomic<bool> entered{false}, release{false}, replaced{false};
  std::atomic<bool> replaced_while_running{false};
  SetDriverLog([&](DriverLogLevel, std::string_view, std::string_view) {
    entered = true;
    while (!release) std::this_thread::yield();
    replaced_while_running = replaced.load();
  });
  std::thread logger([] { mongoc_log(MONGOC_LOG_LEVEL_WARNING, "stream", "slow line"); });
  while (!entered) std::this_thread::yield();

  Heard heard;
  std::thread changer([&] {
    SetDriverLog(heard.Handler());
    replaced = true;
  });
  // Gives the change a chance to return early, which would be the fault.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  release = true;
  changer.join();
  logger.join();
  EXPECT_FALSE(replaced_while_running);

  mongoc_log(MONGOC_LOG_LEVEL_WARNING, "stream", "after");
  const std::vector<Line> lines = heard.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "after");
}

// The driver's own words about a connection string come to the handler,
// and only there. The library hands the driver no unknown option, so the
// driver's parser is asked directly.
TEST_F(DriverLogTest, TheDriversOwnLinesReachTheHandler) {
  Heard heard;
  SetDriverLog(heard.Handler());
  CapturedFd out(1), err(2);
  mongoc_uri_t* uri = mongoc_uri_new("mongodb://127.0.0.1:1/?notanoption=1");
  ASSERT_NE(uri, nullptr);
  mongoc_uri_destroy(uri);
  const std::string written_err = err.Restore();
  const std::string written_out = out.Restore();
  EXPECT_EQ(written_err, "");
  EXPECT_EQ(written_out, "");

  bool named = false;
  std::string heard_lines;
  for (const Line& line : heard.Lines()) {
    heard_lines += String(line.level) + " " + line.domain + ": " + line.text + "\n";
    if (line.text.find("\"notanoption\"") != std::string::npos) {
      named = true;
      EXPECT_EQ(line.level, DriverLogLevel::kWarning) << line.text;
      EXPECT_EQ(line.domain, "mongoc") << line.text;
    }
  }
  EXPECT_TRUE(named) << "no driver line names the unknown option:\n" << heard_lines;
}

}  // namespace
}  // namespace vendrel::mongo
