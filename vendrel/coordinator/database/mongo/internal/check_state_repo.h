// The current state of every check on every subject, in "CheckStates", and
// the two summaries the coordinators compute over them.
// What each operation matches and returns: model::CheckStateRepo in repos.h.
#pragma once

#include "vendrel/coordinator/database/mongo/internal/collection.h"
#include "vendrel/shared/model/repos.h"

namespace vendrel::mongo {

class CheckStateRepo final : public model::CheckStateRepo {
 public:
  explicit CheckStateRepo(Collection c) : c(std::move(c)) {}

  Result<model::CoordinatorLoad> CoordinatorWorkload() override;
  Result<int64_t> Count() override;
  Result<model::StatusSummary> CountInRolesByStatus(
      const model::Strings& roles) override;
  Error DeleteByCheck(const UUID& checkID) override;
  Error DeleteBySubject(const UUID& subjectID) override;
  Error DeleteBySubjectCheck(const model::SubjectCheckID& id) override;
  Result<model::CheckState> Find(const model::SubjectCheckID& id) override;
  Result<std::vector<model::CheckState>> ForOwner(const UUID& owner) override;
  Result<std::vector<model::CheckState>> ForTypes(
      const std::vector<model::CheckType>& types) override;
  Result<std::vector<model::CheckState>> InStatusRoles(
      const std::vector<model::CheckStatus>& statuses,
      const model::Strings& roles) override;
  Error Upsert(const model::CheckState& state) override;

 private:
  Collection c;
};

}  // namespace vendrel::mongo
