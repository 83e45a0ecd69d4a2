// One record of each kind with every field set, at values that try the
// stored form's edges: times before 1970 and near the year 1, numbers past
// 32 bits, empty texts and keys, a zero identifier in a list, enumeration
// values that have no name. The document tests round-trip them and the fuzz
// seeds are written from them.
#pragma once

#include <cstdint>

#include "vendrel/shared/model/records.h"

namespace vendrel::testsupport {

struct FilledRecords {
  model::Subject subject;
  model::Check check;
  model::Alert alert;
  model::CheckResult result;
  model::CheckState state;
  model::Period period;
};

inline FilledRecords Filled() {
  using model::Time;
  // 16 bytes counting up from first.
  const auto seq = [](uint8_t first) {
    UUID id;
    for (size_t i = 0; i < 16; i++) id.bytes[i] = static_cast<uint8_t>(first + i);
    return id;
  };
  const Time before1970 = Time::FromUnixMillis(-1);
  const Time nearYear1 = Time::FromUnixMillis(-62135596799999);
  const Time modified = Time::FromUnixMillis(1700000000123);
  const Time end = Time::FromUnixMillis(1800000000000);

  FilledRecords r;
  r.subject.ID = seq(1);
  r.subject.Name = "host";
  r.subject.Roles = {"a", "", "b"};
  r.subject.Modified = before1970;
  r.subject.LastCheckIn = modified;

  r.check.ID = seq(2);
  r.check.Name = "disk";
  r.check.Type = model::CheckType::Disk;
  r.check.Parameters = {{"warning", "80"}, {"critical", "90"}, {"", ""}};
  r.check.Interval = 2147483648;
  r.check.Roles = {"db"};
  r.check.Tags = {"x", "y"};
  r.check.Modified = nearYear1;

  r.alert.ID = seq(3);
  r.alert.Name = "mail";
  r.alert.Type = model::AlertType::Email;
  r.alert.Parameters = {{"to", "ops@example.com"}, {"subject", "{{.Status}}"}};
  r.alert.ReminderInterval = -2147483649;
  r.alert.Roles = {"web"};
  r.alert.Tags = {"default"};
  r.alert.Modified = modified;

  r.result.SubjectCheckID = {seq(4), seq(5)};
  r.result.ID = seq(6);
  r.result.Time = before1970;
  r.result.Status = model::CheckStatus::Failed;

  r.state.ID = {seq(7), seq(8)};
  r.state.StatusChanged = nearYear1;
  r.state.Updated = modified;
  r.state.Status = model::CheckStatus::Critical;
  r.state.Roles = {"web"};
  r.state.Tags = {"t"};
  r.state.Type = model::CheckType{-5};
  r.state.Owner = seq(9);
  r.state.Reminders = {{"a", before1970}, {"b", Time()}};

  r.period.ID = seq(10);
  r.period.Name = "night";
  r.period.Type = model::PeriodType{7};
  r.period.Modified = modified;
  r.period.Start = before1970;
  r.period.End = end;
  r.period.Parameters = {{"p", "q"}};
  r.period.Roles = {"r"};
  r.period.Subjects = {seq(11), UUID{}, seq(12)};
  return r;
}

}  // namespace vendrel::testsupport
