/*
 * Runs the driver's reads and writes on one collection and turns their outcomes into Error and
 * Result values. Each operation needs the handle that Open makes: Distinct, Upsert and RemoveOne
 * call Open themselves, while OpenFind and OpenAggregate rely on the header's Find and Aggregate
 * having done so. Count builds a pipeline and goes through Aggregate. A write that the driver
 * reports as successful is still judged by the counts in its reply.
 */
#include "vendrel/coordinator/database/mongo/internal/collection.h"

#include <string>

#include "vendrel/coordinator/database/mongo/internal/bson.h"
#include "vendrel/coordinator/database/mongo/internal/driver_error.h"
#include "vendrel/coordinator/database/mongo/internal/embedded.h"

namespace vendrel::mongo {

namespace {

// The count under key in a write's reply; 0 when it is missing.
int64_t CountIn(const bson_t& reply, const char* key) {
  bson_iter_t it;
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
  // One matched and none inserted passes, as does none matched and one inserted. The sign checks
  // turn away a pair such as 2 and -1, whose sum is also 1.
  if (matched + upserted == 1 && matched >= 0 && upserted >= 0) return Error();
  if (matched == 0 && upserted == 0) {
    return Error::New("upsert matched no document and inserted none");
  }
  return Error::New("upsert matched " + std::to_string(matched) +
                    " documents and inserted " + std::to_string(upserted));
}

}  // namespace


// Keeps only the session and the names; c_ stays empty until Open. Database "a" and collection "b"
// give the full name "a.b".
Collection::Collection(Session* session, const std::string& db,
                       const std::string& name)
    : session_(session), db_(db), name_(name), full_name_(db + "." + name) {}

Error Collection::Open() {
  // Once c_ is set the session is not asked again. A failed attempt leaves c_ empty, so the next
  // operation tries anew.
  if (c_) return Error();
  auto [client, err] = session_->Client();
  if (err) return err;
  c_.reset(mongoc_client_get_collection(client, db_.c_str(), name_.c_str()));
  return Error();
}

// The pipeline the driver's count_documents runs, read through our own
// cursor: the driver's function aborts the process when a server leaves
// that cursor open.
Result<int64_t> Collection::Count(const bson_t* filter) {
  StackBson empty;
  Bson pipeline = NewBson();
  // $match keeps the wanted documents, then $group puts them all under the constant _id 1 and adds
  // 1 for each. Three matches give the single row {_id: 1, n: 3}.
  const bool built = AppendArray(pipeline.get(), "pipeline", [&](bson_t* stages) {
    return AppendDoc(stages, "0", [&](bson_t* stage) {
             return bson_append_document(stage, "$match", -1,
                                         filter ? filter : empty.get());
           }) &&
           AppendDoc(stages, "1", [](bson_t* stage) {
             return AppendDoc(stage, "$group", [](bson_t* group) {
               return bson_append_int32(group, "_id", -1, 1) &&
                      AppendDoc(group, "n", [](bson_t* sum) {
                        return bson_append_int32(sum, "$sum", -1, 1);
                      });
             });
           });
  });
  if (!built) {
    return {0, Error::InvalidArgument("the count on " + full_name_ + " cannot be built")};
  }
  int64_t n = 0;
  Error err = Aggregate(pipeline.get(), true, [&](const bson_t* row) {
    bson_iter_t it;
    if (bson_iter_init_find(&it, row, "n") && BSON_ITER_HOLDS_NUMBER(&it)) {
      n = bson_iter_as_int64(&it);
    }
  });
  // No row: nothing matched.
  if (err == model::ErrNotFound) return {0, Error()};
  if (err) return {0, err};
  return {n, Error()};
}

CursorPtr Collection::OpenFind(const bson_t* filter, bool first_only) {
  StackBson empty;
  StackBson opts;
  if (first_only) {
    // Drain stops after one document in this case, so the server is asked for no more than that,
    // in one batch that leaves no cursor open.
    BSON_APPEND_INT64(opts.get(), "limit", 1);
    BSON_APPEND_BOOL(opts.get(), "singleBatch", true);
  }
  return CursorPtr(mongoc_collection_find_with_opts(
      Handle(), filter ? filter : empty.get(), opts.get(), nullptr));
}

Result<model::Strings> Collection::Distinct(const char* key,
                                            const bson_t* filter) {
  if (Error err = Open()) return {{}, err};
  StackBson cmd;
  BSON_APPEND_UTF8(cmd.get(), "distinct", name_.c_str());
  BSON_APPEND_UTF8(cmd.get(), "key", key);
  if (filter) BSON_APPEND_DOCUMENT(cmd.get(), "query", filter);
  StackBson reply;
  bson_error_t error;
  bool ok = mongoc_collection_read_command_with_opts(
      Handle(), cmd.get(), nullptr, nullptr, reply.get(), &error);
  model::Strings values;
  if (!ok) return {values, DriverError(error)};
  bson_iter_t it, child;
  // The values come as one array inside the reply, not through a cursor. A reply without that
  // array gives an empty list and no error.
  if (bson_iter_init_find(&it, reply.get(), "values") &&
      BSON_ITER_HOLDS_ARRAY(&it) && bson_iter_recurse(&it, &child)) {
    while (bson_iter_next(&child)) {
      if (!BSON_ITER_HOLDS_UTF8(&child)) continue;
      uint32_t len;
      // s points into reply, which goes away on return, so the text is copied. Passing len keeps a
      // text that contains a NUL whole.
      const char* s = bson_iter_utf8(&child, &len);
      values.emplace_back(s, len);
    }
  }
  return {values, Error()};
}

// A failed aggregate shows up on the cursor rather than here; Drain picks it up with
// mongoc_cursor_error after its loop.
CursorPtr Collection::OpenAggregate(const bson_t* pipeline) {
  return CursorPtr(mongoc_collection_aggregate(Handle(), MONGOC_QUERY_NONE,
                                               pipeline, nullptr, nullptr));
}

Error Collection::Upsert(const bson_t* selector, const bson_t* doc) {
  if (Error err = Open()) return err;
  StackBson opts;
  BSON_APPEND_BOOL(opts.get(), "upsert", true);
  // The document goes as written: the driver would refuse map keys such as
  // "" or "a.b" before sending. Which keys to store is the server's call.
  BSON_APPEND_BOOL(opts.get(), "validate", false);
  StackBson reply;
  bson_error_t error;
  bool ok = mongoc_collection_replace_one(Handle(), selector, doc, opts.get(),
                                          reply.get(), &error);
  if (!ok) return DriverError(error);
  return OneStored(*reply.get());
}

Error Collection::RemoveOne(const bson_t* filter) {
  if (Error err = Open()) return err;
  StackBson reply;
  bson_error_t error;
  if (!mongoc_collection_delete_one(Handle(), filter, nullptr, reply.get(),
                                    &error)) {
    return DriverError(error);
  }
  bson_iter_t it;
  // The driver's call also succeeds when the filter matched nothing, so only the count tells a
  // removal from a miss.
  if (bson_iter_init_find(&it, reply.get(), "deletedCount") &&
      bson_iter_as_int64(&it) == 0) {
    return model::ErrNotFound;
  }
  return Error();
}

}  // namespace vendrel::mongo
