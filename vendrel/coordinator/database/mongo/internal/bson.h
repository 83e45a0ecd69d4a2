// Documents on the heap: made empty or from bytes, owned by BsonPtr (see
// handles.h), so that every bson_t we make is destroyed on every path.
#pragma once

#include <bson/bson.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "vendrel/coordinator/database/mongo/internal/handles.h"

namespace vendrel::mongo {

using Bson = BsonPtr;

// An empty document.
inline Bson NewBson() { return Bson(bson_new()); }

// A copy of the document held in bytes; null when they are not one.
inline Bson BsonFromBytes(std::string_view bytes) {
  return Bson(bson_new_from_data(
      reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// The encoded document, for comparing and logging.
inline std::string_view BsonBytes(const bson_t* b) {
  return {reinterpret_cast<const char*>(bson_get_data(b)), b->len};
}

}  // namespace vendrel::mongo
