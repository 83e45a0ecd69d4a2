/*
 * Keeps check states under a compound _id of subject and check, and sums them up on the server.
 * Finds and removals work by that id or by a filter built first. The two summaries build an
 * aggregation pipeline, read its rows through AllRows and copy them into the model's types. A
 * filter or pipeline that cannot be built is returned as an error before it is used.
 */
#include "vendrel/coordinator/database/mongo/internal/check_state_repo.h"

#include "vendrel/coordinator/database/mongo/internal/crud.h"
#include "vendrel/coordinator/database/mongo/internal/query.h"

namespace vendrel::mongo {

namespace {

// A row of the workload pipeline.
struct coordinatorLoadRaw {
  UUID Coordinator;  // "_id"
  int64_t Load = 0;  // "count"
};

// A row of the worst-status pipeline.
struct roleStatus {
  model::CheckStatus Status{};  // "_id"
  int64_t Count = 0;            // "count"
};

// A member whose field is absent from the row keeps the value it came in with, so out should
// arrive freshly made.
void ReadRow(const bson_t* row, coordinatorLoadRaw* out) {
  bson_iter_t it;
  if (!bson_iter_init(&it, row)) return;
  while (bson_iter_next(&it)) {
    std::string_view key = bson_iter_key(&it);
    if (key == "_id") out->Coordinator = ReadUUID(it);
    if (key == "count") out->Load = ReadInt(it);
  }
}

void ReadRow(const bson_t* row, roleStatus* out) {
  bson_iter_t it;
  if (!bson_iter_init(&it, row)) return;
  while (bson_iter_next(&it)) {
    std::string_view key = bson_iter_key(&it);
    // The number is cast without a range check; a value that CountInRolesByStatus has no case for
    // ends in its default branch.
    if (key == "_id") out->Status = static_cast<model::CheckStatus>(ReadInt(it));
    if (key == "count") out->Count = ReadInt(it);
  }
}

// Every row of the pipeline; the callers read none of them on an error.
template <class Row>
Result<std::vector<Row>> AllRows(Collection& c, const bson_t* pipeline) {
  // The type of row picks the ReadRow overload, so a new row type needs an overload of its own.
  return c.AggregateAll<Row>(pipeline, [](const bson_t* doc, Row* row) { ReadRow(doc, row); });
}

}  // namespace

Result<model::CoordinatorLoad> CheckStateRepo::CoordinatorWorkload() {
  Bson pipeline = NewBson();
  model::CoordinatorLoad load;
  // The stages form an array keyed by position. With states owned by A, A and B, the rows are A
  // with 2 and B with 1.
  const bool built = AppendArray(pipeline.get(), "pipeline", [](bson_t* stages) {
    return AppendDoc(stages, "0", [](bson_t* stage) {
      return AppendCountBy(stage, "$owner");
    });
  });
  if (!built) return {load, NotBuilt(c.FullName())};
  auto [rows, err] = AllRows<coordinatorLoadRaw>(c, pipeline.get());
  if (err) return {load, err};
  for (const auto& row : rows) {
    // The row of the states that no coordinator owns.
    if (row.Coordinator.IsZero()) continue;
    // A coordinator that owns no state produces no row, so it is absent from the map rather than
    // present with 0.
    load[row.Coordinator] = row.Load;
  }
  return {load, Error()};
}

Result<int64_t> CheckStateRepo::Count() { return c.Count(nullptr); }

Result<model::StatusSummary> CheckStateRepo::CountInRolesByStatus(
    const model::Strings& roles) {
  Bson pipeline = NewBson();
  const bool built = AppendArray(pipeline.get(), "pipeline", [&](bson_t* stages) {
    return AppendDoc(stages, "0", [&](bson_t* stage) {
             // The match has to come before the grouping, so that states outside the given roles
             // have no part in a subject's worst status.
             return AppendDoc(stage, "$match", [&](bson_t* match) {
               return AppendListOp(match, "roles", "$all", roles);
             });
           }) &&
           // One row per subject with its worst status, then subjects per
           // status.
           AppendDoc(stages, "1", [](bson_t* stage) {
             return AppendDoc(stage, "$group", [](bson_t* group) {
               // Grouping by the subject half of _id folds a subject's states into one row:
               // statuses 1, 3 and 1 give a maxstatus of 3. This relies on the stored numbers
               // rising with severity.
               return AppendString(group, "_id", "$_id.subjectid") &&
                      AppendDoc(group, "maxstatus", [](bson_t* max) {
                        return AppendString(max, "$max", "$status");
                      });
             });
           }) &&
           AppendDoc(stages, "2", [](bson_t* stage) {
             // Counts the rows of the stage before, which are subjects and no longer states:
             // maxstatus values 1, 3 and 3 give status 1 with count 1 and status 3 with count 2.
             return AppendCountBy(stage, "$maxstatus");
           });
  });

  model::StatusSummary summary;
  if (!built) return {summary, NotBuilt(c.FullName())};
  auto [rows, err] = AllRows<roleStatus>(c, pipeline.get());
  if (err) return {summary, err};
  // A subject counts once, under its greatest status. If that is none of the three named here, the
  // subject is in no count, whatever its other states are. A status without a row leaves its field
  // as StatusSummary starts it.
  for (const auto& row : rows) {
    switch (row.Status) {
      case model::CheckStatus::OK: summary.Ok = row.Count; break;
      case model::CheckStatus::Warning: summary.Warning = row.Count; break;
      case model::CheckStatus::Critical: summary.Critical = row.Count; break;
      default: break;  // Failed and None are not counted
    }
  }
  return {summary, Error()};
}

// Each removal takes one matching state per call.

Error CheckStateRepo::DeleteByCheck(const UUID& checkID) {
  Bson q = NewBson();
  if (!AppendUUID(q.get(), "_id.checkid", checkID)) return NotBuilt(c.FullName());
  return c.RemoveOne(q.get());
}

Error CheckStateRepo::DeleteBySubject(const UUID& subjectID) {
  Bson q = NewBson();
  if (!AppendUUID(q.get(), "_id.subjectid", subjectID)) return NotBuilt(c.FullName());
  return c.RemoveOne(q.get());
}

// The pair is the whole _id of a state, so the helper for ids serves here instead of a filter on
// dotted names.
Error CheckStateRepo::DeleteBySubjectCheck(const model::SubjectCheckID& id) {
  return RemoveByID(c, id);
}

Result<model::CheckState> CheckStateRepo::Find(const model::SubjectCheckID& id) {
  return FindByID<model::CheckState>(c, id);
}

Result<std::vector<model::CheckState>> CheckStateRepo::ForOwner(const UUID& owner) {
  Bson q = NewBson();
  if (!AppendUUID(q.get(), "owner", owner)) return {{}, NotBuilt(c.FullName())};
  return c.FindAll<model::CheckState>(q.get());
}

Result<std::vector<model::CheckState>> CheckStateRepo::ForTypes(
    const std::vector<model::CheckType>& types) {
  Bson q = NewBson();
  if (!AppendIn(q.get(), "type", types)) return {{}, NotBuilt(c.FullName())};
  return c.FindAll<model::CheckState>(q.get());
}

Result<std::vector<model::CheckState>> CheckStateRepo::InStatusRoles(
    const std::vector<model::CheckStatus>& statuses, const model::Strings& roles) {
  Bson q = NewBson();
  // In MongoDB $all with an empty list matches nothing, so the roles condition is left out when no
  // roles are given. With roles, a state has to carry every one of them.
  if (!AppendIn(q.get(), "status", statuses) ||
      (!roles.empty() && !AppendListOp(q.get(), "roles", "$all", roles))) {
    return {{}, NotBuilt(c.FullName())};
  }
  return c.CountThenFindAll<model::CheckState>(q.get());
}

Error CheckStateRepo::Upsert(const model::CheckState& state) { return UpsertByID(c, state); }

}  // namespace vendrel::mongo
