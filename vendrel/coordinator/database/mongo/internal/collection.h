// One collection of a context's database and the driver operations that the
// repositories run on it. A match that finds nothing, and a removal that
// removes nothing, come back as ErrNotFound; other driver errors keep their
// text.
#pragma once

#include <mongoc/mongoc.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vendrel/coordinator/database/mongo/internal/document.h"
#include "vendrel/coordinator/database/mongo/internal/driver_error.h"
#include "vendrel/coordinator/database/mongo/internal/handles.h"
#include "vendrel/coordinator/database/mongo/internal/pool.h"
#include "vendrel/shared/model/errors.h"
#include "vendrel/shared/model/records.h"
#include "vendrel/shared/utils/error.h"

namespace vendrel::mongo {

// Calls row(const bson_t*) for each document of the cursor. With first_only,
// stops after one and reports ErrNotFound for none.
template <class Row>
Error Drain(mongoc_cursor_t* cursor, bool first_only, Row&& row) {
  const bson_t* doc;
  bool any = false;
  while (mongoc_cursor_next(cursor, &doc)) {
    any = true;
    row(doc);
    if (first_only) break;
  }
  bson_error_t error;
  if (mongoc_cursor_error(cursor, &error)) return DriverError(error);
  if (first_only && !any) return model::ErrNotFound;
  return Error();
}

class Collection {
 public:
  // client must outlive the collection. For tests and benchmarks: defined
  // in testing/testing.cc, not in the library.
  Collection(mongoc_client_t* client, const std::string& db,
             const std::string& name);
  // On the session's client, which the session takes at the collection's
  // first operation; session must outlive the collection.
  Collection(Session* session, const std::string& db, const std::string& name);

  const std::string& FullName() const { return full_name_; }

  // Documents matching filter; nullptr counts all.
  Result<int64_t> Count(const bson_t* filter);

  // Calls row for each document that matches filter, in the server's order.
  // With first_only, stops after one and reports ErrNotFound for none. On an
  // error, row may already have been called for the documents before it.
  template <class Row>
  Error Find(const bson_t* filter, bool first_only, Row&& row) {
    if (Error err = Open()) return err;
    return Drain(OpenFind(filter, first_only).get(), first_only, row);
  }

  // Distinct text values of key over the documents matching filter
  // (nullptr: all). Values that are not texts are left out.
  Result<model::Strings> Distinct(const char* key, const bson_t* filter);

  // Runs the pipeline (an array document). With first_only, reads one
  // result and reports ErrNotFound for none.
  template <class Row>
  Error Aggregate(const bson_t* pipeline, bool first_only, Row&& row) {
    if (Error err = Open()) return err;
    return Drain(OpenAggregate(pipeline).get(), first_only, row);
  }

  // Replaces the document that selector matches, or inserts doc. Unless
  // the server reports one document matched or one inserted, the write
  // counts as failed. Map keys are sent unchecked.
  Error Upsert(const bson_t* selector, const bson_t* doc);

  // Removes at most one matching document; ErrNotFound when none matched.
  Error RemoveOne(const bson_t* filter);

  template <class Record>
  Result<Record> FindOne(const bson_t* filter) {
    Record record;
    Error err = Find(filter, true, [&](const bson_t* doc) {
      FromDocument(doc, &record);
    });
    return {std::move(record), err};
  }

  // Every matching record. When the read fails part way, the records read
  // before the failure come back beside the error: the batches the server
  // sent whole, none when the first one failed.
  template <class Record>
  Result<std::vector<Record>> FindAll(const bson_t* filter) {
    return All<Record>([&](auto&& each) { return Find(filter, false, each); },
                       [](const bson_t* doc, Record* out) { FromDocument(doc, out); });
  }

  // Every result of the pipeline, each read by read(const bson_t*, Row*).
  // A read that fails part way, as FindAll.
  template <class Row, class Read>
  Result<std::vector<Row>> AggregateAll(const bson_t* pipeline, Read&& read) {
    return All<Row>([&](auto&& each) { return Aggregate(pipeline, false, each); }, read);
  }

  // Counts first, so that an empty match is ErrNotFound rather than an
  // empty list, and fetches only when something matches. A failed count
  // gives no records; a failed fetch, those read before it.
  template <class Record>
  Result<std::vector<Record>> CountThenFindAll(const bson_t* filter) {
    auto [n, err] = Count(filter);
    if (err) return {{}, err};
    if (n == 0) return {{}, model::ErrNotFound};
    return FindAll<Record>(filter);
  }

 private:
  // One Row for each document that walk hands to its callback, read by
  // read; those read before an error come back beside it.
  template <class Row, class Walk, class Read>
  static Result<std::vector<Row>> All(Walk&& walk, Read&& read) {
    std::vector<Row> rows;
    Error err = walk([&](const bson_t* doc) {
      rows.emplace_back();
      read(doc, &rows.back());
    });
    return {std::move(rows), err};
  }

  CursorPtr OpenFind(const bson_t* filter, bool first_only);
  CursorPtr OpenAggregate(const bson_t* pipeline);
  // Makes the driver's collection at the first call, on the session's
  // client; the session's error when it got none (see Session::Client).
  Error Open();
  // The collection Open made.
  mongoc_collection_t* Handle() const { return c_.get(); }

  Session* session_ = nullptr;
  CollectionPtr c_;
  std::string db_;
  std::string name_;
  std::string full_name_;
};

}  // namespace vendrel::mongo
