// The periods in "Periods", and which of them are in force now.
// What each operation matches and returns: model::PeriodRepo in repos.h.
#pragma once

#include "vendrel/coordinator/database/mongo/internal/collection.h"
#include "vendrel/shared/model/repos.h"

namespace vendrel::mongo {

class PeriodRepo final : public model::PeriodRepo {
 public:
  explicit PeriodRepo(Collection c) : c(std::move(c)) {}

  Result<int64_t> Count() override;
  Error Create(model::Period& period) override;
  Error Delete(const UUID& periodID) override;
  Result<model::Period> Find(const UUID& id) override;
  Result<std::vector<model::Period>> FindByType(
      const std::vector<model::PeriodType>& types) override;
  Result<std::vector<model::Period>> FindForSubject(
      const model::Subject& subject,
      const std::vector<model::PeriodType>& types) override;
  Result<std::vector<model::Period>> FindForSubjectChecks(
      const model::Subject& subject, const model::Strings& tags,
      const std::vector<model::PeriodType>& types) override;
  Result<std::vector<model::Period>> Search(const std::string& name,
                                            const std::string& role,
                                            const std::string& tag) override;
  Error Update(const model::Period& period) override;

 private:
  Collection c;
};

}  // namespace vendrel::mongo
