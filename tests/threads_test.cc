// Eight threads share one factory; each takes contexts of its own and runs
// a fixed mix of repository operations on records only it touches, checking
// every result; and the factory closes while threads are in Get. Built with
// ThreadSanitizer too (scripts/test.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vendrel/coordinator/database/mongo/connection.h"
#include "vendrel/coordinator/database/mongo/internal/app_context.h"
#include "vendrel/shared/model/errors.h"
#include "vendrel/shared/model/records.h"
#include "vendrel/shared/utils/timeuuid.h"
#include "tests/support/environment.h"
#include "tests/support/mongo.h"
#include "tests/support/names.h"
#include "tests/support/repo_fixture.h"

namespace vendrel::mongo {
namespace {

using testsupport::CurrentServerHost;

constexpr int kThreads = 8;
constexpr int kRounds = 12;

// Stored times keep milliseconds; these compare equal after a round trip.
model::Time Millis(int64_t offset) {
  return model::Time::FromUnixMillis(1765800000000 + offset);
}

// What one thread stored and kept, for the checks after all have joined.
struct Kept {
  std::vector<UUID> checks;
  std::vector<UUID> subjects;
  std::vector<UUID> all_ids;  // every identifier Create handed out
};

// One round on a fresh context: a check and a subject are created, read,
// updated, searched and (the check) deleted again or kept; a check state is
// stored, changed and removed. Every result is checked.
void Round(model::AppContextFactory& factory, int thread, int round, Kept& kept) {
  SCOPED_TRACE("thread " + std::to_string(thread) + " round " + std::to_string(round));
  auto [context, get_err] = factory.Get();
  ASSERT_FALSE(get_err) << get_err.Text();
  const std::string tag = "[t" + std::to_string(thread) + "-r" + std::to_string(round) + "]";

  model::Check check;
  check.Name = "check " + tag;
  check.Type = model::CheckType::HTTP;
  check.Parameters = {{"url", "http://127.0.0.1/" + tag}};
  check.Interval = thread * 100 + round;
  check.Roles = {"t" + std::to_string(thread)};
  check.Tags = {tag};
  check.Modified = Millis(round);
  model::CheckRepo& checks = context->CheckRepo();
  ASSERT_FALSE(checks.Create(check));
  kept.all_ids.push_back(check.ID);
  {
    auto [found, err] = checks.Find(check.ID);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(found, check);
  }
  check.Interval += 1000;
  check.Modified = Millis(round + 1);
  ASSERT_FALSE(checks.Update(check));
  {
    auto [found, err] = checks.Search(tag, "", tag);
    ASSERT_FALSE(err) << err.Text();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], check);
  }

  model::Subject subject;
  subject.Name = "subject " + tag;
  subject.Roles = {"t" + std::to_string(thread)};
  subject.Modified = Millis(round);
  ASSERT_FALSE(context->SubjectRepo().Create(subject));
  kept.all_ids.push_back(subject.ID);
  kept.subjects.push_back(subject.ID);
  {
    auto [found, err] = context->SubjectRepo().Named(subject.Name);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(found, subject);
  }

  model::CheckState state;
  state.ID = {subject.ID, check.ID};
  state.StatusChanged = Millis(round);
  state.Updated = Millis(round);
  state.Status = model::CheckStatus::OK;
  state.Roles = subject.Roles;
  state.Tags = check.Tags;
  state.Type = check.Type;
  model::CheckStateRepo& states = context->CheckStateRepo();
  ASSERT_FALSE(states.Upsert(state));
  state.Status = model::CheckStatus::Critical;
  state.Updated = Millis(round + 1);
  ASSERT_FALSE(states.Upsert(state));
  {
    auto [found, err] = states.Find(state.ID);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(found, state);
  }
  ASSERT_FALSE(states.DeleteBySubjectCheck(state.ID));
  EXPECT_EQ(states.Find(state.ID).second, model::ErrNotFound);

  Error ping = context->CheckConnection();
  EXPECT_FALSE(ping) << ping.Text();

  // Odd rounds delete their check again; even rounds keep it.
  if (round % 2) {
    ASSERT_FALSE(checks.Delete(check.ID));
    EXPECT_EQ(checks.Find(check.ID).second, model::ErrNotFound);
    EXPECT_EQ(checks.Delete(check.ID), model::ErrNotFound);
  } else {
    kept.checks.push_back(check.ID);
  }
  EXPECT_FALSE(context->Close());
}

class ThreadsTest : public testsupport::FactoryTest {};

TEST_F(ThreadsTest, EightThreadsShareOneFactory) {
  std::vector<Kept> kept(kThreads);
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
      threads.emplace_back([&, t] {
        for (int r = 0; r < kRounds && !HasFatalFailure(); r++) {
          Round(*factory_, t, r, kept[t]);
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  ASSERT_FALSE(HasFatalFailure());

  // No two threads were handed the same identifier.
  std::set<UUID> ids;
  size_t handed_out = 0;
  for (const Kept& k : kept) {
    ids.insert(k.all_ids.begin(), k.all_ids.end());
    handed_out += k.all_ids.size();
  }
  EXPECT_EQ(ids.size(), handed_out);

  // What the threads kept is what is stored, nothing more.
  auto [client, err] = testsupport::Connect(CurrentServerHost());
  ASSERT_FALSE(err) << err.Text();
  const std::pair<const char*, size_t> stored[] = {
      {"Checks", static_cast<size_t>(kThreads * ((kRounds + 1) / 2))},
      {"Subjects", static_cast<size_t>(kThreads * kRounds)},
      {"CheckStates", 0},
  };
  for (const auto& [collection, want] : stored) {
    auto [docs, find_err] = testsupport::FindAll(client.get(), db_, collection);
    if (want == 0 && find_err) continue;  // never made, or made and emptied
    ASSERT_FALSE(find_err) << collection << ": " << find_err.Text();
    EXPECT_EQ(docs.size(), want) << collection;
  }

  // And a context opened afterwards sees each of them.
  auto [context, get_err] = factory_->Get();
  ASSERT_FALSE(get_err) << get_err.Text();
  for (const Kept& k : kept) {
    for (const UUID& id : k.checks) EXPECT_FALSE(context->CheckRepo().Find(id).second);
    for (const UUID& id : k.subjects) EXPECT_FALSE(context->SubjectRepo().Find(id).second);
  }
  (void)context->Close();
}

// Close while threads are in Get, and a context in use across it: a Get
// either opens a working context or says the connection is closed, every
// Get that starts after Close says so, and the context opened before goes
// on working until its own Close.
TEST_F(ThreadsTest, CloseWhileOthersGetAndWork) {
  auto [held, held_err] = factory_->Get();
  ASSERT_FALSE(held_err) << held_err.Text();
  model::Check before;
  before.Name = "before the factory closed";
  ASSERT_FALSE(held->CheckRepo().Create(before));

  std::atomic<bool> closed{false};
  std::atomic<int> opened{0};
  std::atomic<int> refused_after{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&] {
      for (;;) {
        const bool after = closed.load();
        auto [context, err] = factory_->Get();
        if (err) {
          EXPECT_EQ(err.Text(), "the connection is closed");
          EXPECT_EQ(context, nullptr);
          if (after) refused_after++;
          if (after) return;
          continue;
        }
        EXPECT_FALSE(after) << "a Get that started after Close opened a context";
        ASSERT_NE(context, nullptr);
        EXPECT_FALSE(context->CheckConnection());
        opened++;
        EXPECT_FALSE(context->Close());
      }
    });
  }
  while (opened.load() < kThreads) std::this_thread::yield();
  EXPECT_FALSE(factory_->Close());
  closed = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(refused_after.load(), kThreads);

  model::Check after;
  after.Name = "after the factory closed";
  ASSERT_FALSE(held->CheckRepo().Create(after));
  auto [found, find_err] = held->CheckRepo().Find(before.ID);
  EXPECT_FALSE(find_err) << find_err.Text();
  EXPECT_EQ(found.Name, before.Name);
  EXPECT_FALSE(held->CheckConnection());
  EXPECT_FALSE(held->Close());
  factory_.reset();
}

}  // namespace
}  // namespace vendrel::mongo
