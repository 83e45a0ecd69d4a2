// The enumerations that classify checks, statuses, alerts and periods.
// Each is a signed 64-bit value; unlisted values are legal and read "None".
#pragma once

#include <cstdint>
#include <string>

namespace vendrel::model {

// What a check runs or watches.
enum class CheckType : int64_t {
  Exec = 1,
  HTTP = 2,
  Port = 3,
  AgentDown = 4,
  Memory = 5,
  CPU = 6,
  Disk = 7,
};

// The outcome of a check. A larger value is a worse status among OK,
// Warning and Critical; Failed, the check could not run, ranks below OK.
enum class CheckStatus : int64_t {
  Failed = -1,
  OK = 1,
  Warning = 2,
  Critical = 3,
};

// How an alert reaches people.
enum class AlertType : int64_t {
  Exec = 1,
  Email = 2,
  PagerDuty = 3,
};

// What kind of period, such as a maintenance window. No named values and
// no text form.
enum class PeriodType : int64_t {};

// The value's name as written above ("HTTP", "Warning", "PagerDuty");
// "None" for an unlisted value.
std::string String(CheckType t);
std::string String(CheckStatus s);
std::string String(AlertType t);

}  // namespace vendrel::model
