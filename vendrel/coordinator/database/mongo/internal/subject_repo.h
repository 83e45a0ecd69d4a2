// The monitored subjects in "Subjects", and the role vocabulary over them.
// What each operation matches and returns: model::SubjectRepo and
// model::RoleRepo in repos.h.
#pragma once

#include "vendrel/coordinator/database/mongo/internal/collection.h"
#include "vendrel/shared/model/repos.h"

namespace vendrel::mongo {

class SubjectRepo final : public model::SubjectRepo, public model::RoleRepo {
 public:
  explicit SubjectRepo(Collection c) : c(std::move(c)) {}

  Result<std::vector<model::Subject>> ByRoles(const model::Strings& roles) override;
  Result<int64_t> Count() override;
  Error Create(model::Subject& subject) override;
  Error Delete(const UUID& subjectID) override;
  Result<model::Subject> Find(const UUID& id) override;
  Result<model::Subject> Named(const std::string& name) override;
  Result<std::vector<model::Subject>> Search(const std::string& name,
                                             const std::string& role) override;
  Error Update(const model::Subject& subject) override;

  Result<model::Strings> AllRoles() override;
  Result<int64_t> CountRoles() override;
  Result<model::Strings> SharedRoles(const std::string& role) override;

 private:
  Collection c;
};

}  // namespace vendrel::mongo
