// The storing, finding and removing by identifier that every repository
// does the same way.
#pragma once

#include "coordinator/database/mongo/bson.h"
#include "coordinator/database/mongo/collection.h"
#include "coordinator/database/mongo/document.h"
#include "shared/utils/timeuuid.h"

namespace vendrel::mongo {

// {"_id": id}, encoded as the stored identity.
inline Bson ByID(const UUID& id) {
  Bson q = NewBson();
  AppendUUID(q.get(), "_id", id);
  return q;
}

inline Bson ByID(const model::SubjectCheckID& id) {
  Bson q = NewBson();
  AppendPair(q.get(), "_id", id);
  return q;
}

// The list as an array, each value encoded as the stored field.
inline void AppendList(bson_t* b, const char* key, const model::Strings& v) {
  AppendStrings(b, key, v);
}
template <class Enum>
void AppendList(bson_t* b, const char* key, const std::vector<Enum>& v) {
  AppendEnums(b, key, v);
}

// {key: {op: values}}, such as {"roles": {"$in": [...]}}.
template <class List>
void AppendListOp(bson_t* q, const char* key, const char* op,
                  const List& values) {
  bson_t sub;
  BSON_APPEND_DOCUMENT_BEGIN(q, key, &sub);
  AppendList(&sub, op, values);
  bson_append_document_end(q, &sub);
}

template <class List>
void AppendIn(bson_t* q, const char* key, const List& values) {
  AppendListOp(q, key, "$in", values);
}

// The query of the name/role/tag searches: "name" contains name (letter
// case ignored), "roles" holds role, "tags" holds tag; an empty argument
// adds nothing, so three empty ones match everything.
inline Bson SearchQuery(const std::string& name, const std::string& role,
                        const std::string& tag) {
  Bson q = NewBson();
  if (!name.empty()) AppendContains(q.get(), "name", name);
  if (!role.empty()) AppendString(q.get(), "roles", role);
  if (!tag.empty()) AppendString(q.get(), "tags", tag);
  return q;
}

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

}  // namespace vendrel::mongo

namespace vendrel::mongo {

// Number of distinct members of the list stored under key, over all
// documents, counted by the server. ErrNotFound when no document has one.
Result<int64_t> CountDistinctMembers(Collection& c, const char* key);

}  // namespace vendrel::mongo
