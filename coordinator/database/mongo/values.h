// Single values in the stored encoding, for documents and queries alike:
// appending one under a key, and reading one at an iterator.
#pragma once

#include <bson/bson.h>

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vendrel/shared/model/records.h"

namespace vendrel::mongo {

// Keys may be dotted paths. False when libbson refuses the element (a NUL
// in the key, or the document would grow too large); the document must
// then be discarded.
//
// The scalars are inline: a document is mostly scalars, written one call
// each.
inline bool AppendUUID(bson_t* b, std::string_view key, const UUID& id);
inline bool AppendTime(bson_t* b, std::string_view key, model::Time t);
// 32-bit when the value fits, else 64-bit.
inline bool AppendInt(bson_t* b, std::string_view key, int64_t v);
inline bool AppendString(bson_t* b, std::string_view key, std::string_view s);
bool AppendPair(bson_t* b, std::string_view key,
                const model::SubjectCheckID& pair);
bool AppendStrings(bson_t* b, std::string_view key, const model::Strings& v);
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
// element of a type that does not convert gives the zero value.
//
// Integers come from int32, int64, bool, and doubles truncated toward zero
// (NaN gives 0, doubles beyond the int64 range give its nearest end).
int64_t ReadInt(const bson_iter_t& it);
// Binary subtype 0 or 2, at most 16 bytes; other subtypes give all zeros.
UUID ReadUUID(const bson_iter_t& it);
model::Time ReadTime(const bson_iter_t& it);
std::string ReadString(const bson_iter_t& it);
model::SubjectCheckID ReadPair(const bson_iter_t& it);
// Lists and maps leave out the elements that do not convert; in a map the
// last of two equal keys wins.
model::Strings ReadStrings(const bson_iter_t& it);
std::vector<UUID> ReadUUIDs(const bson_iter_t& it);
model::Parameters ReadParameters(const bson_iter_t& it);
model::TimeMap ReadTimes(const bson_iter_t& it);

namespace detail {

// libbson takes lengths as int.
inline bool Fits(std::string_view s) { return s.size() < INT_MAX; }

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

}  // namespace vendrel::mongo
