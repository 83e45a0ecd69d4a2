/*
 * Counts, finds, aggregates, upserts and deletes documents of one MongoDB collection through
 * libmongoc. Each operation asks Handle for the driver's collection, which is either opened in the
 * constructor or taken from the session's client at first use. Options and replies are stack
 * documents released before or on return, and a failed driver call comes back as an Error carrying
 * the driver's message. The functions at the end build the regular expression for substring
 * filters.
 */
#include "vendrel/coordinator/database/mongo/collection.h"

#include <cstring>
#include <string>

namespace vendrel::mongo {

namespace {

// A bson_t on the stack that always gets destroyed.
struct Reply {
  // Starts as a valid empty document, so the destructor has something to destroy even if no call
  // fills it.
  bson_t doc = BSON_INITIALIZER;
  Reply() = default;
  // A bson_t can point at heap memory; two copies would both free it.
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() { bson_destroy(&doc); }
};

// The count under key in a write's reply; 0 when it is missing.
int64_t CountIn(const bson_t& reply, const char* key) {
  bson_iter_t it;
  // A value that is not a number counts as missing.
  if (!bson_iter_init_find(&it, &reply, key) || !BSON_ITER_HOLDS_NUMBER(&it)) {
    return 0;
  }
  return bson_iter_as_int64(&it);
}

// An upsert by identifier stores exactly one document: it replaces the one
// it matched or inserts one. A reply that counts anything else stored
// nothing we can vouch for, whatever else it says.
Error OneStored(const bson_t& reply) {
  const int64_t matched = CountIn(reply, "matchedCount");
  const int64_t upserted = CountIn(reply, "upsertedCount");
  // The sign tests matter: counts of 2 and -1 also add up to 1.
  if (matched + upserted == 1 && matched >= 0 && upserted >= 0) return Error();
  if (matched == 0 && upserted == 0) {
    return Error::New("upsert matched no document and inserted none");
  }
  return Error::New("upsert matched " + std::to_string(matched) +
                    " documents and inserted " + std::to_string(upserted));
}

}  // namespace

Error DriverError(const bson_error_t& error) {
  return Error::New(error.message);
}

Collection::Collection(mongoc_client_t* client, const std::string& db,
                       const std::string& name)
    : c_(mongoc_client_get_collection(client, db.c_str(), name.c_str())),
      db_(db),
      name_(name),
      full_name_(db + "." + name) {}

// Sends nothing and takes no client yet; the session must still be there when the first operation
// calls Handle.
Collection::Collection(Session* session, const std::string& db,
                       const std::string& name)
    : session_(session), db_(db), name_(name), full_name_(db + "." + name) {}

mongoc_collection_t* Collection::Handle() {
  if (!c_) {
    c_.reset(mongoc_client_get_collection(session_->Client(), db_.c_str(),
                                          name_.c_str()));
  }
  return c_.get();
}

Result<int64_t> Collection::Count(const bson_t* filter) {
  bson_t empty = BSON_INITIALIZER;
  bson_error_t error;
  // A null filter becomes an empty document, which matches everything. The driver signals failure
  // with a negative count.
  int64_t n = mongoc_collection_count_documents(
      Handle(), filter ? filter : &empty, nullptr, nullptr, nullptr, &error);
  bson_destroy(&empty);
  if (n < 0) return {0, DriverError(error)};
  return {n, Error()};
}

Cursor Collection::OpenFind(const bson_t* filter, bool first_only) {
  bson_t empty = BSON_INITIALIZER;
  bson_t opts = BSON_INITIALIZER;
  // With one document in a single batch the server closes its cursor at once, so no further
  // request is needed to fetch or close it.
  if (first_only) {
    BSON_APPEND_INT64(&opts, "limit", 1);
    BSON_APPEND_BOOL(&opts, "singleBatch", true);
  }
  // The cursor holds its own copies of filter and options, so both stack documents can be
  // destroyed before it is read.
  Cursor cursor(mongoc_collection_find_with_opts(
      Handle(), filter ? filter : &empty, &opts, nullptr));
  bson_destroy(&opts);
  bson_destroy(&empty);
  return cursor;
}

Result<model::Strings> Collection::Distinct(const char* key,
                                            const bson_t* filter) {
  bson_t cmd = BSON_INITIALIZER;
  // The command name has to be the first key, since the server takes the command from there.
  BSON_APPEND_UTF8(&cmd, "distinct", name_.c_str());
  BSON_APPEND_UTF8(&cmd, "key", key);
  if (filter) BSON_APPEND_DOCUMENT(&cmd, "query", filter);
  Reply reply;
  bson_error_t error;
  bool ok = mongoc_collection_read_command_with_opts(
      Handle(), &cmd, nullptr, nullptr, &reply.doc, &error);
  bson_destroy(&cmd);
  model::Strings values;
  if (!ok) return {values, DriverError(error)};
  bson_iter_t it, child;
  if (bson_iter_init_find(&it, &reply.doc, "values") &&
      BSON_ITER_HOLDS_ARRAY(&it) && bson_iter_recurse(&it, &child)) {
    while (bson_iter_next(&child)) {
      // Values of other types are left out: "a", null, 3 yields just "a".
      if (!BSON_ITER_HOLDS_UTF8(&child)) continue;
      uint32_t len;
      const char* s = bson_iter_utf8(&child, &len);
      values.emplace_back(s, len);
    }
  }
  return {values, Error()};
}

Cursor Collection::OpenAggregate(const bson_t* pipeline) {
  // A failure does not show here; the driver keeps it in the cursor, to be asked for when reading.
  return Cursor(mongoc_collection_aggregate(Handle(), MONGOC_QUERY_NONE,
                                            pipeline, nullptr, nullptr));
}

// Replaces the whole document, so stored fields that doc lacks are gone afterwards. A successful
// call is not enough: OneStored also checks the counts in the reply.
Error Collection::Upsert(const bson_t* selector, const bson_t* doc) {
  bson_t opts = BSON_INITIALIZER;
  BSON_APPEND_BOOL(&opts, "upsert", true);
  // The document goes as written: the driver would refuse map keys such as
  // "" or "a.b" before sending. Which keys to store is the server's call.
  BSON_APPEND_BOOL(&opts, "validate", false);
  Reply reply;
  bson_error_t error;
  bool ok = mongoc_collection_replace_one(Handle(), selector, doc, &opts,
                                          &reply.doc, &error);
  bson_destroy(&opts);
  if (!ok) return DriverError(error);
  return OneStored(reply.doc);
}

Error Collection::RemoveOne(const bson_t* filter) {
  Reply reply;
  bson_error_t error;
  if (!mongoc_collection_delete_one(Handle(), filter, nullptr, &reply.doc,
                                    &error)) {
    return DriverError(error);
  }
  bson_iter_t it;
  // Deleting nothing is no error to the driver, so the count is what tells a missing document
  // apart.
  if (bson_iter_init_find(&it, &reply.doc, "deletedCount") &&
      bson_iter_as_int64(&it) == 0) {
    return model::ErrNotFound;
  }
  return Error();
}

std::string QuoteMeta(const std::string& text) {
  static const char kSpecial[] = "\\.+*?()|[]{}^$";
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    // strchr also finds the terminating NUL of kSpecial, so without the first test a NUL in the
    // text would gain a backslash.
    if (c != '\0' && std::strchr(kSpecial, c)) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Matches text literally, anywhere in the field: "a+b" under "name" searches for the pattern a\+b
// without anchors, ignoring case.
void AppendContains(bson_t* query, const char* key, const std::string& text) {
  std::string pattern = QuoteMeta(text);
  bson_t regex;
  BSON_APPEND_DOCUMENT_BEGIN(query, key, &regex);
  bson_append_utf8(&regex, "$regex", -1, pattern.data(),
                   static_cast<int>(pattern.size()));
  BSON_APPEND_UTF8(&regex, "$options", "i");
  bson_append_document_end(query, &regex);
}

}  // namespace vendrel::mongo
