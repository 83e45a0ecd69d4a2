// libmongoc for tests: owning handles for the C objects and the few calls
// every database test needs.
#pragma once

#include <bson/bson.h>
#include <mongoc/mongoc.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vendrel/shared/utils/error.h"

namespace vendrel::testsupport {

struct MongocDeleter {
  void operator()(mongoc_client_t* p) const { mongoc_client_destroy(p); }
  void operator()(mongoc_uri_t* p) const { mongoc_uri_destroy(p); }
  void operator()(mongoc_database_t* p) const { mongoc_database_destroy(p); }
  void operator()(mongoc_collection_t* p) const { mongoc_collection_destroy(p); }
  void operator()(mongoc_cursor_t* p) const { mongoc_cursor_destroy(p); }
  void operator()(bson_t* p) const { bson_destroy(p); }
  void operator()(char* p) const { bson_free(p); }
};

using ClientPtr = std::unique_ptr<mongoc_client_t, MongocDeleter>;
using UriPtr = std::unique_ptr<mongoc_uri_t, MongocDeleter>;
using DatabasePtr = std::unique_ptr<mongoc_database_t, MongocDeleter>;
using CollectionPtr = std::unique_ptr<mongoc_collection_t, MongocDeleter>;
using CursorPtr = std::unique_ptr<mongoc_cursor_t, MongocDeleter>;
// bson_t's alignment attribute is dropped as a template argument; only the
// pointer is held, so that is harmless.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
using BsonPtr = std::unique_ptr<bson_t, MongocDeleter>;
#pragma GCC diagnostic pop
using BsonString = std::unique_ptr<char, MongocDeleter>;

// mongoc_init once per program; every function here calls it.
void EnsureMongocInit();

// "mongodb://127.0.0.1:PORT/" for a "127.0.0.1:PORT" host text; a text
// that already is a URI is returned as it is.
std::string UriFor(std::string_view host_or_uri);

// A single-threaded client. It fails fast (a few seconds) when nothing
// answers, instead of the driver's 30 s default.
Result<ClientPtr> Connect(std::string_view host_or_uri);

// {ping: 1} against "admin".
Error Ping(mongoc_client_t* client);
// Connects afresh and pings once.
Error PingHost(std::string_view host_or_uri);

// Parses relaxed or canonical extended JSON; null on a syntax error.
BsonPtr BsonFromJson(std::string_view json);
// Relaxed extended JSON of a document.
std::string BsonToJson(const bson_t* doc);

Error InsertOne(mongoc_client_t* client, const std::string& db, const std::string& collection,
                const bson_t* doc);
// Every document matching the filter (null: all), in the server's order.
Result<std::vector<BsonPtr>> FindAll(mongoc_client_t* client, const std::string& db,
                                     const std::string& collection,
                                     const bson_t* filter = nullptr);
Error DropDatabase(mongoc_client_t* client, const std::string& db);

}  // namespace vendrel::testsupport
