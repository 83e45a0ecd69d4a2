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
#include <string>
#include <thread>

#include "vendrel/coordinator/version.h"
#include "vendrel/tests/support/environment.h"
#include "vendrel/tests/support/mongo.h"
#include "vendrel/tests/support/names.h"
#include "vendrel/tests/support/paths.h"
#include "vendrel/tests/support/process.h"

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
