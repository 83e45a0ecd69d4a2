/*
 * Finds checks by role and by type, and lists and counts the tags over the whole collection. The
 * finders build a filter first and return an error instead of querying when it cannot be built.
 */
#include "vendrel/coordinator/database/mongo/internal/check_repo.h"

#include "vendrel/coordinator/database/mongo/internal/crud.h"
#include "vendrel/coordinator/database/mongo/internal/query.h"

namespace vendrel::mongo {

Result<std::vector<model::Check>> CheckRepo::ForRoles(const model::Strings& roles) {
  Bson q = NewBson();
  if (!AppendIn(q.get(), "roles", roles)) return {{}, NotBuilt(c.FullName())};
  return c.CountThenFindAll<model::Check>(q.get());
}

Result<std::vector<model::Check>> CheckRepo::OfTypes(
    const std::vector<model::CheckType>& types) {
  Bson q = NewBson();
  if (!AppendIn(q.get(), "type", types)) return {{}, NotBuilt(c.FullName())};
  return c.CountThenFindAll<model::Check>(q.get());
}

Result<std::vector<model::Check>> CheckRepo::OfTypesForRoles(
    const std::vector<model::CheckType>& types, const model::Strings& roles) {
  Bson q = NewBson();
  // Both conditions share one filter, so a check has to match by type and by role. A failure of
  // either append ends the call.
  if (!AppendIn(q.get(), "type", types) || !AppendIn(q.get(), "roles", roles)) {
    return {{}, NotBuilt(c.FullName())};
  }
  return c.CountThenFindAll<model::Check>(q.get());
}

Result<model::Strings> CheckRepo::AllTags() { return c.Distinct("tags", nullptr); }

Result<int64_t> CheckRepo::CountTags() { return CountDistinctMembers(c, "tags"); }

}  // namespace vendrel::mongo
