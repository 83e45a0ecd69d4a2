// maxPoolSize and waitQueueTimeoutMS of a connection string: the cap on the
// contexts working at once, counted in the sockets a relay in front of the
// test server sees, and the bounded wait for a client at the cap.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "vendrel/coordinator/database/mongo/connection.h"
#include "vendrel/shared/model/records.h"
#include "tests/support/environment.h"
#include "tests/support/mongo.h"
#include "tests/support/names.h"
#include "tests/support/relay.h"
#include "tests/support/without_hanging.h"

namespace vendrel::mongo {
namespace {

using testsupport::WithoutHanging;

// A database of its own, reached through a relay that counts the sockets.
class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = testsupport::UniqueDatabaseName();
    auto [relay, err] = testsupport::Relay::Start(testsupport::CurrentServer().port());
    ASSERT_FALSE(err) << err.Text();
    relay_ = std::move(relay);
  }

  void TearDown() override {
    if (factory_) (void)factory_->Close();
    if (auto [client, err] = testsupport::Connect(testsupport::CurrentServerHost()); !err) {
      (void)testsupport::DropDatabase(client.get(), db_);
    }
  }

  // A factory through the relay, with the connection string's options.
  void Open(const std::string& options) {
    auto [factory, err] =
        InitConnection("mongodb://" + relay_->host() + "/?" + options, db_, "", "");
    ASSERT_FALSE(err) << options << ": " << err.Text();
    factory_ = std::move(factory);
  }

  std::string db_;
  std::unique_ptr<testsupport::Relay> relay_;
  std::shared_ptr<model::AppContextFactory> factory_;
};

// Twelve threads, each taking a context of its own in turn, under a cap of
// four: never more than four client sockets at once besides the driver's
// monitoring, and every thread's work is done and stored.
TEST_F(PoolTest, TwelveThreadsShareFourClients) {
  constexpr int kThreads = 12;
  constexpr int kRounds = 5;
  constexpr int kCap = 4;
  ASSERT_NO_FATAL_FAILURE(Open("maxPoolSize=" + std::to_string(kCap)));

  WithoutHanging("12 threads under maxPoolSize=4", [&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
      threads.emplace_back([&, t] {
        for (int r = 0; r < kRounds; r++) {
          auto [context, get_err] = factory_->Get();
          ASSERT_FALSE(get_err) << get_err.Text();
          model::Check check;
          check.Name = "t" + std::to_string(t) + " r" + std::to_string(r);
          ASSERT_FALSE(context->CheckRepo().Create(check));
          model::CheckState state;
          state.ID = {check.ID, check.ID};
          state.Status = model::CheckStatus::OK;
          ASSERT_FALSE(context->CheckStateRepo().Upsert(state));
          auto [found, find_err] = context->CheckRepo().Find(check.ID);
          ASSERT_FALSE(find_err) << find_err.Text();
          EXPECT_EQ(found.Name, check.Name);
          EXPECT_FALSE(context->Close());
        }
      });
    }
    for (auto& thread : threads) thread.join();
  });

  const int peak = relay_->WorkingPeak();
  EXPECT_GE(peak, 1) << "the relay saw no client work";
  EXPECT_LE(peak, kCap);
  // What is left open besides the clients is the pool's monitoring: one
  // socket per server, two where the server streams its state.
  const testsupport::Relay::OpenLinks open = relay_->Open();
  EXPECT_LE(open.all - open.working, 2);
  RecordProperty("client_sockets_peak", peak);
  RecordProperty("monitoring_sockets", open.all - open.working);

  auto [client, err] = testsupport::Connect(testsupport::CurrentServerHost());
  ASSERT_FALSE(err) << err.Text();
  for (const char* collection : {"Checks", "CheckStates"}) {
    auto [docs, find_err] = testsupport::FindAll(client.get(), db_, collection);
    ASSERT_FALSE(find_err) << find_err.Text();
    EXPECT_EQ(docs.size(), static_cast<size_t>(kThreads * kRounds)) << collection;
  }
}

struct CapCase {
  const char* options;  // the connection string's query
  int working;          // contexts one thread keeps working at once
  bool capped;          // whether one more then waits and times out
};

void PrintTo(const CapCase& c, std::ostream* os) { *os << c.options; }

class PoolCapTest : public PoolTest, public ::testing::WithParamInterface<CapCase> {};

constexpr int kWaitMs = 200;

// One thread keeps contexts working, then opens one more. At the cap, Get
// still answers (it does not wait for a client), the new context's first
// operation waits waitQueueTimeoutMS and fails with kTimedOut naming the
// cap, and once a working context closes the same context works. Without
// a cap (none named, or 0) every context works at once.
TEST_P(PoolCapTest, OneMoreThanTheCap) {
  const CapCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Open(c.options));
  WithoutHanging(c.options, [&] {
    std::vector<std::unique_ptr<model::AppContext>> working;
    for (int i = 0; i < c.working; i++) {
      auto [context, err] = factory_->Get();
      ASSERT_FALSE(err) << err.Text();
      ASSERT_FALSE(context->CheckConnection());
      working.push_back(std::move(context));
    }
    auto [extra, get_err] = factory_->Get();
    ASSERT_FALSE(get_err) << get_err.Text();
    model::Check check;
    check.Name = "one more";

    const auto start = std::chrono::steady_clock::now();
    Error err = extra->CheckRepo().Create(check);
    const auto took = std::chrono::steady_clock::now() - start;
    if (!c.capped) {
      EXPECT_FALSE(err) << err.Text();
      return;
    }
    ASSERT_TRUE(err);
    EXPECT_EQ(err.kind(), Error::Kind::kTimedOut);
    const std::string cap = "maxPoolSize=" + std::to_string(c.working);
    EXPECT_NE(err.Text().find(cap), std::string::npos) << err.Text();
    EXPECT_NE(err.Text().find("waitQueueTimeoutMS=" + std::to_string(kWaitMs)),
              std::string::npos)
        << err.Text();
    // Generous: the bound holds even on a loaded machine.
    EXPECT_LT(took, std::chrono::milliseconds(10 * kWaitMs));
    EXPECT_EQ(extra->CheckConnection().kind(), Error::Kind::kTimedOut);

    EXPECT_FALSE(working.back()->Close());
    EXPECT_FALSE(extra->CheckRepo().Create(check));
    auto [found, find_err] = extra->CheckRepo().Find(check.ID);
    EXPECT_FALSE(find_err) << find_err.Text();
    EXPECT_LE(relay_->WorkingPeak(), c.working);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Caps, PoolCapTest,
    ::testing::Values(CapCase{"maxPoolSize=1&waitQueueTimeoutMS=200", 1, true},
                      CapCase{"maxPoolSize=3&waitQueueTimeoutMS=200", 3, true},
                      CapCase{"maxPoolSize=0&waitQueueTimeoutMS=200", 6, false},
                      CapCase{"waitQueueTimeoutMS=200", 6, false}));

// Values no pool can work with are refused before any context exists.
TEST_F(PoolTest, NegativeValuesAreRefused) {
  for (const char* options : {"maxPoolSize=-1", "maxPoolSize=2&waitQueueTimeoutMS=-5"}) {
    auto [factory, err] =
        InitConnection("mongodb://" + relay_->host() + "/?" + options, db_, "", "");
    EXPECT_EQ(factory, nullptr) << options;
    EXPECT_EQ(err.kind(), Error::Kind::kInvalidSettings) << options << ": " << err.Text();
  }
}

}  // namespace
}  // namespace vendrel::mongo
