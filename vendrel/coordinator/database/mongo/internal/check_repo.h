// The check definitions in "Checks", and the tag vocabulary over them.
// What each operation matches and returns: model::CheckRepo and
// model::TagRepo in repos.h.
#pragma once

#include "vendrel/coordinator/database/mongo/internal/collection.h"
#include "vendrel/shared/model/repos.h"

namespace vendrel::mongo {

class CheckRepo final : public model::CheckRepo, public model::TagRepo {
 public:
  explicit CheckRepo(Collection c) : c(std::move(c)) {}

  Result<int64_t> Count() override;
  Error Create(model::Check& check) override;
  Error Delete(const UUID& checkID) override;
  Result<model::Check> Find(const UUID& id) override;
  Result<std::vector<model::Check>> ForRoles(const model::Strings& roles) override;
  Result<std::vector<model::Check>> OfTypes(
      const std::vector<model::CheckType>& types) override;
  Result<std::vector<model::Check>> OfTypesForRoles(
      const std::vector<model::CheckType>& types,
      const model::Strings& roles) override;
  Result<std::vector<model::Check>> Search(const std::string& name,
                                           const std::string& role,
                                           const std::string& tag) override;
  Error Update(const model::Check& check) override;

  Result<model::Strings> AllTags() override;
  Result<int64_t> CountTags() override;

 private:
  Collection c;
};

}  // namespace vendrel::mongo
