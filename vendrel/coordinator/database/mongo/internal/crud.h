// The work that repositories do the same way: storing, finding and
// removing by identifier, and counting the distinct members of a list.
#pragma once

#include "vendrel/coordinator/database/mongo/internal/bson.h"
#include "vendrel/coordinator/database/mongo/internal/collection.h"
#include "vendrel/coordinator/database/mongo/internal/document.h"
#include "vendrel/coordinator/database/mongo/internal/query.h"
#include "vendrel/shared/utils/timeuuid.h"

namespace vendrel::mongo {

// Replaces the stored record with the same identity, or inserts it.
template <class Record>
Error UpsertByID(Collection& c, const Record& record) {
  auto [doc, err] = ToDocument(record);
  if (err) return err;
  return c.Upsert(ByID(record.ID).get(), doc.get());
}

// Stores the record under a new identifier; the record keeps it even when
// the store fails.
template <class Record>
Error CreateWithNewID(Collection& c, Record& record) {
  record.ID = NewTimeUUID();
  return UpsertByID(c, record);
}

template <class Record, class ID>
Result<Record> FindByID(Collection& c, const ID& id) {
  return c.FindOne<Record>(ByID(id).get());
}

template <class ID>
Error RemoveByID(Collection& c, const ID& id) {
  return c.RemoveOne(ByID(id).get());
}

// Number of distinct members of the list stored under key, over all
// documents, counted by the server. ErrNotFound when no document has one.
Result<int64_t> CountDistinctMembers(Collection& c, const char* key);

}  // namespace vendrel::mongo
