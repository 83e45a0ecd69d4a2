// The periods in "Periods", and which of them are in force now.
// What each operation matches and returns: model::PeriodRepo in repos.h.
#pragma once

#include "vendrel/coordinator/database/mongo/internal/keyed_repo.h"
#include "vendrel/shared/model/repos.h"

namespace vendrel::mongo {

// Count, Create, Delete, Find, Search and Update: TaggedRepo.
class PeriodRepo final : public TaggedRepo<model::Period, model::PeriodRepo> {
 public:
  using TaggedRepo::TaggedRepo;

  Result<std::vector<model::Period>> FindByType(
      const std::vector<model::PeriodType>& types) override;
  Result<std::vector<model::Period>> FindForSubject(
      const model::Subject& subject,
      const std::vector<model::PeriodType>& types) override;
  Result<std::vector<model::Period>> FindForSubjectChecks(
      const model::Subject& subject, const model::Strings& tags,
      const std::vector<model::PeriodType>& types) override;
};

}  // namespace vendrel::mongo
