// The baseline of the benchmarks: each record's document written and read
// with plain libbson calls in field order, as one would write them by hand
// for these documents. Writing gives the same bytes as ToDocument; reading
// takes each field only in its expected type.
#pragma once

#include <bson/bson.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "vendrel/shared/model/records.h"

namespace vendrel::bench {

using namespace vendrel::model;

// The key length of -1 has libbson measure the key itself, so key must end in a zero byte. The
// value is the 16 raw bytes under the generic binary subtype, the one subtype GetID accepts back.
inline void PutID(bson_t* b, const char* key, const UUID& id) {
  bson_append_binary(b, key, -1, BSON_SUBTYPE_BINARY, id.bytes.data(), 16);
}

// Picks the narrowest BSON integer that holds v, both limits included: 2147483647 is stored as an
// int32, 2147483648 as an int64. The width therefore depends on the value and not on the field,
// which is why GetInt has to accept both.
inline void PutInt(bson_t* b, const char* key, int64_t v) {
  if (v >= INT32_MIN && v <= INT32_MAX) {
    bson_append_int32(b, key, -1, static_cast<int32_t>(v));
  } else {
    bson_append_int64(b, key, -1, v);
  }
}

inline void PutTime(bson_t* b, const char* key, Time t) {
  bson_append_date_time(b, key, -1, t.UnixMillis());
}

// Passing the size explicitly, not -1, keeps a zero byte inside s from cutting the value short.
inline void PutString(bson_t* b, const char* key, const std::string& s) {
  bson_append_utf8(b, key, -1, s.data(), static_cast<int>(s.size()));
}

// An empty v still writes the field, as an empty array. Between begin and end the child is built
// inside b's own buffer, so nothing may be appended to b itself until the array is closed.
inline void PutStrings(bson_t* b, const char* key, const Strings& v) {
  bson_t child;
  bson_append_array_begin(b, key, -1, &child);
  for (uint32_t i = 0; i < v.size(); i++) {
    char buf[16];
    const char* k;
    // BSON arrays are documents keyed "0", "1", "2" and so on. For small indexes libbson points k
    // at a constant string and leaves buf untouched, so k must be used and never buf; 16 bytes
    // hold the ten digits of the largest uint32_t and its zero byte.
    size_t n = bson_uint32_to_string(i, &k, buf, sizeof buf);
    bson_append_utf8(&child, k, static_cast<int>(n), v[i].data(),
                     static_cast<int>(v[i].size()));
  }
  bson_append_array_end(b, &child);
}

// Entries go out in the order m iterates, and that order is part of the resulting bytes. Keys
// carry their length too, so they are not measured again.
inline void PutParameters(bson_t* b, const char* key, const Parameters& m) {
  bson_t child;
  bson_append_document_begin(b, key, -1, &child);
  for (const auto& [k, v] : m) {
    bson_append_utf8(&child, k.data(), static_cast<int>(k.size()), v.data(),
                     static_cast<int>(v.size()));
  }
  bson_append_document_end(b, &child);
}

// The order of the two halves matters: MongoDB compares embedded documents field by field in
// order, so a pair used as a filter on _id matches a stored one only if both were written
// subjectid first.
inline void PutPair(bson_t* b, const char* key, const SubjectCheckID& pair) {
  bson_t child;
  bson_append_document_begin(b, key, -1, &child);
  PutID(&child, "subjectid", pair.SubjectID);
  PutID(&child, "checkid", pair.CheckID);
  bson_append_document_end(b, &child);
}

// Like the other Write overloads, this only appends: b must come in empty, or the fields of two
// records end up in one document. The order of the calls is the order of the fields in the bytes,
// so moving a line changes the output.
inline void Write(bson_t* b, const Subject& s) {
  PutID(b, "_id", s.ID);
  PutString(b, "name", s.Name);
  PutStrings(b, "roles", s.Roles);
  PutTime(b, "modified", s.Modified);
  PutTime(b, "lastcheckin", s.LastCheckIn);
}

inline void Write(bson_t* b, const Check& c) {
  PutID(b, "_id", c.ID);
  PutString(b, "name", c.Name);
  // The enum goes through PutInt by its number, so a small value takes an int32.
  PutInt(b, "type", static_cast<int64_t>(c.Type));
  PutParameters(b, "parameters", c.Parameters);
  PutInt(b, "interval", c.Interval);
  PutStrings(b, "roles", c.Roles);
  PutStrings(b, "tags", c.Tags);
  PutTime(b, "modified", c.Modified);
}

inline void Write(bson_t* b, const Alert& a) {
  PutID(b, "_id", a.ID);
  PutString(b, "name", a.Name);
  PutInt(b, "type", static_cast<int64_t>(a.Type));
  PutParameters(b, "parameters", a.Parameters);
  PutInt(b, "reminderinterval", a.ReminderInterval);
  PutStrings(b, "roles", a.Roles);
  PutStrings(b, "tags", a.Tags);
  PutTime(b, "modified", a.Modified);
}

// Here the pair comes before _id, unlike in the other records, where _id leads.
inline void Write(bson_t* b, const CheckResult& r) {
  PutPair(b, "subjectcheckid", r.SubjectCheckID);
  PutID(b, "_id", r.ID);
  PutTime(b, "time", r.Time);
  PutInt(b, "status", static_cast<int64_t>(r.Status));
}

inline void Write(bson_t* b, const CheckState& s) {
  // The identifier of a check state is the pair itself, so _id is an embedded document and not a
  // binary value.
  PutPair(b, "_id", s.ID);
  PutTime(b, "statuschanged", s.StatusChanged);
  PutTime(b, "updated", s.Updated);
  PutInt(b, "status", static_cast<int64_t>(s.Status));
  PutStrings(b, "roles", s.Roles);
  PutStrings(b, "tags", s.Tags);
  PutInt(b, "type", static_cast<int64_t>(s.Type));
  PutID(b, "owner", s.Owner);
  bson_t child;
  bson_append_document_begin(b, "reminders", -1, &child);
  // Each reminder becomes one date field named by its map key. With no reminders the field is
  // still written, as an empty document.
  for (const auto& [k, t] : s.Reminders) {
    bson_append_date_time(&child, k.data(), static_cast<int>(k.size()),
                          t.UnixMillis());
  }
  bson_append_document_end(b, &child);
}

inline void Write(bson_t* b, const Period& p) {
  PutID(b, "_id", p.ID);
  PutString(b, "name", p.Name);
  PutInt(b, "type", static_cast<int64_t>(p.Type));
  PutTime(b, "modified", p.Modified);
  PutTime(b, "start", p.Start);
  PutTime(b, "end", p.End);
  PutParameters(b, "parameters", p.Parameters);
  PutStrings(b, "roles", p.Roles);
  PutStrings(b, "tags", p.Tags);
  bson_t child;
  bson_append_array_begin(b, "subjects", -1, &child);
  // Same scheme as PutStrings, with 16-byte binary elements in place of strings.
  for (uint32_t i = 0; i < p.Subjects.size(); i++) {
    char buf[16];
    const char* k;
    size_t n = bson_uint32_to_string(i, &k, buf, sizeof buf);
    bson_append_binary(&child, k, static_cast<int>(n), BSON_SUBTYPE_BINARY,
                       p.Subjects[i].bytes.data(), 16);
  }
  bson_append_array_end(b, &child);
}

// Readers: each field by its expected type; anything else is skipped.

inline bool Is(const bson_iter_t* it, const char* key) {
  return std::strcmp(bson_iter_key(it), key) == 0;
}

// On another type, subtype or length, out keeps what it held; after the reset in Read that is the
// default of the field.
inline void GetID(const bson_iter_t* it, UUID* out) {
  if (!BSON_ITER_HOLDS_BINARY(it)) return;
  bson_subtype_t subtype;
  uint32_t len;
  const uint8_t* data;
  bson_iter_binary(it, &subtype, &len, &data);
  // The length has to be checked before the copy, which always takes 16 bytes. data points into
  // the document's buffer, so the bytes are copied out to outlive it.
  if (subtype == BSON_SUBTYPE_BINARY && len == 16) {
    std::memcpy(out->bytes.data(), data, 16);
  }
}

inline void GetString(const bson_iter_t* it, std::string* out) {
  if (!BSON_ITER_HOLDS_UTF8(it)) return;
  uint32_t len;
  const char* s = bson_iter_utf8(it, &len);
  // Assigning by length keeps embedded zero bytes and reuses the storage out already has when it
  // is large enough.
  out->assign(s, len);
}

inline void GetTime(const bson_iter_t* it, Time* out) {
  if (BSON_ITER_HOLDS_DATE_TIME(it)) {
    *out = Time::FromUnixMillis(bson_iter_date_time(it));
  }
}

// Unlike the other getters this one returns a value, so a field of another type, a double for
// example, sets the target to 0 and does not leave it alone.
inline int64_t GetInt(const bson_iter_t* it) {
  if (BSON_ITER_HOLDS_INT32(it)) return bson_iter_int32(it);
  if (BSON_ITER_HOLDS_INT64(it)) return bson_iter_int64(it);
  return 0;
}

// Appends to out without clearing it, relying on Read having reset the record. Elements that are
// not strings are dropped and the rest close up: ["a", 5, "b"] gives "a", "b".
inline void GetStrings(const bson_iter_t* it, Strings* out) {
  bson_iter_t child;
  if (!BSON_ITER_HOLDS_ARRAY(it) || !bson_iter_recurse(it, &child)) return;
  while (bson_iter_next(&child)) {
    if (!BSON_ITER_HOLDS_UTF8(&child)) continue;
    uint32_t len;
    const char* s = bson_iter_utf8(&child, &len);
    out->emplace_back(s, len);
  }
}

// Values that are not strings are skipped along with their keys. If a key occurs twice, the later
// value replaces the earlier one.
inline void GetParameters(const bson_iter_t* it, Parameters* out) {
  bson_iter_t child;
  if (!BSON_ITER_HOLDS_DOCUMENT(it) || !bson_iter_recurse(it, &child)) return;
  while (bson_iter_next(&child)) {
    if (!BSON_ITER_HOLDS_UTF8(&child)) continue;
    uint32_t len;
    const char* s = bson_iter_utf8(&child, &len);
    (*out)[std::string(bson_iter_key(&child), bson_iter_key_len(&child))]
        .assign(s, len);
  }
}

// The halves are found by name, so they may come in either order, and one that is missing or
// malformed leaves its side of the pair as it was.
inline void GetPair(const bson_iter_t* it, SubjectCheckID* out) {
  bson_iter_t child;
  if (!BSON_ITER_HOLDS_DOCUMENT(it) || !bson_iter_recurse(it, &child)) return;
  while (bson_iter_next(&child)) {
    if (Is(&child, "subjectid")) {
      GetID(&child, &out->SubjectID);
    } else if (Is(&child, "checkid")) {
      GetID(&child, &out->CheckID);
    }
  }
}

// All Read overloads work alike: out is reset first so that nothing survives from an earlier
// record, then one pass over the document hands each known key to its getter. Fields may come in
// any order, unknown ones are ignored, and missing ones keep their defaults.
inline void Read(const bson_t* doc, Subject* out) {
  *out = Subject();
  bson_iter_t it;
  // If the iterator can't be set up, the caller gets the default record and no other signal.
  if (!bson_iter_init(&it, doc)) return;
  // The tests follow the order Write uses, and a key is compared until one matches: a Subject as
  // written costs 1+2+3+4+5 = 15 comparisons.
  while (bson_iter_next(&it)) {
    if (Is(&it, "_id")) {
      GetID(&it, &out->ID);
    } else if (Is(&it, "name")) {
      GetString(&it, &out->Name);
    } else if (Is(&it, "roles")) {
      GetStrings(&it, &out->Roles);
    } else if (Is(&it, "modified")) {
      GetTime(&it, &out->Modified);
    } else if (Is(&it, "lastcheckin")) {
      GetTime(&it, &out->LastCheckIn);
    }
  }
}

inline void Read(const bson_t* doc, Check* out) {
  *out = Check();
  bson_iter_t it;
  if (!bson_iter_init(&it, doc)) return;
  while (bson_iter_next(&it)) {
    if (Is(&it, "_id")) {
      GetID(&it, &out->ID);
    } else if (Is(&it, "name")) {
      GetString(&it, &out->Name);
    } else if (Is(&it, "type")) {
      // GetInt takes either width, so the cast works on the number however it was stored.
      out->Type = static_cast<CheckType>(GetInt(&it));
    } else if (Is(&it, "parameters")) {
      GetParameters(&it, &out->Parameters);
    } else if (Is(&it, "interval")) {
      out->Interval = GetInt(&it);
    } else if (Is(&it, "roles")) {
      GetStrings(&it, &out->Roles);
    } else if (Is(&it, "tags")) {
      GetStrings(&it, &out->Tags);
    } else if (Is(&it, "modified")) {
      GetTime(&it, &out->Modified);
    }
  }
}

inline void Read(const bson_t* doc, Alert* out) {
  *out = Alert();
  bson_iter_t it;
  if (!bson_iter_init(&it, doc)) return;
  while (bson_iter_next(&it)) {
    if (Is(&it, "_id")) {
      GetID(&it, &out->ID);
    } else if (Is(&it, "name")) {
      GetString(&it, &out->Name);
    } else if (Is(&it, "type")) {
      out->Type = static_cast<AlertType>(GetInt(&it));
    } else if (Is(&it, "parameters")) {
      GetParameters(&it, &out->Parameters);
    } else if (Is(&it, "reminderinterval")) {
      out->ReminderInterval = GetInt(&it);
    } else if (Is(&it, "roles")) {
      GetStrings(&it, &out->Roles);
    } else if (Is(&it, "tags")) {
      GetStrings(&it, &out->Tags);
    } else if (Is(&it, "modified")) {
      GetTime(&it, &out->Modified);
    }
  }
}

inline void Read(const bson_t* doc, CheckResult* out) {
  *out = CheckResult();
  bson_iter_t it;
  if (!bson_iter_init(&it, doc)) return;
  while (bson_iter_next(&it)) {
    // The pair is tested first because Write puts it first.
    if (Is(&it, "subjectcheckid")) {
      GetPair(&it, &out->SubjectCheckID);
    } else if (Is(&it, "_id")) {
      GetID(&it, &out->ID);
    } else if (Is(&it, "time")) {
      GetTime(&it, &out->Time);
    } else if (Is(&it, "status")) {
      out->Status = static_cast<CheckStatus>(GetInt(&it));
    }
  }
}

inline void Read(const bson_t* doc, CheckState* out) {
  *out = CheckState();
  bson_iter_t it;
  if (!bson_iter_init(&it, doc)) return;
  while (bson_iter_next(&it)) {
    if (Is(&it, "_id")) {
      // _id holds the embedded pair here, so it needs GetPair; GetID would skip it as not binary.
      GetPair(&it, &out->ID);
    } else if (Is(&it, "statuschanged")) {
      GetTime(&it, &out->StatusChanged);
    } else if (Is(&it, "updated")) {
      GetTime(&it, &out->Updated);
    } else if (Is(&it, "status")) {
      out->Status = static_cast<CheckStatus>(GetInt(&it));
    } else if (Is(&it, "roles")) {
      GetStrings(&it, &out->Roles);
    } else if (Is(&it, "tags")) {
      GetStrings(&it, &out->Tags);
    } else if (Is(&it, "type")) {
      out->Type = static_cast<CheckType>(GetInt(&it));
    } else if (Is(&it, "owner")) {
      GetID(&it, &out->Owner);
    } else if (Is(&it, "reminders")) {
      bson_iter_t child;
      // This continue belongs to the outer loop: a reminders field that is not a document is
      // passed over and reading goes on with the next field.
      if (!BSON_ITER_HOLDS_DOCUMENT(&it) || !bson_iter_recurse(&it, &child)) {
        continue;
      }
      while (bson_iter_next(&child)) {
        // This one belongs to the inner loop and drops a single reminder whose value is not a
        // date, keeping the others.
        if (!BSON_ITER_HOLDS_DATE_TIME(&child)) continue;
        out->Reminders[std::string(bson_iter_key(&child),
                                   bson_iter_key_len(&child))] =
            Time::FromUnixMillis(bson_iter_date_time(&child));
      }
    }
  }
}

inline void Read(const bson_t* doc, Period* out) {
  *out = Period();
  bson_iter_t it;
  if (!bson_iter_init(&it, doc)) return;
  while (bson_iter_next(&it)) {
    if (Is(&it, "_id")) {
      GetID(&it, &out->ID);
    } else if (Is(&it, "name")) {
      GetString(&it, &out->Name);
    } else if (Is(&it, "type")) {
      out->Type = static_cast<PeriodType>(GetInt(&it));
    } else if (Is(&it, "modified")) {
      GetTime(&it, &out->Modified);
    } else if (Is(&it, "start")) {
      GetTime(&it, &out->Start);
    } else if (Is(&it, "end")) {
      GetTime(&it, &out->End);
    } else if (Is(&it, "parameters")) {
      GetParameters(&it, &out->Parameters);
    } else if (Is(&it, "roles")) {
      GetStrings(&it, &out->Roles);
    } else if (Is(&it, "tags")) {
      GetStrings(&it, &out->Tags);
    } else if (Is(&it, "subjects")) {
      bson_iter_t child;
      // Anything but an array leaves Subjects empty, and the outer loop moves on to the next
      // field.
      if (!BSON_ITER_HOLDS_ARRAY(&it) || !bson_iter_recurse(&it, &child)) {
        continue;
      }
      while (bson_iter_next(&child)) {
        UUID id;
        if (!BSON_ITER_HOLDS_BINARY(&child)) continue;
        GetID(&child, &id);
        out->Subjects.push_back(id);
      }
    }
  }
}

}  // namespace vendrel::bench
