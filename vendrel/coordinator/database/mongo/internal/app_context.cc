#include "vendrel/coordinator/database/mongo/internal/app_context.h"

#include "vendrel/coordinator/database/mongo/internal/alert_repo.h"
#include "vendrel/coordinator/database/mongo/internal/check_repo.h"
#include "vendrel/coordinator/database/mongo/internal/check_result_repo.h"
#include "vendrel/coordinator/database/mongo/internal/check_state_repo.h"
#include "vendrel/coordinator/database/mongo/internal/collection.h"
#include "vendrel/coordinator/database/mongo/internal/period_repo.h"
#include "vendrel/coordinator/database/mongo/internal/subject_repo.h"

namespace vendrel::mongo {

namespace {

template <class Repo>
Repo& Lazy(std::unique_ptr<Repo>& field, Session* session,
           const std::string& db, const char* collection) {
  if (!field) field = std::make_unique<Repo>(Collection(session, db, collection));
  return *field;
}

}  // namespace

AppContext::AppContext(std::shared_ptr<Pool> pool, std::string db)
    : session_(std::move(pool)), db_(std::move(db)) {}

AppContext::~AppContext() { (void)Close(); }

mongo::SubjectRepo& AppContext::Subjects() {
  return Lazy(subjectRepo_, &session_, db_, "Subjects");
}

mongo::CheckRepo& AppContext::Checks() {
  return Lazy(checkRepo_, &session_, db_, "Checks");
}

model::AlertRepo& AppContext::AlertRepo() {
  return Lazy(alertRepo_, &session_, db_, "Alerts");
}

model::CheckRepo& AppContext::CheckRepo() { return Checks(); }
model::TagRepo& AppContext::TagRepo() { return Checks(); }
model::SubjectRepo& AppContext::SubjectRepo() { return Subjects(); }
model::RoleRepo& AppContext::RoleRepo() { return Subjects(); }

model::CheckResultRepo& AppContext::CheckResultRepo() {
  return Lazy(checkResultRepo_, &session_, db_, "CheckResults");
}

model::CheckStateRepo& AppContext::CheckStateRepo() {
  return Lazy(checkStateRepo_, &session_, db_, "CheckStates");
}

model::PeriodRepo& AppContext::PeriodRepo() {
  return Lazy(periodRepo_, &session_, db_, "Periods");
}

Error AppContext::CheckConnection() {
  auto [client, err] = session_.Client();
  if (err) return err;
  return Ping(client);
}

Error AppContext::Close() {
  subjectRepo_.reset();
  checkRepo_.reset();
  checkResultRepo_.reset();
  checkStateRepo_.reset();
  alertRepo_.reset();
  periodRepo_.reset();
  session_.Release();
  return Error();
}

AppContextFactory::AppContextFactory(std::shared_ptr<Pool> pool, std::string db)
    : pool_(std::move(pool)), db_(std::move(db)) {}

Error AppContextFactory::Close() {
  // Contexts still open, and Gets past this lock, keep the pool alive
  // until they are done with it.
  std::shared_ptr<Pool> pool;
  {
    std::lock_guard lock(mu_);
    pool.swap(pool_);
  }
  return Error();
}

Result<std::unique_ptr<model::AppContext>> AppContextFactory::Get() {
  std::shared_ptr<Pool> pool;
  {
    std::lock_guard lock(mu_);
    pool = pool_;
  }
  if (!pool) return {nullptr, Error::New("the connection is closed")};
  // The ping borrows a client and gives it back at once: the new context
  // takes its own at its first operation. At a cap the string set, with
  // every client out, the ping is left out rather than waited for (the
  // thread may hold those contexts itself); the context's first operation
  // then waits, within waitQueueTimeoutMS when set, and reports the server.
  {
    PooledClient client(pool, PooledClient::Take::kIfFree);
    if (client.get()) {
      if (Error err = Ping(client.get())) return {nullptr, err};
    }
  }
  return {std::make_unique<AppContext>(std::move(pool), db_), Error()};
}

}  // namespace vendrel::mongo
