// Owners of the driver's handles: one deleter for every libmongoc and
// libbson type we hold, the unique_ptr aliases over it, and a document on
// the stack that is always destroyed.
#pragma once

#include <bson/bson.h>
#include <mongoc/mongoc.h>

#include <memory>

namespace vendrel::mongo {

struct Deleter {
  void operator()(mongoc_uri_t* p) const { mongoc_uri_destroy(p); }
  void operator()(mongoc_client_t* p) const { mongoc_client_destroy(p); }
  void operator()(mongoc_client_pool_t* p) const {
    mongoc_client_pool_destroy(p);
  }
  void operator()(mongoc_database_t* p) const { mongoc_database_destroy(p); }
  void operator()(mongoc_collection_t* p) const {
    mongoc_collection_destroy(p);
  }
  void operator()(mongoc_cursor_t* p) const { mongoc_cursor_destroy(p); }
  void operator()(mongoc_bulk_operation_t* p) const {
    mongoc_bulk_operation_destroy(p);
  }
  void operator()(mongoc_server_description_t* p) const {
    mongoc_server_description_destroy(p);
  }
  void operator()(bson_t* p) const { bson_destroy(p); }
  // Text that libbson allocated, such as its JSON.
  void operator()(char* p) const { bson_free(p); }
};

using UriPtr = std::unique_ptr<mongoc_uri_t, Deleter>;
using ClientPtr = std::unique_ptr<mongoc_client_t, Deleter>;
using PoolPtr = std::unique_ptr<mongoc_client_pool_t, Deleter>;
using DatabasePtr = std::unique_ptr<mongoc_database_t, Deleter>;
using CollectionPtr = std::unique_ptr<mongoc_collection_t, Deleter>;
using CursorPtr = std::unique_ptr<mongoc_cursor_t, Deleter>;
using ServerPtr = std::unique_ptr<mongoc_server_description_t, Deleter>;
// bson_t carries an alignment attribute that a template argument drops;
// harmless here, since only the pointer is held.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
using BsonPtr = std::unique_ptr<bson_t, Deleter>;
#pragma GCC diagnostic pop
using BsonString = std::unique_ptr<char, Deleter>;

// A document on the stack, empty at first and destroyed with its scope.
// Also the place for a driver's reply, which must be destroyed even when
// the call failed.
class StackBson {
 public:
  StackBson() = default;
  StackBson(const StackBson&) = delete;
  StackBson& operator=(const StackBson&) = delete;
  ~StackBson() { bson_destroy(&doc_); }

  bson_t* get() { return &doc_; }
  const bson_t* get() const { return &doc_; }

 private:
  bson_t doc_ = BSON_INITIALIZER;
};

}  // namespace vendrel::mongo
