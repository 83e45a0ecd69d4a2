// Ownership of libbson documents, so that every bson_t we make is destroyed
// on every path.
#pragma once

#include <bson/bson.h>

#include <cstdint>
#include <memory>
#include <string_view>

namespace vendrel::mongo {

struct BsonDeleter {
  void operator()(bson_t* b) const { bson_destroy(b); }
};

// bson_t carries an alignment attribute that a template argument drops;
// harmless here, since only the pointer is held.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
using Bson = std::unique_ptr<bson_t, BsonDeleter>;
#pragma GCC diagnostic pop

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
