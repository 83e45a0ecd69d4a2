/*
 * Counts, stores and removes check results. The removals differ only in their filter, whose dotted
 * names reach into the embedded subjectcheckid document.
 */
#include "vendrel/coordinator/database/mongo/internal/check_result_repo.h"

#include "vendrel/coordinator/database/mongo/internal/crud.h"
#include "vendrel/coordinator/database/mongo/internal/query.h"

namespace vendrel::mongo {

Result<int64_t> CheckResultRepo::Count() { return c.Count(nullptr); }

Error CheckResultRepo::Create(model::CheckResult& check) {
  return CreateWithNewID(c, check);
}

// Each removal takes one matching result per call.

Error CheckResultRepo::DeleteByCheck(const UUID& checkID) {
  Bson q = NewBson();
  if (!AppendUUID(q.get(), "subjectcheckid.checkid", checkID)) {
    return NotBuilt(c.FullName());
  }
  return c.RemoveOne(q.get());
}

Error CheckResultRepo::DeleteBySubject(const UUID& subjectID) {
  Bson q = NewBson();
  if (!AppendUUID(q.get(), "subjectcheckid.subjectid", subjectID)) {
    return NotBuilt(c.FullName());
  }
  return c.RemoveOne(q.get());
}

Error CheckResultRepo::DeleteBySubjectCheck(const model::SubjectCheckID& id) {
  Bson q = NewBson();
  // Both ids are needed to single out the pair. If a failed append went unnoticed, the shorter
  // filter could match, and remove, a result of another subject or check.
  if (!AppendUUID(q.get(), "subjectcheckid.subjectid", id.SubjectID) ||
      !AppendUUID(q.get(), "subjectcheckid.checkid", id.CheckID)) {
    return NotBuilt(c.FullName());
  }
  return c.RemoveOne(q.get());
}

}  // namespace vendrel::mongo
