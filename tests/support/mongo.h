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

#include "vendrel/coordinator/database/mongo/internal/handles.h"
#include "vendrel/shared/utils/error.h"

namespace vendrel::testsupport {

// The loader's own owners of the driver's handles.
using mongo::BsonPtr;
using mongo::BsonString;
using mongo::ClientPtr;
using mongo::CollectionPtr;
using mongo::CursorPtr;
using mongo::DatabasePtr;
using mongo::StackBson;
using mongo::UriPtr;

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
