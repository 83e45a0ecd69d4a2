/*
 * Wraps libmongoc calls so that tests get owning handles and Error values instead of raw pointers
 * and bson_error_t. Connect turns a host or URI into a client, and the other database calls borrow
 * that client, which must outlive them. Collection, cursor and database handles live only within
 * one call and are released before it returns.
 */
#include "tests/support/mongo.h"

#include <mutex>

namespace vendrel::testsupport {
namespace {

// The code is kept together with its domain because libmongoc's codes have a meaning only within
// their domain.
Error FromBsonError(const std::string& what, const bson_error_t& error) {
  return Error::New(what + ": " + error.message + " (domain " + std::to_string(error.domain) +
                    ", code " + std::to_string(error.code) + ")");
}

}  // namespace

void EnsureMongocInit() {
  static std::once_flag once;
  // The driver must be initialised before other use; call_once also makes concurrent first callers
  // wait until that is done.
  std::call_once(once, [] { mongoc_init(); });
}

std::string UriFor(std::string_view host_or_uri) {
  if (host_or_uri.starts_with("mongodb://")) return std::string(host_or_uri);
  return "mongodb://" + std::string(host_or_uri) + "/";
}

Result<ClientPtr> Connect(std::string_view host_or_uri) {
  EnsureMongocInit();
  bson_error_t error;
  UriPtr uri(mongoc_uri_new_with_error(UriFor(host_or_uri).c_str(), &error));
  if (!uri) return {nullptr, FromBsonError("bad URI", error)};
  // A timeout written in the caller's URI wins; 5000 ms applies only where the option is absent.
  // Both options must be set before the client is made, since the client keeps its own copy of the
  // URI.
  if (!mongoc_uri_has_option(uri.get(), MONGOC_URI_SERVERSELECTIONTIMEOUTMS)) {
    mongoc_uri_set_option_as_int32(uri.get(), MONGOC_URI_SERVERSELECTIONTIMEOUTMS, 5000);
  }
  if (!mongoc_uri_has_option(uri.get(), MONGOC_URI_CONNECTTIMEOUTMS)) {
    mongoc_uri_set_option_as_int32(uri.get(), MONGOC_URI_CONNECTTIMEOUTMS, 5000);
  }
  ClientPtr client(mongoc_client_new_from_uri_with_error(uri.get(), &error));
  if (!client) return {nullptr, FromBsonError("cannot make a client", error)};
  mongoc_client_set_appname(client.get(), "vendrel-tests");
  return {std::move(client), Error()};
}

Error Ping(mongoc_client_t* client) {
  BsonPtr command(BCON_NEW("ping", BCON_INT32(1)));
  StackBson reply;
  bson_error_t error;
  bool ok =
      mongoc_client_command_simple(client, "admin", command.get(), nullptr, reply.get(), &error);
  return ok ? Error() : FromBsonError("ping", error);
}

// Making a client does not contact the server, so it is the ping that shows whether one answers.
Error PingHost(std::string_view host_or_uri) {
  auto [client, err] = Connect(host_or_uri);
  if (err) return err;
  return Ping(client.get());
}

BsonPtr BsonFromJson(std::string_view json) {
  bson_error_t error;
  // The parser's message is dropped; a caller sees only the null result.
  return BsonPtr(bson_new_from_json(reinterpret_cast<const uint8_t*>(json.data()),
                                    static_cast<ssize_t>(json.size()), &error));
}

std::string BsonToJson(const bson_t* doc) {
  // The driver returns null when it cannot convert the document, which becomes an empty string
  // here.
  BsonString text(bson_as_relaxed_extended_json(doc, nullptr));
  return text ? std::string(text.get()) : std::string();
}

Error InsertOne(mongoc_client_t* client, const std::string& db, const std::string& collection,
                const bson_t* doc) {
  CollectionPtr coll(mongoc_client_get_collection(client, db.c_str(), collection.c_str()));
  bson_error_t error;
  if (!mongoc_collection_insert_one(coll.get(), doc, nullptr, nullptr, &error)) {
    return FromBsonError("insert into " + db + "." + collection, error);
  }
  return Error();
}

Result<std::vector<BsonPtr>> FindAll(mongoc_client_t* client, const std::string& db,
                                     const std::string& collection, const bson_t* filter) {
  CollectionPtr coll(mongoc_client_get_collection(client, db.c_str(), collection.c_str()));
  StackBson empty;
  CursorPtr cursor(mongoc_collection_find_with_opts(
      coll.get(), filter != nullptr ? filter : empty.get(), nullptr, nullptr));
  std::vector<BsonPtr> docs;
  // The cursor owns what doc points to, and it is valid only until the next step, so each match is
  // copied.
  const bson_t* doc;
  while (mongoc_cursor_next(cursor.get(), &doc)) docs.emplace_back(bson_copy(doc));
  bson_error_t error;
  // The loop ends the same way on exhaustion and on failure; only this check tells them apart. On
  // failure the documents read so far are discarded.
  if (mongoc_cursor_error(cursor.get(), &error)) {
    return {std::vector<BsonPtr>(), FromBsonError("find in " + db + "." + collection, error)};
  }
  return {std::move(docs), Error()};
}

Error DropDatabase(mongoc_client_t* client, const std::string& db) {
  DatabasePtr database(mongoc_client_get_database(client, db.c_str()));
  bson_error_t error;
  if (!mongoc_database_drop(database.get(), &error)) {
    return FromBsonError("drop database " + db, error);
  }
  return Error();
}

}  // namespace vendrel::testsupport
