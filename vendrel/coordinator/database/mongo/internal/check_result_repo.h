// The history of check outcomes in "CheckResults": written and removed
// here, never read back.
// What each operation matches and returns: model::CheckResultRepo in repos.h.
#pragma once

#include "vendrel/coordinator/database/mongo/internal/collection.h"
#include "vendrel/shared/model/repos.h"

namespace vendrel::mongo {

class CheckResultRepo final : public model::CheckResultRepo {
 public:
  explicit CheckResultRepo(Collection c) : c(std::move(c)) {}

  Result<int64_t> Count() override;
  Error Create(model::CheckResult& check) override;
  Error DeleteByCheck(const UUID& checkID) override;
  Error DeleteBySubject(const UUID& subjectID) override;
  Error DeleteBySubjectCheck(const model::SubjectCheckID& id) override;

 private:
  Collection c;
};

}  // namespace vendrel::mongo
