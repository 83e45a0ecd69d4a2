// Runs of the built loader from a test suite: a folder of the suite's own
// for the configuration files and as the runs' working folder, and, for
// runs that store, a database of each test's own on the test server.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "vendrel/coordinator/version.h"
#include "tests/support/environment.h"
#include "tests/support/mongo.h"
#include "tests/support/names.h"
#include "tests/support/paths.h"
#include "tests/support/process.h"

namespace vendrel::testsupport {

class LoaderRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = MakeTempDir(::testing::UnitTest::GetInstance()->current_test_suite()->name());
    ASSERT_FALSE(dir_.empty());
    // Open to a loader that runs as another user; the files keep their modes.
    chmod(dir_.c_str(), 0711);
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    dir_.clear();
  }

  static const std::string& Dir() { return dir_; }

  // Writes a configuration file that any user may read; returns its path.
  static std::string WriteConfig(const std::string& text) {
    static int n = 0;
    const std::string path = dir_ + "/conf" + std::to_string(++n) + ".json";
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), 0644);
    return path;
  }

  // The built loader reading the given configuration file, in the folder.
  static ProcessOptions Loader(const std::string& config) {
    ProcessOptions opts;
    opts.argv = {SampleLoaderBinary(), "-c", config};
    opts.working_dir = dir_;
    return opts;
  }

  // What the loader writes to standard output: its version line.
  static std::string Banner() { return coordinator::VersionInfo() + "\n"; }

  // The messages of the complete log lines "YYYY/MM/DD HH:MM:SS message".
  // A line of another shape comes back as "(no log line) <text>", so that a
  // comparison shows it; an unterminated last line is left out.
  static std::vector<std::string> LogMessages(const std::string& err) {
    static const std::regex line(
        "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ([^\n]*)");
    std::vector<std::string> messages;
    size_t start = 0;
    for (size_t end; (end = err.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string text = err.substr(start, end - start);
      std::smatch m;
      messages.push_back(std::regex_match(text, m, line) ? m[1].str()
                                                         : kNoLogLine + text);
    }
    return messages;
  }

  // The same, and every line must be a whole log line.
  static std::vector<std::string> StrictLogMessages(const std::string& err) {
    std::vector<std::string> messages = LogMessages(err);
    for (const std::string& m : messages) {
      EXPECT_NE(m.rfind(kNoLogLine, 0), 0u) << "not a log line: " << m.substr(kNoLogLine.size());
    }
    EXPECT_TRUE(err.empty() || err.back() == '\n')
        << "unterminated last line: " << err.substr(err.rfind('\n') + 1);
    return messages;
  }

  // Starts the loader and waits until it has written its banner; after it
  // the loader connects. The bound is a safety net only.
  static std::unique_ptr<ChildProcess> StartPastBanner(
      const ProcessOptions& opts, std::chrono::seconds bound = std::chrono::seconds(60)) {
    auto [child, err] = ChildProcess::Start(opts);
    EXPECT_FALSE(err) << err.Text();
    if (err) return nullptr;
    const size_t banner = coordinator::VersionInfo().size() + 1;
    const auto give_up = std::chrono::steady_clock::now() + bound;
    while (child->Stdout().size() < banner && child->Running() &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::move(child);
  }

 private:
  static inline const std::string kNoLogLine = "(no log line) ";
  static inline std::string dir_;
};

// Runs that store into a database of the test's own, dropped after it.
class LoaderDbTest : public LoaderRunTest {
 protected:
  void SetUp() override {
    db_ = UniqueDatabaseName();
    auto [client, err] = Connect(CurrentServerHost());
    ASSERT_FALSE(err) << err.Text();
    client_ = std::move(client);
  }
  void TearDown() override {
    if (client_) (void)DropDatabase(client_.get(), db_);
  }

  std::string db_;
  ClientPtr client_;
};

}  // namespace vendrel::testsupport
