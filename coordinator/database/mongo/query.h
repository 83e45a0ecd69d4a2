// Building queries and pipelines: embedded documents and arrays opened and
// closed around a callback, and the query shapes the repositories share.
#pragma once

#include <bson/bson.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vendrel/coordinator/database/mongo/bson.h"
#include "vendrel/coordinator/database/mongo/values.h"
#include "vendrel/shared/model/records.h"

namespace vendrel::mongo {

namespace detail {

using BeginFn = bool (*)(bson_t*, const char*, int, bson_t*);
using EndFn = bool (*)(bson_t*, bson_t*);

template <class F>
bool AppendChild(bson_t* b, std::string_view key, BeginFn begin, EndFn end,
                 F&& fill) {
  if (!Fits(key)) return false;
  bson_t child;
  if (!begin(b, key.data(), static_cast<int>(key.size()), &child)) {
    return false;
  }
  bool ok = fill(&child);
  // Always close the child: the parent is unusable until it is.
  return end(b, &child) && ok;
}

}  // namespace detail

// {key: {...}}: fill(bson_t* child) appends the elements of the embedded
// document and returns false when libbson refuses one. False when any
// element was refused; the whole document must then be discarded.
template <class F>
bool AppendDoc(bson_t* b, std::string_view key, F&& fill) {
  return detail::AppendChild(b, key, bson_append_document_begin,
                             bson_append_document_end, fill);
}

// {key: [...]}, the same way; fill keys the elements "0", "1", ... in order.
template <class F>
bool AppendArray(bson_t* b, std::string_view key, F&& fill) {
  return detail::AppendChild(b, key, bson_append_array_begin,
                             bson_append_array_end, fill);
}

// {key: [...]} with one element per member of v, written by
// append(bson_t* child, std::string_view key, const T& member).
template <class T, class F>
bool AppendArrayOf(bson_t* b, std::string_view key, const std::vector<T>& v,
                   F&& append) {
  return AppendArray(b, key, [&](bson_t* child) {
    for (size_t i = 0; i < v.size(); i++) {
      char buf[16];
      const char* k;
      size_t n = bson_uint32_to_string(static_cast<uint32_t>(i), &k, buf,
                                       sizeof buf);
      if (!append(child, std::string_view(k, n), v[i])) return false;
    }
    return true;
  });
}

// {key: null}: in a query, the field is null or missing.
bool AppendNull(bson_t* b, std::string_view key);

// {"_id": id}, encoded as the stored identity.
Bson ByID(const UUID& id);
Bson ByID(const model::SubjectCheckID& id);

// The list as an array, each value encoded as the stored field.
inline bool AppendList(bson_t* b, std::string_view key,
                       const model::Strings& v) {
  return AppendStrings(b, key, v);
}
template <class Enum>
bool AppendList(bson_t* b, std::string_view key, const std::vector<Enum>& v) {
  return AppendEnums(b, key, v);
}

// {key: {op: values}}, such as {"roles": {"$in": [...]}}.
template <class List>
bool AppendListOp(bson_t* q, std::string_view key, std::string_view op,
                  const List& values) {
  return AppendDoc(q, key, [&](bson_t* sub) {
    return AppendList(sub, op, values);
  });
}

template <class List>
bool AppendIn(bson_t* q, std::string_view key, const List& values) {
  return AppendListOp(q, key, "$in", values);
}

// The text with every regular-expression metacharacter escaped, so that a
// "$regex" matches it literally.
std::string QuoteMeta(const std::string& text);

// Appends {"$regex": QuoteMeta(text), "$options": "i"} under key: the value
// contains text, letter case ignored.
bool AppendContains(bson_t* query, std::string_view key,
                    const std::string& text);

// The query of the name/role/tag searches: "name" contains name (letter
// case ignored), "roles" holds role, "tags" holds tag; an empty argument
// adds nothing, so three empty ones match everything.
Bson SearchQuery(const std::string& name, const std::string& role,
                 const std::string& tag);

// The pipeline stage {"$group": {"_id": by, "count": {"$sum": 1}}}: how
// many documents share each value of the expression by.
bool AppendCountBy(bson_t* stage, std::string_view by);

}  // namespace vendrel::mongo
