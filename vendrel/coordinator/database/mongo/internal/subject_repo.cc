/*
 * Looks up subjects by role or name and derives the role vocabulary from the subjects' own "roles"
 * fields. ByRoles, Named and SharedRoles build a BSON filter first and return a NotBuilt error,
 * without querying, when a value cannot be appended.
 */
#include "vendrel/coordinator/database/mongo/internal/subject_repo.h"

#include "vendrel/coordinator/database/mongo/internal/crud.h"
#include "vendrel/coordinator/database/mongo/internal/query.h"

namespace vendrel::mongo {

Result<std::vector<model::Subject>> SubjectRepo::ByRoles(
    const model::Strings& roles) {
  Bson q = NewBson();
  if (!AppendIn(q.get(), "roles", roles)) return {{}, NotBuilt(c.FullName())};
  return c.FindAll<model::Subject>(q.get());
}

Result<model::Subject> SubjectRepo::Named(const std::string& name) {
  Bson q = NewBson();
  if (!AppendString(q.get(), "name", name)) return {{}, NotBuilt(c.FullName())};
  return c.FindOne<model::Subject>(q.get());
}

Result<std::vector<model::Subject>> SubjectRepo::Search(const std::string& name,
                                                        const std::string& role) {
  // The last argument takes the place of a tag, which subjects do not have.
  return FindMatching(name, role, "");
}

Result<model::Strings> SubjectRepo::AllRoles() {
  // No filter here, unlike SharedRoles, which narrows the same distinct query to one role's
  // holders.
  return c.Distinct("roles", nullptr);
}

Result<int64_t> SubjectRepo::CountRoles() {
  return CountDistinctMembers(c, "roles");
}

// Filters on subjects holding role, then collects the distinct roles of those subjects, so role
// itself is in the result: with subjects {a, b} and {b, c}, "a" gives a and b.
Result<model::Strings> SubjectRepo::SharedRoles(const std::string& role) {
  Bson q = NewBson();
  if (!AppendString(q.get(), "roles", role)) return {{}, NotBuilt(c.FullName())};
  return c.Distinct("roles", q.get());
}

}  // namespace vendrel::mongo
