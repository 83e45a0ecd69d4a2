// The records that the monitoring system keeps in its database. Plain values:
// a default-constructed record is the zero record. A record stored and read
// back compares equal, except that its times keep whole milliseconds only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vendrel/shared/model/enums.h"
#include "vendrel/shared/model/time.h"
#include "vendrel/shared/utils/uuid.h"

namespace vendrel::model {

using vendrel::UUID;

// Settings by name, such as a check's URL; their meaning is the caller's.
using Parameters = std::map<std::string, std::string>;
// Times by name, such as a check state's reminders.
using TimeMap = std::map<std::string, model::Time>;
// Role and tag lists; an empty list is a value of its own.
using Strings = std::vector<std::string>;

// One check on one subject. Text form: subject "/" check.
struct SubjectCheckID {
  UUID SubjectID;
  UUID CheckID;

  std::string String() const;
  // By subject, then check.
  auto operator<=>(const SubjectCheckID&) const = default;
};

// A monitored machine or service. Its roles select the checks, alerts and
// periods that apply to it.
struct Subject {
  UUID ID;
  std::string Name;
  Strings Roles;
  model::Time Modified;
  model::Time LastCheckIn;

  bool operator==(const Subject&) const = default;
};

// What to check, how often, and on the subjects of which roles.
struct Check {
  UUID ID;
  std::string Name;
  CheckType Type{};
  model::Parameters Parameters;
  int64_t Interval = 0;  // seconds between runs
  Strings Roles;
  Strings Tags;
  model::Time Modified;

  bool operator==(const Check&) const = default;
};

// How to tell people about checks; its roles and tags select which.
struct Alert {
  UUID ID;
  std::string Name;
  AlertType Type{};
  model::Parameters Parameters;
  int64_t ReminderInterval = 0;  // spacing of reminders, in the caller's unit
  Strings Roles;
  Strings Tags;
  model::Time Modified;

  bool operator==(const Alert&) const = default;
};

// One outcome of one check on one subject, kept as history.
struct CheckResult {
  model::SubjectCheckID SubjectCheckID;  // stored first, as "subjectcheckid"
  UUID ID;
  model::Time Time;
  CheckStatus Status{};

  // The text of the embedded pair.
  std::string String() const { return SubjectCheckID.String(); }
  bool operator==(const CheckResult&) const = default;
};

// The current outcome of one check on one subject; ID is the pair. Roles,
// tags and type are kept on the state so that the selections and the
// summaries need no other collection.
struct CheckState {
  model::SubjectCheckID ID;
  model::Time StatusChanged;
  model::Time Updated;
  CheckStatus Status{};
  Strings Roles;
  Strings Tags;
  CheckType Type{};
  UUID Owner;  // all-zero: no coordinator owns the state
  TimeMap Reminders;

  bool operator==(const CheckState&) const = default;
};

// A span of time, such as a maintenance window, for the subjects it names
// or that hold one of its roles.
struct Period {
  UUID ID;
  std::string Name;
  PeriodType Type{};
  model::Time Modified;
  model::Time Start;
  model::Time End;
  model::Parameters Parameters;
  Strings Roles;
  Strings Tags;  // empty: not restricted by tag
  std::vector<UUID> Subjects;

  bool operator==(const Period&) const = default;
};

// How many subjects have each status as their worst current one.
struct StatusSummary {
  int64_t Ok = 0;
  int64_t Warning = 0;
  int64_t Critical = 0;

  bool operator==(const StatusSummary&) const = default;
};

// Check states owned, by coordinator.
using CoordinatorLoad = std::map<UUID, int64_t>;

}  // namespace vendrel::model
