// Fixtures for tests of the connection and the repositories: a database of
// their own on the program's test server, opened through the connection code
// the coordinator uses, and dropped afterwards.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "vendrel/coordinator/database/mongo/connection.h"
#include "vendrel/coordinator/database/mongo/internal/app_context.h"
#include "vendrel/coordinator/database/mongo/testing/testing.h"
#include "tests/support/environment.h"
#include "tests/support/mongo.h"
#include "tests/support/names.h"

namespace vendrel::testsupport {

// A database of its own and a factory on it, for tests that open their own
// contexts; the database is dropped afterwards.
class FactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = UniqueDatabaseName();
    auto [factory, err] = mongo::InitConnection(CurrentServerHost(), db_, "", "");
    ASSERT_FALSE(err) << err.Text();
    factory_ = std::move(factory);
  }

  void TearDown() override {
    if (auto [client, err] = Connect(CurrentServerHost()); !err) {
      (void)DropDatabase(client.get(), db_);
    }
    if (factory_) (void)factory_->Close();
  }

  std::string db_;
  std::shared_ptr<model::AppContextFactory> factory_;
};

// A context of its own on that factory, as the loader opens one; the
// database is dropped through it afterwards.
class RepoTest : public FactoryTest {
 protected:
  void SetUp() override {
    FactoryTest::SetUp();
    if (HasFatalFailure()) return;
    auto [ctx, get_err] = factory_->Get();
    ASSERT_FALSE(get_err) << get_err.Text();
    ctx_ = std::move(ctx);
  }

  // The context drops the database, so the factory's own drop is not
  // needed: only the factory is left to close.
  void TearDown() override {
    if (ctx_) {
      Error err = mongo::DropDatabase(static_cast<mongo::AppContext&>(*ctx_));
      EXPECT_FALSE(err) << err.Text();
      (void)ctx_->Close();
    }
    if (factory_) (void)factory_->Close();
  }

  model::AppContext& Ctx() { return *ctx_; }
  const std::string& Db() const { return db_; }

  // A client of its own, for documents written or read past the
  // repositories (support/mongo.h).
  mongoc_client_t* Raw() {
    if (!raw_) {
      auto [client, err] = Connect(CurrentServerHost());
      EXPECT_FALSE(err) << err.Text();
      raw_ = std::move(client);
    }
    return raw_.get();
  }

 private:
  std::unique_ptr<model::AppContext> ctx_;
  ClientPtr raw_;
};

}  // namespace vendrel::testsupport
