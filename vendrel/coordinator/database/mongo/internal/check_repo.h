// The check definitions in "Checks", and the tag vocabulary over them.
// What each operation matches and returns: model::CheckRepo and
// model::TagRepo in repos.h.
#pragma once

#include "vendrel/coordinator/database/mongo/internal/keyed_repo.h"
#include "vendrel/shared/model/repos.h"

namespace vendrel::mongo {

// Count, Create, Delete, Find, Search and Update: TaggedRepo.
class CheckRepo final : public TaggedRepo<model::Check, model::CheckRepo>,
                        public model::TagRepo {
 public:
  using TaggedRepo::TaggedRepo;

  Result<std::vector<model::Check>> ForRoles(const model::Strings& roles) override;
  Result<std::vector<model::Check>> OfTypes(
      const std::vector<model::CheckType>& types) override;
  Result<std::vector<model::Check>> OfTypesForRoles(
      const std::vector<model::CheckType>& types,
      const model::Strings& roles) override;

  Result<model::Strings> AllTags() override;
  Result<int64_t> CountTags() override;
};

}  // namespace vendrel::mongo
