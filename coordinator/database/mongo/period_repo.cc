/*
 * Turns period lookups into MongoDB filters and hands them, like the plain record operations, to
 * the shared collection helpers. The lookups by type and by subject start from an empty query and
 * append conditions under separate top-level keys, which the server joins with AND. An embedded
 * document or array must be closed before its parent is appended to again.
 */
#include "coordinator/database/mongo/period_repo.h"

#include "coordinator/database/mongo/crud.h"

namespace vendrel::mongo {

namespace {

// "start" <= now <= "end", then "type" among types when any are given. The
// clock is read once for each bound.
void AppendInForce(bson_t* q, const std::vector<model::PeriodType>& types) {
  // One child serves both bounds because it is closed before it is begun again. Both ends are
  // inclusive, so a period ending at exactly the current time still matches.
  bson_t cond;
  BSON_APPEND_DOCUMENT_BEGIN(q, "start", &cond);
  AppendTime(&cond, "$lte", model::Time::Now());
  bson_append_document_end(q, &cond);
  BSON_APPEND_DOCUMENT_BEGIN(q, "end", &cond);
  AppendTime(&cond, "$gte", model::Time::Now());
  bson_append_document_end(q, &cond);
  if (!types.empty()) AppendIn(q, "type", types);
}

// Appends the n-th member of an array as a document begun in *member.
void BeginMember(bson_t* array, int n, bson_t* member) {
  // Array elements are keyed by decimal index, so callers pass 0, 1, 2 in order. libbson copies
  // the key, so the local string may die on return.
  const std::string key = std::to_string(n);
  bson_append_document_begin(array, key.c_str(), -1, member);
}

// {"$or": [{"roles": {"$in": roles}}, {"subjects": id}, ...]}; with
// everywhere, also the periods that name neither roles nor subjects.
void AppendCovers(bson_t* q, const model::Subject& subject, bool everywhere) {
  bson_t any, member;
  BSON_APPEND_ARRAY_BEGIN(q, "$or", &any);
  BeginMember(&any, 0, &member);
  // A subject without roles gives an empty $in, which matches nothing, leaving the other
  // alternatives to decide.
  AppendIn(&member, "roles", subject.Roles);
  bson_append_document_end(&any, &member);
  BeginMember(&any, 1, &member);
  AppendUUID(&member, "subjects", subject.ID);
  bson_append_document_end(&any, &member);
  if (everywhere) {
    BeginMember(&any, 2, &member);
    // $size 0 matches only an existing empty array, so null and missing fields need the second
    // test. A period with no roles but one subject fails the second half.
    BCON_APPEND(&member, "$and", "[",
                "{", "$or", "[",
                     "{", "roles", "{", "$size", BCON_INT32(0), "}", "}",
                     "{", "roles", BCON_NULL, "}",
                "]", "}",
                "{", "$or", "[",
                     "{", "subjects", "{", "$size", BCON_INT32(0), "}", "}",
                     "{", "subjects", BCON_NULL, "}",
                "]", "}",
                "]");
    bson_append_document_end(&any, &member);
  }
  bson_append_array_end(q, &any);
}

}  // namespace

Result<int64_t> PeriodRepo::Count() { return c.Count(nullptr); }

Error PeriodRepo::Create(model::Period& period) {
  return CreateWithNewID(c, period);
}

Error PeriodRepo::Delete(const UUID& periodID) { return RemoveByID(c, periodID); }

Result<model::Period> PeriodRepo::Find(const UUID& id) {
  return FindByID<model::Period>(c, id);
}

Result<std::vector<model::Period>> PeriodRepo::FindByType(
    const std::vector<model::PeriodType>& types) {
  Bson q = NewBson();
  AppendInForce(q.get(), types);
  return c.CountThenFindAll<model::Period>(q.get());
}

Result<std::vector<model::Period>> PeriodRepo::FindForSubject(
    model::Subject subject, const std::vector<model::PeriodType>& types) {
  Bson q = NewBson();
  AppendCovers(q.get(), subject, false);
  // Untagged: the period applies to the subject as a whole.
  bson_t eq, empty;
  // Matches a stored empty array, as AppendStrings writes an empty list; a null or missing field
  // does not match.
  BSON_APPEND_DOCUMENT_BEGIN(q.get(), "tags", &eq);
  BSON_APPEND_ARRAY_BEGIN(&eq, "$eq", &empty);
  bson_append_array_end(&eq, &empty);
  bson_append_document_end(q.get(), &eq);
  AppendInForce(q.get(), types);
  return c.CountThenFindAll<model::Period>(q.get());
}

Result<std::vector<model::Period>> PeriodRepo::FindForSubjectChecks(
    model::Subject subject, const model::Strings& tags,
    const std::vector<model::PeriodType>& types) {
  Bson q = NewBson();
  AppendCovers(q.get(), subject, true);
  // An empty types list drops its condition, but an empty tags list matches no period.
  AppendIn(q.get(), "tags", tags);
  AppendInForce(q.get(), types);
  return c.CountThenFindAll<model::Period>(q.get());
}

Result<std::vector<model::Period>> PeriodRepo::Search(const std::string& name,
                                                      const std::string& role,
                                                      const std::string& tag) {
  // No in-force condition is added, so past and future periods are found too.
  return c.FindAll<model::Period>(SearchQuery(name, role, tag).get());
}

Error PeriodRepo::Update(model::Period period) { return UpsertByID(c, period); }

}  // namespace vendrel::mongo
