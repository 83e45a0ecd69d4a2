// The interfaces through which the system reaches its database: one
// repository per collection, the application context that hands them out,
// and the factory that opens contexts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vendrel/shared/model/errors.h"
#include "vendrel/shared/model/records.h"
#include "vendrel/shared/utils/error.h"
#include "vendrel/shared/utils/timeuuid.h"

namespace vendrel::model {

class SubjectRepo {
 public:
  virtual ~SubjectRepo() = default;
  virtual Result<std::vector<Subject>> ByRoles(const Strings& roles) = 0;
  virtual Result<int64_t> Count() = 0;
  // Stores the subject under a new identifier, written into subject.ID.
  virtual Error Create(Subject& subject) = 0;
  virtual Error Delete(const UUID& subjectID) = 0;
  virtual Result<Subject> Find(const UUID& id) = 0;
  virtual Result<Subject> Named(const std::string& name) = 0;
  virtual Result<std::vector<Subject>> Search(const std::string& name,
                                              const std::string& role) = 0;
  virtual Error Update(const Subject& subject) = 0;
};

class RoleRepo {
 public:
  virtual ~RoleRepo() = default;
  virtual Result<Strings> AllRoles() = 0;
  virtual Result<int64_t> CountRoles() = 0;
  virtual Result<Strings> SharedRoles(const std::string& role) = 0;
};

class CheckRepo {
 public:
  virtual ~CheckRepo() = default;
  virtual Result<int64_t> Count() = 0;
  // Stores the check under a new identifier, written into check.ID.
  virtual Error Create(Check& check) = 0;
  virtual Error Delete(const UUID& checkID) = 0;
  virtual Result<Check> Find(const UUID& id) = 0;
  virtual Result<std::vector<Check>> ForRoles(const Strings& roles) = 0;
  virtual Result<std::vector<Check>> OfTypes(
      const std::vector<CheckType>& types) = 0;
  virtual Result<std::vector<Check>> OfTypesForRoles(
      const std::vector<CheckType>& types, const Strings& roles) = 0;
  virtual Result<std::vector<Check>> Search(const std::string& name,
                                            const std::string& role,
                                            const std::string& tag) = 0;
  virtual Error Update(const Check& check) = 0;
};

class TagRepo {
 public:
  virtual ~TagRepo() = default;
  virtual Result<Strings> AllTags() = 0;
  virtual Result<int64_t> CountTags() = 0;
};

class AlertRepo {
 public:
  virtual ~AlertRepo() = default;
  virtual Result<int64_t> Count() = 0;
  // Stores the alert under a new identifier, written into alert.ID.
  virtual Error Create(Alert& alert) = 0;
  virtual Error Delete(const UUID& alertID) = 0;
  virtual Result<Alert> Find(const UUID& id) = 0;
  virtual Result<std::vector<Alert>> FindByFilter(const Strings& roles,
                                                  const Strings& tags) = 0;
  virtual Result<std::vector<Alert>> Search(const std::string& name,
                                            const std::string& role,
                                            const std::string& tag) = 0;
  virtual Error Update(const Alert& alert) = 0;
};

class CheckResultRepo {
 public:
  virtual ~CheckResultRepo() = default;
  virtual Result<int64_t> Count() = 0;
  // Stores the result under a new identifier, written into check.ID.
  virtual Error Create(CheckResult& check) = 0;
  virtual Error DeleteByCheck(const UUID& checkID) = 0;
  virtual Error DeleteBySubject(const UUID& subjectID) = 0;
  virtual Error DeleteBySubjectCheck(const SubjectCheckID& id) = 0;
};

class CheckStateRepo {
 public:
  virtual ~CheckStateRepo() = default;
  virtual Result<CoordinatorLoad> CoordinatorWorkload() = 0;
  virtual Result<int64_t> Count() = 0;
  virtual Result<StatusSummary> CountInRolesByStatus(const Strings& roles) = 0;
  virtual Error DeleteByCheck(const UUID& checkID) = 0;
  virtual Error DeleteBySubject(const UUID& subjectID) = 0;
  virtual Error DeleteBySubjectCheck(const SubjectCheckID& id) = 0;
  virtual Result<CheckState> Find(const SubjectCheckID& id) = 0;
  virtual Result<std::vector<CheckState>> ForOwner(const UUID& owner) = 0;
  virtual Result<std::vector<CheckState>> ForTypes(
      const std::vector<CheckType>& types) = 0;
  virtual Result<std::vector<CheckState>> InStatusRoles(
      const std::vector<CheckStatus>& statuses, const Strings& roles) = 0;
  virtual Error Upsert(CheckState check) = 0;
};

class PeriodRepo {
 public:
  virtual ~PeriodRepo() = default;
  virtual Result<int64_t> Count() = 0;
  // Stores the period under a new identifier, written into period.ID.
  virtual Error Create(Period& period) = 0;
  virtual Error Delete(const UUID& periodID) = 0;
  virtual Result<Period> Find(const UUID& id) = 0;
  virtual Result<std::vector<Period>> FindByType(
      const std::vector<PeriodType>& types) = 0;
  virtual Result<std::vector<Period>> FindForSubject(
      Subject subject, const std::vector<PeriodType>& types) = 0;
  virtual Result<std::vector<Period>> FindForSubjectChecks(
      Subject subject, const Strings& tags,
      const std::vector<PeriodType>& types) = 0;
  virtual Result<std::vector<Period>> Search(const std::string& name,
                                             const std::string& role,
                                             const std::string& tag) = 0;
  virtual Error Update(Period period) = 0;
};

// One unit of database work. The repositories it hands out belong to it and
// may be used only until its Close.
class AppContext {
 public:
  virtual ~AppContext() = default;
  virtual model::AlertRepo& AlertRepo() = 0;
  virtual Error CheckConnection() = 0;
  virtual model::CheckRepo& CheckRepo() = 0;
  virtual model::CheckResultRepo& CheckResultRepo() = 0;
  virtual model::CheckStateRepo& CheckStateRepo() = 0;
  virtual Error Close() = 0;
  virtual model::PeriodRepo& PeriodRepo() = 0;
  virtual model::RoleRepo& RoleRepo() = 0;
  virtual model::SubjectRepo& SubjectRepo() = 0;
  virtual model::TagRepo& TagRepo() = 0;
};

// Opens application contexts on one connection; shared between threads.
// Close may be called while other threads are in Get or hold contexts: a
// Get that starts after Close returns the error "the connection is closed";
// a Get already under way may still return a context. Contexts open at
// Close keep working until their own Close, and the connection ends when
// the last of them is closed.
class AppContextFactory {
 public:
  virtual ~AppContextFactory() = default;
  virtual Error Close() = 0;
  virtual Result<std::unique_ptr<AppContext>> Get() = 0;
};

}  // namespace vendrel::model
