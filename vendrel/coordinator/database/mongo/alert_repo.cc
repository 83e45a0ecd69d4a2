/*
 * Looks up alerts by roles and tags, both conditions in one query document; if either cannot be
 * appended, no query is run.
 */
#include "vendrel/coordinator/database/mongo/alert_repo.h"

#include "vendrel/coordinator/database/mongo/query.h"

namespace vendrel::mongo {

Result<std::vector<model::Alert>> AlertRepo::FindByFilter(
    const model::Strings& roles, const model::Strings& tags) {
  Bson q = NewBson();
  if (!AppendIn(q.get(), "roles", roles) || !AppendIn(q.get(), "tags", tags)) {
    return {{}, NotBuilt(c.FullName())};
  }
  return c.CountThenFindAll<model::Alert>(q.get());
}

}  // namespace vendrel::mongo
