/*
 * Finds the periods in force now, for a set of types, for a subject, or for a subject and tags.
 * Each finder starts with an empty filter and chains the append helpers with &&, so the first
 * append that fails skips the rest. Such a partial filter is never sent: the finder returns
 * NotBuilt and an empty list instead. The helpers write different top-level keys into the same
 * document, and MongoDB requires all of them to match.
 */
#include "vendrel/coordinator/database/mongo/internal/period_repo.h"

#include "vendrel/coordinator/database/mongo/internal/query.h"

namespace vendrel::mongo {

namespace {

// "start" <= now <= "end", then "type" among types when any are given. The
// clock is read once for each bound.
bool AppendInForce(bson_t* q, const std::vector<model::PeriodType>& types) {
  // MongoDB does not match a missing field against these bounds, so a period stored without
  // "start" or "end" is not found.
  return AppendDoc(q, "start", [](bson_t* cond) {
           return AppendTime(cond, "$lte", model::Time::Now());
         }) &&
         AppendDoc(q, "end", [](bson_t* cond) {
           return AppendTime(cond, "$gte", model::Time::Now());
         }) &&
         (types.empty() || AppendIn(q, "type", types));
}

// {"$or": [{key: {"$size": 0}}, {key: null}]}: the list is empty or unset.
bool AppendNone(bson_t* q, std::string_view key) {
  // Both branches are needed: "$size" 0 matches only an actual empty array, while null matches a
  // null or missing field. The keys "0" and "1" are the positions BSON uses for array elements.
  return AppendArray(q, "$or", [&](bson_t* any) {
    return AppendDoc(any, "0", [&](bson_t* member) {
             return AppendDoc(member, key, [](bson_t* size) {
               return AppendInt(size, "$size", 0);
             });
           }) &&
           AppendDoc(any, "1", [&](bson_t* member) {
             return AppendNull(member, key);
           });
  });
}

// {"$or": [{"roles": {"$in": roles}}, {"subjects": id}, ...]}; with
// everywhere, also the periods that name neither roles nor subjects.
bool AppendCovers(bson_t* q, const model::Subject& subject, bool everywhere) {
  return AppendArray(q, "$or", [&](bson_t* any) {
    return AppendDoc(any, "0", [&](bson_t* member) {
             return AppendIn(member, "roles", subject.Roles);
           }) &&
           AppendDoc(any, "1", [&](bson_t* member) {
             return AppendUUID(member, "subjects", subject.ID);
           }) &&
           (!everywhere || AppendDoc(any, "2", [](bson_t* member) {
              // Each AppendNone writes its own "$or"; two of them in one document would repeat
              // that key, so each gets a separate member of "$and".
              return AppendArray(member, "$and", [](bson_t* all) {
                return AppendDoc(all, "0", [](bson_t* none) {
                         return AppendNone(none, "roles");
                       }) &&
                       AppendDoc(all, "1", [](bson_t* none) {
                         return AppendNone(none, "subjects");
                       });
              });
            }));
  });
}

}  // namespace

Result<std::vector<model::Period>> PeriodRepo::FindByType(
    const std::vector<model::PeriodType>& types) {
  Bson q = NewBson();
  if (!AppendInForce(q.get(), types)) return {{}, NotBuilt(c.FullName())};
  return c.CountThenFindAll<model::Period>(q.get());
}

Result<std::vector<model::Period>> PeriodRepo::FindForSubject(
    const model::Subject& subject, const std::vector<model::PeriodType>& types) {
  Bson q = NewBson();
  const bool built =
      AppendCovers(q.get(), subject, false) &&
      // Untagged: the period applies to the subject as a whole.
      AppendDoc(q.get(), "tags", [](bson_t* eq) {
        // Appending nothing and returning true leaves an empty array, giving {"tags": {"$eq":
        // []}}.
        return AppendArray(eq, "$eq", [](bson_t*) { return true; });
      }) &&
      AppendInForce(q.get(), types);
  if (!built) return {{}, NotBuilt(c.FullName())};
  return c.CountThenFindAll<model::Period>(q.get());
}

Result<std::vector<model::Period>> PeriodRepo::FindForSubjectChecks(
    const model::Subject& subject, const model::Strings& tags,
    const std::vector<model::PeriodType>& types) {
  Bson q = NewBson();
  if (!AppendCovers(q.get(), subject, true) || !AppendIn(q.get(), "tags", tags) ||
      !AppendInForce(q.get(), types)) {
    return {{}, NotBuilt(c.FullName())};
  }
  return c.CountThenFindAll<model::Period>(q.get());
}

}  // namespace vendrel::mongo
