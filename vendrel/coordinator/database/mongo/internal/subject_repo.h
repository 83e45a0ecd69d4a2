// The monitored subjects in "Subjects", and the role vocabulary over them.
// What each operation matches and returns: model::SubjectRepo and
// model::RoleRepo in repos.h.
#pragma once

#include "vendrel/coordinator/database/mongo/internal/keyed_repo.h"
#include "vendrel/shared/model/repos.h"

namespace vendrel::mongo {

// Count, Create, Delete, Find and Update: KeyedRepo.
class SubjectRepo final : public KeyedRepo<model::Subject, model::SubjectRepo>,
                          public model::RoleRepo {
 public:
  using KeyedRepo::KeyedRepo;

  Result<std::vector<model::Subject>> ByRoles(const model::Strings& roles) override;
  Result<model::Subject> Named(const std::string& name) override;
  // Subjects carry no tags.
  Result<std::vector<model::Subject>> Search(const std::string& name,
                                             const std::string& role) override;

  Result<model::Strings> AllRoles() override;
  Result<int64_t> CountRoles() override;
  Result<model::Strings> SharedRoles(const std::string& role) override;
};

}  // namespace vendrel::mongo
