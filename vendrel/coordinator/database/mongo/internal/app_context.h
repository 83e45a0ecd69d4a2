// The MongoDB application context and its factory. A context owns its
// session (one client from the factory's pool, taken at the context's first
// operation) and the repositories it made on it.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "vendrel/coordinator/database/mongo/internal/pool.h"
#include "vendrel/shared/model/repos.h"

namespace vendrel::mongo {

class SubjectRepo;
class CheckRepo;
class CheckResultRepo;
class CheckStateRepo;
class AlertRepo;
class PeriodRepo;

class AppContext final : public model::AppContext {
 public:
  AppContext(std::shared_ptr<Pool> pool, std::string db);
  ~AppContext() override;

  model::AlertRepo& AlertRepo() override;
  Error CheckConnection() override;
  model::CheckRepo& CheckRepo() override;
  model::CheckResultRepo& CheckResultRepo() override;
  model::CheckStateRepo& CheckStateRepo() override;
  Error Close() override;
  model::PeriodRepo& PeriodRepo() override;
  model::RoleRepo& RoleRepo() override;
  model::SubjectRepo& SubjectRepo() override;
  model::TagRepo& TagRepo() override;

  const std::string& Database() const { return db_; }
  // The context's client, taken from the pool now if not yet; it stays the
  // context's until Close. The error when none could be taken (see
  // Session::Client).
  Result<mongoc_client_t*> Client() { return session_.Client(); }

 private:
  mongo::SubjectRepo& Subjects();
  mongo::CheckRepo& Checks();

  // The context's database: its own session and the database name.
  Session session_;
  std::string db_;
  // Made on first use; released before the client goes back to the pool.
  std::unique_ptr<mongo::SubjectRepo> subjectRepo_;
  std::unique_ptr<mongo::CheckRepo> checkRepo_;
  std::unique_ptr<mongo::CheckResultRepo> checkResultRepo_;
  std::unique_ptr<mongo::CheckStateRepo> checkStateRepo_;
  std::unique_ptr<mongo::AlertRepo> alertRepo_;
  std::unique_ptr<mongo::PeriodRepo> periodRepo_;
};

// Safe to share between threads (see model::AppContextFactory).
class AppContextFactory final : public model::AppContextFactory {
 public:
  // db is the database of the records as the settings decided it
  // (Target::database in uri.h): never empty.
  AppContextFactory(std::shared_ptr<Pool> pool, std::string db);

  Error Close() override;
  Result<std::unique_ptr<model::AppContext>> Get() override;

 private:
  // Guards pool_ alone: Get copies it and pings without the lock.
  std::mutex mu_;
  // Null once closed; open contexts hold the pool on their own.
  std::shared_ptr<Pool> pool_;
  const std::string db_;
};

}  // namespace vendrel::mongo
