// The alert definitions in "Alerts".
// What each operation matches and returns: model::AlertRepo in repos.h.
#pragma once

#include "vendrel/coordinator/database/mongo/internal/keyed_repo.h"
#include "vendrel/shared/model/repos.h"

namespace vendrel::mongo {

// Count, Create, Delete, Find, Search and Update: TaggedRepo.
class AlertRepo final : public TaggedRepo<model::Alert, model::AlertRepo> {
 public:
  using TaggedRepo::TaggedRepo;

  Result<std::vector<model::Alert>> FindByFilter(
      const model::Strings& roles, const model::Strings& tags) override;
};

}  // namespace vendrel::mongo
