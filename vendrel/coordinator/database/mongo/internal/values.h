// The stored encoding of each value type, one codec per type, for documents
// and queries alike; then the codecs by name, as queries and rows use them.
#pragma once

#include <bson/bson.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vendrel/coordinator/database/mongo/internal/embedded.h"
#include "vendrel/shared/model/records.h"

namespace vendrel::mongo {

// Codec<T> holds the one encoding of T:
//
//   static bool Append(bson_t* b, std::string_view key, const T& v);
//     Appends v under key, which may be a dotted path. False when libbson
//     refuses the element (a NUL in the key, or the document would grow too
//     large); the document must then be discarded.
//   static bool Read(const bson_iter_t& it, T* out);
//     Sets *out to the element at it, or to the zero value when the element
//     does not convert, and says whether it converted. Null converts to the
//     zero value.
//   static size_t Bytes(const T& v);
//     The bytes v takes after its element's type and key, at most (an
//     integer may take 4 of its 8). It sizes the document up front, so it
//     may overstate, never understate by much.
//
// A record field of a type with no codec does not compile. Everything here
// is inline: most documents are made of these values, and a call apiece
// shows on the smallest records.
template <class T>
struct Codec;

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

// The type bytes and keys "0", "1", ... of an array of n elements.
inline size_t ArrayKeyBytes(size_t n) {
  size_t bytes = 3 * n;  // type, first digit, terminator
  for (size_t from = 10; from < n; from *= 10) bytes += n - from;  // more digits
  return bytes;
}

}  // namespace detail

// Integers: 32-bit when the value fits, else 64-bit. Read from int32,
// int64, bool, and doubles truncated toward zero (NaN gives 0, doubles
// beyond the int64 range give its nearest end).
template <>
struct Codec<int64_t> {
  static bool Append(bson_t* b, std::string_view key, int64_t v) {
    if (!detail::Fits(key)) return false;
    int len = static_cast<int>(key.size());
    if (v >= INT32_MIN && v <= INT32_MAX) {
      return bson_append_int32(b, key.data(), len, static_cast<int32_t>(v));
    }
    return bson_append_int64(b, key.data(), len, v);
  }
  static bool Read(const bson_iter_t& it, int64_t* out) {
    switch (bson_iter_type(&it)) {
      case BSON_TYPE_INT32: *out = bson_iter_int32(&it); return true;
      case BSON_TYPE_INT64: *out = bson_iter_int64(&it); return true;
      case BSON_TYPE_DOUBLE: *out = detail::Truncate(bson_iter_double(&it)); return true;
      case BSON_TYPE_BOOL: *out = bson_iter_bool(&it) ? 1 : 0; return true;
      case BSON_TYPE_NULL: *out = 0; return true;
      default: *out = 0; return false;
    }
  }
  static size_t Bytes(int64_t) { return 8; }
};

// Enumerations: their numbers, as integers.
template <class E>
  requires std::is_enum_v<E>
struct Codec<E> {
  static bool Append(bson_t* b, std::string_view key, E v) {
    return Codec<int64_t>::Append(b, key, static_cast<int64_t>(v));
  }
  static bool Read(const bson_iter_t& it, E* out) {
    int64_t v = 0;
    bool ok = Codec<int64_t>::Read(it, &v);
    *out = static_cast<E>(v);
    return ok;
  }
  static size_t Bytes(E) { return 8; }
};

// UUIDs: binary subtype 0, 16 bytes. Any binary converts; only subtypes 0
// and 2 carry a UUID, others give all zeros, and at most 16 bytes are
// taken. libbson hands subtype 2 data without its inner length prefix.
template <>
struct Codec<UUID> {
  static bool Append(bson_t* b, std::string_view key, const UUID& id) {
    return detail::Fits(key) &&
           bson_append_binary(b, key.data(), static_cast<int>(key.size()),
                              BSON_SUBTYPE_BINARY, id.bytes.data(),
                              static_cast<uint32_t>(id.bytes.size()));
  }
  static bool Read(const bson_iter_t& it, UUID* out) {
    *out = UUID{};
    if (detail::IsNull(it)) return true;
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
  // Length, subtype, data.
  static size_t Bytes(const UUID&) { return 4 + 1 + 16; }
};

// Times: a BSON date, whole milliseconds.
template <>
struct Codec<model::Time> {
  static bool Append(bson_t* b, std::string_view key, model::Time t) {
    return detail::Fits(key) &&
           bson_append_date_time(b, key.data(), static_cast<int>(key.size()),
                                 t.UnixMillis());
  }
  static bool Read(const bson_iter_t& it, model::Time* out) {
    *out = model::Time();
    if (detail::IsNull(it)) return true;
    if (bson_iter_type(&it) != BSON_TYPE_DATE_TIME) return false;
    // The stored zero time, -62135596800000, lands on the zero time.
    *out = model::Time::FromUnixMillis(bson_iter_date_time(&it));
    return true;
  }
  static size_t Bytes(model::Time) { return 8; }
};

// Strings: UTF-8 elements, the bytes as they are.
template <>
struct Codec<std::string> {
  static bool Append(bson_t* b, std::string_view key, std::string_view s) {
    // With an explicit length libbson copies the bytes as they are, NULs
    // and all, without checking UTF-8.
    return detail::Fits(key) && detail::Fits(s) &&
           bson_append_utf8(b, key.data(), static_cast<int>(key.size()),
                            s.data(), static_cast<int>(s.size()));
  }
  static bool Read(const bson_iter_t& it, std::string* out) {
    out->clear();
    if (detail::IsNull(it)) return true;
    if (bson_iter_type(&it) != BSON_TYPE_UTF8) return false;
    uint32_t len = 0;
    const char* s = bson_iter_utf8(&it, &len);
    out->assign(s, len);
    return true;
  }
  // Length, bytes, terminator.
  static size_t Bytes(const std::string& s) { return 4 + s.size() + 1; }
};

// The subject and check pair: {subjectid, checkid}, in that order, since
// the server compares sub-documents element by element.
template <>
struct Codec<model::SubjectCheckID> {
  static bool Append(bson_t* b, std::string_view key,
                     const model::SubjectCheckID& pair) {
    return AppendDoc(b, key, [&](bson_t* child) {
      return Codec<UUID>::Append(child, "subjectid", pair.SubjectID) &&
             Codec<UUID>::Append(child, "checkid", pair.CheckID);
    });
  }
  static bool Read(const bson_iter_t& it, model::SubjectCheckID* out) {
    *out = model::SubjectCheckID();
    if (detail::IsNull(it)) return true;
    return detail::EachChild(it, BSON_TYPE_DOCUMENT, [&](const bson_iter_t& e) {
      std::string_view k = detail::Key(e);
      if (k == "subjectid") {
        Codec<UUID>::Read(e, &out->SubjectID);
      } else if (k == "checkid") {
        Codec<UUID>::Read(e, &out->CheckID);
      }
    });
  }
  // Length, the two elements, terminator.
  static size_t Bytes(const model::SubjectCheckID&) {
    return 5 + (2 + 9 + 21) + (2 + 7 + 21);
  }
};

// Lists: arrays, each element by its type's codec. Reading leaves out the
// elements that do not convert.
template <class T>
struct Codec<std::vector<T>> {
  static bool Append(bson_t* b, std::string_view key, const std::vector<T>& v) {
    return AppendArrayOf(b, key, v, [](bson_t* child, std::string_view k,
                                       const T& e) {
      return Codec<T>::Append(child, k, e);
    });
  }
  static bool Read(const bson_iter_t& it, std::vector<T>* out) {
    out->clear();
    if (detail::IsNull(it)) return true;
    return detail::EachChild(it, BSON_TYPE_ARRAY, [&](const bson_iter_t& e) {
      T x{};
      if (Codec<T>::Read(e, &x)) out->push_back(std::move(x));
    });
  }
  // Length, the elements, terminator.
  static size_t Bytes(const std::vector<T>& v) {
    size_t n = 5 + detail::ArrayKeyBytes(v.size());
    for (const T& e : v) n += Codec<T>::Bytes(e);
    return n;
  }
};

namespace detail {

// Maps: embedded documents, one element per entry in key order, each value
// by its type's codec. Reading leaves out the elements that do not convert;
// of two equal keys the last wins. A key holding a NUL byte cannot be
// stored: the writer refuses such a record first, naming the entries by
// the map codec's kEntry.
template <class V>
struct MapCodec {
  using Map = std::map<std::string, V>;

  static bool Append(bson_t* b, std::string_view key, const Map& m) {
    return AppendDoc(b, key, [&](bson_t* child) {
      for (const auto& [k, v] : m) {
        if (!Codec<V>::Append(child, k, v)) return false;
      }
      return true;
    });
  }
  static bool Read(const bson_iter_t& it, Map* out) {
    out->clear();
    if (IsNull(it)) return true;
    return EachChild(it, BSON_TYPE_DOCUMENT, [&](const bson_iter_t& e) {
      V x{};
      if (Codec<V>::Read(e, &x)) {
        out->insert_or_assign(std::string(Key(e)), std::move(x));
      }
    });
  }
  // Length, the entries (type, key, terminator, value), terminator.
  static size_t Bytes(const Map& m) {
    size_t n = 5;
    for (const auto& [k, v] : m) n += 2 + k.size() + Codec<V>::Bytes(v);
    return n;
  }
};

}  // namespace detail

template <>
struct Codec<model::Parameters> : detail::MapCodec<std::string> {
  static constexpr char kEntry[] = "parameter";
};

template <>
struct Codec<model::TimeMap> : detail::MapCodec<model::Time> {
  static constexpr char kEntry[] = "reminder";
};

// The codecs by name, for queries and aggregation rows: a value compared
// with a stored field is written by the field's own codec.

inline bool AppendInt(bson_t* b, std::string_view key, int64_t v) {
  return Codec<int64_t>::Append(b, key, v);
}
inline bool AppendUUID(bson_t* b, std::string_view key, const UUID& id) {
  return Codec<UUID>::Append(b, key, id);
}
inline bool AppendTime(bson_t* b, std::string_view key, model::Time t) {
  return Codec<model::Time>::Append(b, key, t);
}
inline bool AppendString(bson_t* b, std::string_view key, std::string_view s) {
  return Codec<std::string>::Append(b, key, s);
}
inline bool AppendPair(bson_t* b, std::string_view key,
                       const model::SubjectCheckID& pair) {
  return Codec<model::SubjectCheckID>::Append(b, key, pair);
}
inline bool AppendStrings(bson_t* b, std::string_view key,
                          const model::Strings& v) {
  return Codec<model::Strings>::Append(b, key, v);
}
inline bool AppendUUIDs(bson_t* b, std::string_view key,
                        const std::vector<UUID>& v) {
  return Codec<std::vector<UUID>>::Append(b, key, v);
}
// Arrays of an enumeration's numbers.
template <class E>
  requires std::is_enum_v<E>
bool AppendEnums(bson_t* b, std::string_view key, const std::vector<E>& v) {
  return Codec<std::vector<E>>::Append(b, key, v);
}

// The element's value, or the zero value when it does not convert.
template <class T>
T ReadValue(const bson_iter_t& it) {
  T v{};
  Codec<T>::Read(it, &v);
  return v;
}

inline int64_t ReadInt(const bson_iter_t& it) { return ReadValue<int64_t>(it); }
inline UUID ReadUUID(const bson_iter_t& it) { return ReadValue<UUID>(it); }
inline model::Time ReadTime(const bson_iter_t& it) {
  return ReadValue<model::Time>(it);
}
inline std::string ReadString(const bson_iter_t& it) {
  return ReadValue<std::string>(it);
}
inline model::SubjectCheckID ReadPair(const bson_iter_t& it) {
  return ReadValue<model::SubjectCheckID>(it);
}
inline model::Strings ReadStrings(const bson_iter_t& it) {
  return ReadValue<model::Strings>(it);
}

}  // namespace vendrel::mongo
