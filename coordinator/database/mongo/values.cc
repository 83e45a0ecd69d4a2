// Appending and reading single values in the stored encoding.
#include "vendrel/coordinator/database/mongo/values.h"

#include <cmath>
#include <utility>

#include "vendrel/coordinator/database/mongo/query.h"

namespace vendrel::mongo {

namespace {

// Each map key becomes a BSON key, in the map's iteration order. The first refused entry ends the
// loop, and AppendDoc still closes the child before passing the false on.
template <class Map, class F>
bool AppendMap(bson_t* b, std::string_view key, const Map& m, F append) {
  return AppendDoc(b, key, [&](bson_t* child) {
    for (const auto& [k, v] : m) {
      if (!append(child, k, v)) return false;
    }
    return true;
  });
}

// Widens each value to int64_t so that AppendInt picks the stored width, element by element.
template <class E>
bool AppendEnumArray(bson_t* b, std::string_view key, const std::vector<E>& v) {
  return AppendArrayOf(b, key, v, [](bson_t* child, std::string_view k, E e) {
    return AppendInt(child, k, static_cast<int64_t>(e));
  });
}

// Reading. Each converter reports whether the element converts; null
// converts to the zero value. Lists leave out elements that do not convert.

std::string_view Key(const bson_iter_t& it) {
  // The view points into the document's own buffer, so a key that must outlive the document has to
  // be copied, as ReadMap does.
  return {bson_iter_key(&it), bson_iter_key_len(&it)};
}

bool IsNull(const bson_iter_t& it) {
  return bson_iter_type(&it) == BSON_TYPE_NULL;
}

// Truncates toward zero. NaN has no integer and gives 0; doubles beyond
// the int64 range saturate, since the cast would be undefined.
int64_t Truncate(double d) {
  // Tested first because NaN fails both range comparisons and would reach the cast.
  if (std::isnan(d)) return 0;
  // This bound is 2^63, one above INT64_MAX, which a double cannot hold exactly, hence >=. The
  // lower bound -2^63 is itself a valid int64_t, hence the strict < below. In between, -2.7 gives
  // -2.
  if (d >= 9223372036854775808.0) return INT64_MAX;
  if (d < -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(d);
}

// On false *out is left untouched, so the caller must have initialized it.
bool ToInt(const bson_iter_t& it, int64_t* out) {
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
bool ToUUID(const bson_iter_t& it, UUID* out) {
  *out = UUID{};
  if (IsNull(it)) return true;
  if (bson_iter_type(&it) != BSON_TYPE_BINARY) return false;
  bson_subtype_t subtype;
  uint32_t len = 0;
  const uint8_t* data = nullptr;
  bson_iter_binary(&it, &subtype, &len, &data);
  // Other subtypes still return true with the zero value, so a list keeps an entry for them
  // instead of dropping it.
  if (subtype == BSON_SUBTYPE_BINARY ||
      subtype == BSON_SUBTYPE_BINARY_DEPRECATED) {
    // Bounded by both lengths: a 4-byte payload fills bytes 0 to 3 and leaves the rest zero, while
    // bytes past the end of the UUID are ignored.
    for (uint32_t i = 0; i < len && i < out->bytes.size(); i++) {
      out->bytes[i] = data[i];
    }
  }
  return true;
}

bool ToTime(const bson_iter_t& it, model::Time* out) {
  if (IsNull(it)) {
    *out = model::Time();
    return true;
  }
  if (bson_iter_type(&it) != BSON_TYPE_DATE_TIME) return false;
  // The stored zero time, -62135596800000, lands on the zero time.
  *out = model::Time::FromUnixMillis(bson_iter_date_time(&it));
  return true;
}

bool ToString(const bson_iter_t& it, std::string* out) {
  if (IsNull(it)) {
    out->clear();
    return true;
  }
  if (bson_iter_type(&it) != BSON_TYPE_UTF8) return false;
  uint32_t len = 0;
  const char* s = bson_iter_utf8(&it, &len);
  // Copies by length, so a string holding NUL bytes is kept whole.
  out->assign(s, len);
  return true;
}

// Walks the elements of an embedded document or array; false when the
// element is neither.
template <class F>
bool EachChild(const bson_iter_t& it, bson_type_t type, F f) {
  // Recursing into a separate iterator leaves the caller's position unchanged. An empty container
  // returns true without calling f.
  bson_iter_t child;
  if (bson_iter_type(&it) != type || !bson_iter_recurse(&it, &child)) {
    return false;
  }
  while (bson_iter_next(&child)) f(child);
  return true;
}

// A value that is not an array gives an empty vector. With ToString, ["a", 5, null] becomes ["a",
// ""]: the number is dropped and null stays as an empty string, so positions can shift.
template <class T, class Conv>
std::vector<T> ReadArray(const bson_iter_t& it, Conv conv) {
  std::vector<T> v;
  EachChild(it, BSON_TYPE_ARRAY, [&](const bson_iter_t& e) {
    T x{};
    if (conv(e, &x)) v.push_back(std::move(x));
  });
  return v;
}

template <class Map, class Conv>
Map ReadMap(const bson_iter_t& it, Conv conv) {
  Map m;
  EachChild(it, BSON_TYPE_DOCUMENT, [&](const bson_iter_t& e) {
    typename Map::mapped_type x{};
    // When a key occurs twice, the last value that converts wins.
    if (conv(e, &x)) m.insert_or_assign(std::string(Key(e)), std::move(x));
  });
  return m;
}

}  // namespace

bool AppendPair(bson_t* b, std::string_view key,
                const model::SubjectCheckID& pair) {
  // subjectid before checkid: the server compares sub-documents in order.
  return AppendDoc(b, key, [&](bson_t* child) {
    return AppendUUID(child, "subjectid", pair.SubjectID) &&
           AppendUUID(child, "checkid", pair.CheckID);
  });
}



// An empty list is written as an empty array, not left out, which queries for an empty list rely
// on.
bool AppendStrings(bson_t* b, std::string_view key, const model::Strings& v) {
  return AppendArrayOf(b, key, v, [](bson_t* child, std::string_view k,
                                     const std::string& s) {
    return AppendString(child, k, s);
  });
}

bool AppendUUIDs(bson_t* b, std::string_view key, const std::vector<UUID>& v) {
  return AppendArrayOf(b, key, v, AppendUUID);
}

// AppendList in query.h picks among these overloads by element type, so another enumeration used
// in queries needs its own overload here.
bool AppendEnums(bson_t* b, std::string_view key,
                 const std::vector<model::CheckType>& v) {
  return AppendEnumArray(b, key, v);
}

bool AppendEnums(bson_t* b, std::string_view key,
                 const std::vector<model::CheckStatus>& v) {
  return AppendEnumArray(b, key, v);
}

bool AppendEnums(bson_t* b, std::string_view key,
                 const std::vector<model::PeriodType>& v) {
  return AppendEnumArray(b, key, v);
}

bool AppendParameters(bson_t* b, std::string_view key,
                      const model::Parameters& m) {
  return AppendMap(b, key, m, AppendString);
}

bool AppendTimes(bson_t* b, std::string_view key, const model::TimeMap& m) {
  return AppendMap(b, key, m, AppendTime);
}

// The result of ToInt can be ignored because v starts at 0 and stays so when the type does not
// convert.
int64_t ReadInt(const bson_iter_t& it) {
  int64_t v = 0;
  ToInt(it, &v);
  return v;
}

UUID ReadUUID(const bson_iter_t& it) {
  UUID id;
  ToUUID(it, &id);
  return id;
}

model::Time ReadTime(const bson_iter_t& it) {
  model::Time t;
  ToTime(it, &t);
  return t;
}

std::string ReadString(const bson_iter_t& it) {
  std::string s;
  ToString(it, &s);
  return s;
}

// Fields are matched by name, so their order does not matter here, unlike when writing. A missing
// field, or an element that is not a document, leaves the default value in place.
model::SubjectCheckID ReadPair(const bson_iter_t& it) {
  model::SubjectCheckID pair;
  EachChild(it, BSON_TYPE_DOCUMENT, [&](const bson_iter_t& e) {
    std::string_view k = Key(e);
    if (k == "subjectid") {
      pair.SubjectID = ReadUUID(e);
    } else if (k == "checkid") {
      pair.CheckID = ReadUUID(e);
    }
  });
  return pair;
}

model::Strings ReadStrings(const bson_iter_t& it) {
  return ReadArray<std::string>(it, ToString);
}

std::vector<UUID> ReadUUIDs(const bson_iter_t& it) {
  return ReadArray<UUID>(it, ToUUID);
}

model::Parameters ReadParameters(const bson_iter_t& it) {
  return ReadMap<model::Parameters>(it, ToString);
}

// A null value keeps its key with the zero time, while a value that is neither null nor a date
// drops the key.
model::TimeMap ReadTimes(const bson_iter_t& it) {
  return ReadMap<model::TimeMap>(it, ToTime);
}

}  // namespace vendrel::mongo
