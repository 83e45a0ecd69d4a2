/*
 * Conditions on roles and tags go into one filter document, whose fields MongoDB joins with AND,
 * so an alert has to meet both.
 */
#include "vendrel/coordinator/database/mongo/internal/alert_repo.h"

#include "vendrel/coordinator/database/mongo/internal/query.h"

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
