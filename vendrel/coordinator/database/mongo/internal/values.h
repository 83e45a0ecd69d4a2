// Single values in the stored encoding, for documents and queries alike:
// appending one under a key, and reading one at an iterator.
#pragma once

#include <bson/bson.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vendrel/coordinator/database/mongo/internal/embedded.h"
#include "vendrel/shared/model/records.h"

namespace vendrel::mongo {

// Keys may be dotted paths. False when libbson refuses the element (a NUL
// in the key, or the document would grow too large); the document must
// then be discarded.
//
// The scalars, the pair and the string list are inline: most documents are
// made of them, and a call apiece shows on the smallest records.
inline bool AppendUUID(bson_t* b, std::string_view key, const UUID& id);
inline bool AppendTime(bson_t* b, std::string_view key, model::Time t);
// 32-bit when the value fits, else 64-bit.
inline bool AppendInt(bson_t* b, std::string_view key, int64_t v);
inline bool AppendString(bson_t* b, std::string_view key, std::string_view s);
// {subjectid, checkid}, in that order: the server compares sub-documents
// element by element.
inline bool AppendPair(bson_t* b, std::string_view key,
                       const model::SubjectCheckID& pair);
inline bool AppendStrings(bson_t* b, std::string_view key,
                          const model::Strings& v);
bool AppendUUIDs(bson_t* b, std::string_view key, const std::vector<UUID>& v);
// Arrays of the enumerations' numbers, each by the AppendInt rule.
bool AppendEnums(bson_t* b, std::string_view key,
                 const std::vector<model::CheckType>& v);
bool AppendEnums(bson_t* b, std::string_view key,
                 const std::vector<model::CheckStatus>& v);
bool AppendEnums(bson_t* b, std::string_view key,
                 const std::vector<model::PeriodType>& v);
// Maps as embedded documents, one element per entry in key order. A map key
// holding a NUL byte cannot be stored; callers refuse such maps first.
bool AppendParameters(bson_t* b, std::string_view key,
                      const model::Parameters& m);
bool AppendTimes(bson_t* b, std::string_view key, const model::TimeMap& m);

// Single values at an iterator, as the record readers convert them; an
// element of a type that does not convert gives the zero value. Inline on
// the same grounds as the appenders.
//
// Integers come from int32, int64, bool, and doubles truncated toward zero
// (NaN gives 0, doubles beyond the int64 range give its nearest end).
inline int64_t ReadInt(const bson_iter_t& it);
// Binary subtype 0 or 2, at most 16 bytes; other subtypes give all zeros.
inline UUID ReadUUID(const bson_iter_t& it);
inline model::Time ReadTime(const bson_iter_t& it);
inline std::string ReadString(const bson_iter_t& it);
inline model::SubjectCheckID ReadPair(const bson_iter_t& it);
// Lists and maps leave out the elements that do not convert; in a map the
// last of two equal keys wins.
inline model::Strings ReadStrings(const bson_iter_t& it);
std::vector<UUID> ReadUUIDs(const bson_iter_t& it);
model::Parameters ReadParameters(const bson_iter_t& it);
model::TimeMap ReadTimes(const bson_iter_t& it);

// Implementation details below.

namespace detail {

inline std::string_view Key(const bson_iter_t& it) {
  return {bson_iter_key(&it), bson_iter_key_len(&it)};
}

inline bool IsNull(const bson_iter_t& it) {
  return bson_iter_type(&it) == BSON_TYPE_NULL;
}

// Truncates toward zero. NaN has no integer and gives 0; doubles beyond
// the int64 range saturate, since the cast would be undefined.
inline int64_t Truncate(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775808.0) return INT64_MAX;
  if (d < -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(d);
}

// Each converter reports whether the element converts; null converts to
// the zero value.

inline bool ToInt(const bson_iter_t& it, int64_t* out) {
  switch (bson_iter_type(&it)) {
    case BSON_TYPE_INT32: *out = bson_iter_int32(&it); return true;
    case BSON_TYPE_INT64: *out = bson_iter_int64(&it); return true;
    case BSON_TYPE_DOUBLE: *out = Truncate(bson_iter_double(&it)); return true;
    case BSON_TYPE_BOOL: *out = bson_iter_bool(&it) ? 1 : 0; return true;
    case BSON_TYPE_NULL: *out = 0; return true;
    default: return false;
  }
}

// Any binary converts; only subtypes 0 and 2 carry a UUID. libbson hands
// subtype 2 data without its inner length prefix.
inline bool ToUUID(const bson_iter_t& it, UUID* out) {
  *out = UUID{};
  if (IsNull(it)) return true;
  if (bson_iter_type(&it) != BSON_TYPE_BINARY) return false;
  bson_subtype_t subtype;
  uint32_t len = 0;
  const uint8_t* data = nullptr;
  bson_iter_binary(&it, &subtype, &len, &data);
  if (subtype == BSON_SUBTYPE_BINARY ||
      subtype == BSON_SUBTYPE_BINARY_DEPRECATED) {
    for (uint32_t i = 0; i < len && i < out->bytes.size(); i++) {
      out->bytes[i] = data[i];
    }
  }
  return true;
}

inline bool ToTime(const bson_iter_t& it, model::Time* out) {
  if (IsNull(it)) {
    *out = model::Time();
    return true;
  }
  if (bson_iter_type(&it) != BSON_TYPE_DATE_TIME) return false;
  // The stored zero time, -62135596800000, lands on the zero time.
  *out = model::Time::FromUnixMillis(bson_iter_date_time(&it));
  return true;
}

inline bool ToString(const bson_iter_t& it, std::string* out) {
  if (IsNull(it)) {
    out->clear();
    return true;
  }
  if (bson_iter_type(&it) != BSON_TYPE_UTF8) return false;
  uint32_t len = 0;
  const char* s = bson_iter_utf8(&it, &len);
  out->assign(s, len);
  return true;
}

// Walks the elements of an embedded document or array; false when the
// element is neither.
template <class F>
bool EachChild(const bson_iter_t& it, bson_type_t type, F f) {
  bson_iter_t child;
  if (bson_iter_type(&it) != type || !bson_iter_recurse(&it, &child)) {
    return false;
  }
  while (bson_iter_next(&child)) f(child);
  return true;
}

// The array's elements that convert, in order.
template <class T, class Conv>
std::vector<T> ReadArray(const bson_iter_t& it, Conv conv) {
  std::vector<T> v;
  EachChild(it, BSON_TYPE_ARRAY, [&](const bson_iter_t& e) {
    T x{};
    if (conv(e, &x)) v.push_back(std::move(x));
  });
  return v;
}

}  // namespace detail

inline bool AppendUUID(bson_t* b, std::string_view key, const UUID& id) {
  return detail::Fits(key) &&
         bson_append_binary(b, key.data(), static_cast<int>(key.size()),
                            BSON_SUBTYPE_BINARY, id.bytes.data(),
                            static_cast<uint32_t>(id.bytes.size()));
}

inline bool AppendTime(bson_t* b, std::string_view key, model::Time t) {
  return detail::Fits(key) &&
         bson_append_date_time(b, key.data(), static_cast<int>(key.size()),
                               t.UnixMillis());
}

inline bool AppendInt(bson_t* b, std::string_view key, int64_t v) {
  if (!detail::Fits(key)) return false;
  int len = static_cast<int>(key.size());
  if (v >= INT32_MIN && v <= INT32_MAX) {
    return bson_append_int32(b, key.data(), len, static_cast<int32_t>(v));
  }
  return bson_append_int64(b, key.data(), len, v);
}

inline bool AppendString(bson_t* b, std::string_view key, std::string_view s) {
  // With an explicit length libbson copies the bytes as they are, NULs and
  // all, without checking UTF-8.
  return detail::Fits(key) && detail::Fits(s) &&
         bson_append_utf8(b, key.data(), static_cast<int>(key.size()),
                          s.data(), static_cast<int>(s.size()));
}

inline bool AppendPair(bson_t* b, std::string_view key,
                       const model::SubjectCheckID& pair) {
  return AppendDoc(b, key, [&](bson_t* child) {
    return AppendUUID(child, "subjectid", pair.SubjectID) &&
           AppendUUID(child, "checkid", pair.CheckID);
  });
}

inline bool AppendStrings(bson_t* b, std::string_view key,
                          const model::Strings& v) {
  return AppendArrayOf(b, key, v, [](bson_t* child, std::string_view k,
                                     const std::string& s) {
    return AppendString(child, k, s);
  });
}

inline int64_t ReadInt(const bson_iter_t& it) {
  int64_t v = 0;
  detail::ToInt(it, &v);
  return v;
}

inline UUID ReadUUID(const bson_iter_t& it) {
  UUID id;
  detail::ToUUID(it, &id);
  return id;
}

inline model::Time ReadTime(const bson_iter_t& it) {
  model::Time t;
  detail::ToTime(it, &t);
  return t;
}

inline std::string ReadString(const bson_iter_t& it) {
  std::string s;
  detail::ToString(it, &s);
  return s;
}

inline model::SubjectCheckID ReadPair(const bson_iter_t& it) {
  model::SubjectCheckID pair;
  detail::EachChild(it, BSON_TYPE_DOCUMENT, [&](const bson_iter_t& e) {
    std::string_view k = detail::Key(e);
    if (k == "subjectid") {
      pair.SubjectID = ReadUUID(e);
    } else if (k == "checkid") {
      pair.CheckID = ReadUUID(e);
    }
  });
  return pair;
}

inline model::Strings ReadStrings(const bson_iter_t& it) {
  return detail::ReadArray<std::string>(it, detail::ToString);
}

}  // namespace vendrel::mongo
