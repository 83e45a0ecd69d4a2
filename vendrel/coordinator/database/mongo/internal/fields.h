// Each record's stored fields, in stored order: the one list of keys that
// writing, reading and sizing a document all walk.
#pragma once

#include <concepts>
#include <type_traits>

#include "vendrel/shared/model/records.h"

namespace vendrel::mongo {

// R is the record, const when the fields are only read.
template <class R, class Record>
concept RecordOf = std::same_as<std::remove_const_t<R>, Record>;

// Fields(v, r) calls v(key, field) for each stored field of r, in the order
// the document holds them. Every field is a member of r, so v sees it const
// when r is.

template <class V, RecordOf<model::Subject> R>
void Fields(V& v, R& s) {
  v("_id", s.ID);
  v("name", s.Name);
  v("roles", s.Roles);
  v("modified", s.Modified);
  v("lastcheckin", s.LastCheckIn);
}

template <class V, RecordOf<model::Check> R>
void Fields(V& v, R& c) {
  v("_id", c.ID);
  v("name", c.Name);
  v("type", c.Type);
  v("parameters", c.Parameters);
  v("interval", c.Interval);
  v("roles", c.Roles);
  v("tags", c.Tags);
  v("modified", c.Modified);
}

template <class V, RecordOf<model::Alert> R>
void Fields(V& v, R& a) {
  v("_id", a.ID);
  v("name", a.Name);
  v("type", a.Type);
  v("parameters", a.Parameters);
  v("reminderinterval", a.ReminderInterval);
  v("roles", a.Roles);
  v("tags", a.Tags);
  v("modified", a.Modified);
}

template <class V, RecordOf<model::CheckResult> R>
void Fields(V& v, R& r) {
  v("subjectcheckid", r.SubjectCheckID);
  v("_id", r.ID);
  v("time", r.Time);
  v("status", r.Status);
}

template <class V, RecordOf<model::CheckState> R>
void Fields(V& v, R& s) {
  v("_id", s.ID);
  v("statuschanged", s.StatusChanged);
  v("updated", s.Updated);
  v("status", s.Status);
  v("roles", s.Roles);
  v("tags", s.Tags);
  v("type", s.Type);
  v("owner", s.Owner);
  v("reminders", s.Reminders);
}

template <class V, RecordOf<model::Period> R>
void Fields(V& v, R& p) {
  v("_id", p.ID);
  v("name", p.Name);
  v("type", p.Type);
  v("modified", p.Modified);
  v("start", p.Start);
  v("end", p.End);
  v("parameters", p.Parameters);
  v("roles", p.Roles);
  v("tags", p.Tags);
  v("subjects", p.Subjects);
}

}  // namespace vendrel::mongo
