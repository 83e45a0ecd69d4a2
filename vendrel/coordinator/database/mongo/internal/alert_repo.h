// The alert definitions in "Alerts".
// What each operation matches and returns: model::AlertRepo in repos.h.
#pragma once

#include "vendrel/coordinator/database/mongo/internal/collection.h"
#include "vendrel/shared/model/repos.h"

namespace vendrel::mongo {

class AlertRepo final : public model::AlertRepo {
 public:
  explicit AlertRepo(Collection c) : c(std::move(c)) {}

  Result<int64_t> Count() override;
  Error Create(model::Alert& alert) override;
  Error Delete(const UUID& alertID) override;
  Result<model::Alert> Find(const UUID& id) override;
  Result<std::vector<model::Alert>> FindByFilter(
      const model::Strings& roles, const model::Strings& tags) override;
  Result<std::vector<model::Alert>> Search(const std::string& name,
                                           const std::string& role,
                                           const std::string& tag) override;
  Error Update(const model::Alert& alert) override;

 private:
  Collection c;
};

}  // namespace vendrel::mongo
