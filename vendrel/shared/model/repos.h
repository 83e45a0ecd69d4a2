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

// What every repository keyed by one identifier (subjects, checks, alerts,
// periods) keeps in the operations of the same names:
//   Create stores the record under a new identifier, written into its ID
//     (even when the store fails), whatever ID it came with; a record
//     stored under that one stays.
//   Update replaces the whole record stored under its ID, or stores it
//     there when none is: an upsert.
//   Neither sets Modified: it is stored as the caller gives it.
//   Find of an unknown identifier gives ErrNotFound and a zero record;
//   Delete of one gives ErrNotFound.
//   Count counts every stored record; 0 when there are none.
//   Search(name, role, tag): the name contains name, letter case ignored
//     and every character taken literally; roles holds role and tags holds
//     tag, exactly. An empty argument adds no condition, so all empty
//     match everything. No match gives an empty list, not an error.
// Roles and tags always match whole and with their letter case. Lists
// come back in the server's order. A list read that fails part way returns,
// beside its error, the records read before the failure: none when the
// first batch failed. The summaries (workload, status counts) return empty.

// The monitored subjects. Count, Create, Delete, Find, Search and Update
// as above.
class SubjectRepo {
 public:
  virtual ~SubjectRepo() = default;
  // The subjects that hold any of the roles; an empty list when none do,
  // and for no roles.
  virtual Result<std::vector<Subject>> ByRoles(const Strings& roles) = 0;
  virtual Result<int64_t> Count() = 0;
  virtual Error Create(Subject& subject) = 0;
  virtual Error Delete(const UUID& subjectID) = 0;
  virtual Result<Subject> Find(const UUID& id) = 0;
  // A subject whose name is exactly name, letter case included;
  // ErrNotFound when none is.
  virtual Result<Subject> Named(const std::string& name) = 0;
  // As Search above, without tags.
  virtual Result<std::vector<Subject>> Search(const std::string& name,
                                              const std::string& role) = 0;
  virtual Error Update(const Subject& subject) = 0;
};

// The roles that the stored subjects hold.
class RoleRepo {
 public:
  virtual ~RoleRepo() = default;
  // Every role some subject holds, once each; an empty list when none.
  virtual Result<Strings> AllRoles() = 0;
  // How many different roles the subjects hold; ErrNotFound (and 0) when
  // no subject holds one.
  virtual Result<int64_t> CountRoles() = 0;
  // Every role of the subjects that hold role, role itself included; an
  // empty list when no subject holds it.
  virtual Result<Strings> SharedRoles(const std::string& role) = 0;
};

// The check definitions. Count, Create, Delete, Find, Search and Update as
// above. The selections below give ErrNotFound, not an empty list, when
// nothing matches; an empty list of roles or types matches nothing.
class CheckRepo {
 public:
  virtual ~CheckRepo() = default;
  virtual Result<int64_t> Count() = 0;
  virtual Error Create(Check& check) = 0;
  virtual Error Delete(const UUID& checkID) = 0;
  virtual Result<Check> Find(const UUID& id) = 0;
  // The checks that hold any of the roles.
  virtual Result<std::vector<Check>> ForRoles(const Strings& roles) = 0;
  // The checks of any of the types.
  virtual Result<std::vector<Check>> OfTypes(
      const std::vector<CheckType>& types) = 0;
  // The checks of any of the types that also hold any of the roles.
  virtual Result<std::vector<Check>> OfTypesForRoles(
      const std::vector<CheckType>& types, const Strings& roles) = 0;
  virtual Result<std::vector<Check>> Search(const std::string& name,
                                            const std::string& role,
                                            const std::string& tag) = 0;
  virtual Error Update(const Check& check) = 0;
};

// The tags that the stored checks carry.
class TagRepo {
 public:
  virtual ~TagRepo() = default;
  // Every tag some check carries, once each; an empty list when none.
  virtual Result<Strings> AllTags() = 0;
  // How many different tags the checks carry; ErrNotFound (and 0) when no
  // check carries one.
  virtual Result<int64_t> CountTags() = 0;
};

// The alert definitions. Count, Create, Delete, Find, Search and Update as
// above.
class AlertRepo {
 public:
  virtual ~AlertRepo() = default;
  virtual Result<int64_t> Count() = 0;
  virtual Error Create(Alert& alert) = 0;
  virtual Error Delete(const UUID& alertID) = 0;
  virtual Result<Alert> Find(const UUID& id) = 0;
  // The alerts that hold any of the roles and any of the tags; ErrNotFound
  // when none do, so also when either list is empty.
  virtual Result<std::vector<Alert>> FindByFilter(const Strings& roles,
                                                  const Strings& tags) = 0;
  virtual Result<std::vector<Alert>> Search(const std::string& name,
                                            const std::string& role,
                                            const std::string& tag) = 0;
  virtual Error Update(const Alert& alert) = 0;
};

// The history of check outcomes: added and removed, never read back.
// Count as above. Each removal takes at most one matching result per call
// and gives ErrNotFound when none matches; call it until then to remove
// them all.
class CheckResultRepo {
 public:
  virtual ~CheckResultRepo() = default;
  virtual Result<int64_t> Count() = 0;
  // Stores the result under a new identifier, written into result.ID.
  virtual Error Create(CheckResult& result) = 0;
  virtual Error DeleteByCheck(const UUID& checkID) = 0;
  virtual Error DeleteBySubject(const UUID& subjectID) = 0;
  // A result of that check on that subject.
  virtual Error DeleteBySubjectCheck(const SubjectCheckID& id) = 0;
};

// The current state of each check on each subject, keyed by the pair.
// Count as above; removals take one matching state per call, as with
// results.
class CheckStateRepo {
 public:
  virtual ~CheckStateRepo() = default;
  // How many states each coordinator owns; unowned states are left out.
  // An empty map when no state is owned.
  virtual Result<CoordinatorLoad> CoordinatorWorkload() = 0;
  virtual Result<int64_t> Count() = 0;
  // Over the states that hold every one of the roles (not any), each
  // subject counted once, under the highest status of its states (Failed
  // ranks below OK; a subject whose highest is Failed is not counted). No
  // roles, or no match: all zero. Needs the "$max" group accumulator,
  // which FerretDB refuses with an error.
  virtual Result<StatusSummary> CountInRolesByStatus(const Strings& roles) = 0;
  virtual Error DeleteByCheck(const UUID& checkID) = 0;
  virtual Error DeleteBySubject(const UUID& subjectID) = 0;
  virtual Error DeleteBySubjectCheck(const SubjectCheckID& id) = 0;
  // ErrNotFound and a zero state when the pair has none.
  virtual Result<CheckState> Find(const SubjectCheckID& id) = 0;
  // The states the coordinator owns; the zero UUID gives the unowned ones.
  // An empty list when none.
  virtual Result<std::vector<CheckState>> ForOwner(const UUID& owner) = 0;
  // The states of checks of any of the types; an empty list when none,
  // and for no types.
  virtual Result<std::vector<CheckState>> ForTypes(
      const std::vector<CheckType>& types) = 0;
  // The states in any of the statuses that hold every one of the roles
  // (no roles: any states). ErrNotFound when none, and for no statuses.
  virtual Result<std::vector<CheckState>> InStatusRoles(
      const std::vector<CheckStatus>& statuses, const Strings& roles) = 0;
  // Replaces the state stored for state.ID's pair, or stores it when there
  // is none. The only way to write a state.
  virtual Error Upsert(const CheckState& state) = 0;
};

// The periods. Count, Create, Delete, Find, Search and Update as above. A
// period is in force when Start <= now <= End by this process's clock.
// The selections of periods in force give ErrNotFound when none matches;
// no types means any type.
class PeriodRepo {
 public:
  virtual ~PeriodRepo() = default;
  virtual Result<int64_t> Count() = 0;
  virtual Error Create(Period& period) = 0;
  virtual Error Delete(const UUID& periodID) = 0;
  virtual Result<Period> Find(const UUID& id) = 0;
  // The periods in force of any of the types.
  virtual Result<std::vector<Period>> FindByType(
      const std::vector<PeriodType>& types) = 0;
  // The untagged periods in force that hold one of the subject's roles or
  // list its ID: those that apply to the subject as a whole.
  virtual Result<std::vector<Period>> FindForSubject(
      const Subject& subject, const std::vector<PeriodType>& types) = 0;
  // The periods in force that carry any of the tags and hold one of the
  // subject's roles, list its ID, or name no roles and no subjects at all.
  // No tags matches nothing.
  virtual Result<std::vector<Period>> FindForSubjectChecks(
      const Subject& subject, const Strings& tags,
      const std::vector<PeriodType>& types) = 0;
  virtual Result<std::vector<Period>> Search(const std::string& name,
                                             const std::string& role,
                                             const std::string& tag) = 0;
  virtual Error Update(const Period& period) = 0;
};

// One unit of database work on one connection, used by one thread at a
// time; contexts on different threads are independent. The repositories it
// hands out belong to it and may be used only until its Close.
class AppContext {
 public:
  // Closes the context if it is still open.
  virtual ~AppContext() = default;
  // Each repository accessor gives the context's one repository of that
  // kind: the same object at every call until Close.
  virtual model::AlertRepo& AlertRepo() = 0;
  // Pings the server on the context's connection; its error when the
  // server does not answer.
  virtual Error CheckConnection() = 0;
  virtual model::CheckRepo& CheckRepo() = 0;
  virtual model::CheckResultRepo& CheckResultRepo() = 0;
  virtual model::CheckStateRepo& CheckStateRepo() = 0;
  // Gives the connection back and drops the repositories. A second call
  // does nothing.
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
  // Ends the connection for new contexts (see above); never an error.
  virtual Error Close() = 0;
  // A new context, once a ping has proved the connection; the ping's error
  // otherwise, and "the connection is closed" after Close. Where every
  // connection is in use by other contexts the ping may be left to the
  // context's first operation.
  virtual Result<std::unique_ptr<AppContext>> Get() = 0;
};

}  // namespace vendrel::model
