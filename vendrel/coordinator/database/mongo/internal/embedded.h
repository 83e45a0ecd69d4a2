// Embedded documents and arrays, opened and closed around a callback: the
// one way documents, values and queries nest.
#pragma once

#include <bson/bson.h>

#include <climits>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vendrel::mongo {

namespace detail {

// libbson takes lengths as int.
inline bool Fits(std::string_view s) { return s.size() < INT_MAX; }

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

}  // namespace vendrel::mongo
