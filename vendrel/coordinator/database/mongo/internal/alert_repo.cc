#include "vendrel/coordinator/database/mongo/internal/alert_repo.h"

#include "vendrel/coordinator/database/mongo/internal/crud.h"
#include "vendrel/coordinator/database/mongo/internal/query.h"

namespace vendrel::mongo {

Result<int64_t> AlertRepo::Count() { return c.Count(nullptr); }

Error AlertRepo::Create(model::Alert& alert) { return CreateWithNewID(c, alert); }

Error AlertRepo::Delete(const UUID& alertID) { return RemoveByID(c, alertID); }

Result<model::Alert> AlertRepo::Find(const UUID& id) {
  return FindByID<model::Alert>(c, id);
}

Result<std::vector<model::Alert>> AlertRepo::FindByFilter(
    const model::Strings& roles, const model::Strings& tags) {
  Bson q = NewBson();
  if (!AppendIn(q.get(), "roles", roles) || !AppendIn(q.get(), "tags", tags)) {
    return {{}, NotBuilt(c.FullName())};
  }
  return c.CountThenFindAll<model::Alert>(q.get());
}

Result<std::vector<model::Alert>> AlertRepo::Search(const std::string& name,
                                                    const std::string& role,
                                                    const std::string& tag) {
  Bson q = SearchQuery(name, role, tag);
  if (!q) return {{}, NotBuilt(c.FullName())};
  return c.FindAll<model::Alert>(q.get());
}

Error AlertRepo::Update(const model::Alert& alert) { return UpsertByID(c, alert); }

}  // namespace vendrel::mongo
