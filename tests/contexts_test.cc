// Many application contexts from one factory on one thread: a thousand open
// at once, and many thousand opened and closed in turn.
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vendrel/coordinator/database/mongo/connection.h"
#include "vendrel/coordinator/database/mongo/internal/app_context.h"
#include "vendrel/shared/model/records.h"
#include "tests/support/environment.h"
#include "tests/support/mongo.h"
#include "tests/support/names.h"
#include "tests/support/repo_fixture.h"
#include "tests/support/without_hanging.h"

namespace vendrel::mongo {
namespace {

using testsupport::CurrentServerHost;
using testsupport::WithoutHanging;

// Open file descriptors of this process.
int OpenFiles() {
  int n = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir)) n++;
    closedir(dir);
  }
  return n - 3;  // ".", ".." and the directory itself
}

// Resident memory of this process, in KiB.
long ResidentKiB() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

class ContextsTest : public testsupport::FactoryTest {};

TEST_F(ContextsTest, AThousandOpenAtOnceEachWork) {
  const int kContexts = 1000;
  model::Check check;
  check.Name = "seen by all";
  check.Tags = {"many"};
  WithoutHanging("1,000 open contexts", [&] {
    std::vector<std::unique_ptr<model::AppContext>> open;
    int files_before = OpenFiles();
    for (int i = 0; i < kContexts; i++) {
      auto [context, err] = factory_->Get();
      ASSERT_FALSE(err) << "context " << i << ": " << err.Text();
      open.push_back(std::move(context));
    }
    // Contexts that have done nothing hold no connection of their own.
    EXPECT_LT(OpenFiles() - files_before, 10);

    // The first stores, every one reads it back: one operation each, while
    // all of them stay open. (A lookup rather than a store each: FerretDB
    // reads the whole collection for every upsert.)
    ASSERT_FALSE(open[0]->CheckRepo().Create(check));
    for (int i = 0; i < kContexts; i++) {
      auto [found, err] = open[i]->CheckRepo().Find(check.ID);
      ASSERT_FALSE(err) << "context " << i << ": " << err.Text();
      ASSERT_EQ(found, check) << "context " << i;
    }
    // Each keeps the connection it took for its later operations.
    int files_working = OpenFiles();
    for (int i = 0; i < kContexts; i++) {
      Error err = open[i]->CheckConnection();
      ASSERT_FALSE(err) << "context " << i << ": " << err.Text();
    }
    EXPECT_LE(OpenFiles(), files_working + 2);
    for (auto& context : open) EXPECT_FALSE(context->Close());
  });
}

// Under the sanitizers freed memory is held back on purpose and the shadow
// memory grows, so there only the descriptors are compared.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMeasureMemory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kMeasureMemory = false;
#else
constexpr bool kMeasureMemory = true;
#endif
#else
constexpr bool kMeasureMemory = true;
#endif

TEST_F(ContextsTest, OpeningAndClosingLeavesFilesAndMemoryFlat) {
  model::Check check;
  check.Name = "the one check";
  {
    auto [context, err] = factory_->Get();
    ASSERT_FALSE(err) << err.Text();
    ASSERT_FALSE(context->CheckRepo().Create(check));
    (void)context->Close();
  }
  // One Get, one lookup and one Close per cycle.
  auto cycles = [&](int n) {
    for (int i = 0; i < n; i++) {
      auto [context, err] = factory_->Get();
      ASSERT_FALSE(err) << "cycle " << i << ": " << err.Text();
      auto [found, find_err] = context->CheckRepo().Find(check.ID);
      ASSERT_FALSE(find_err) << "cycle " << i << ": " << find_err.Text();
      ASSERT_EQ(found, check) << "cycle " << i;
      ASSERT_FALSE(context->Close());
    }
  };
  WithoutHanging("10,000 Get/Close cycles", [&] {
    // The first cycles fill the driver's caches and the allocator's pools.
    cycles(500);
    if (HasFatalFailure()) return;
    int files = OpenFiles();
    long kib = ResidentKiB();
    cycles(10000);
    if (HasFatalFailure()) return;
    // The monitor may have reconnected in between: a descriptor or two.
    EXPECT_LE(OpenFiles(), files + 2);
    // Each context's session, collection handle and repository are a few
    // KiB: kept over 10,000 cycles they would be tens of MiB.
    if (kMeasureMemory) {
      EXPECT_LT(ResidentKiB() - kib, 8 * 1024);
    }
  });
}

}  // namespace
}  // namespace vendrel::mongo
