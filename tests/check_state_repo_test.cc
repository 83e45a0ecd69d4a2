// The current check states in "CheckStates", against the test database.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "vendrel/coordinator/database/mongo/internal/document.h"
#include "vendrel/coordinator/database/mongo/internal/values.h"
#include "vendrel/shared/model/errors.h"
#include "tests/support/fixed_ids.h"
#include "tests/support/removal_contract.h"
#include "tests/support/repo_fixture.h"
#include "tests/support/stored_records.h"

namespace vendrel::testsupport {
namespace {

using model::CheckState;
using model::CheckStatus;
using model::CheckType;
using model::ErrNotFound;
using model::Strings;
using model::SubjectCheckID;

// Fixed identifiers: subjects 0x51.., checks 0xc1.., coordinators 0xa0..
const UUID kS1 = Id(0x51, 1), kS2 = Id(0x51, 2), kS3 = Id(0x51, 3), kS4 = Id(0x51, 4),
           kS5 = Id(0x51, 5);
const UUID kC1 = Id(0xc1, 1), kC2 = Id(0xc1, 2), kC3 = Id(0xc1, 3);
const UUID kA = Id(0xa0, 1), kB = Id(0xa0, 2);
// The default-constructed identifier, which is also the owner a StateRow gets when none is given.
// A state that carries it belongs to no coordinator.
const UUID kNobody;

struct StateRow {
  // Not explicit, and defaulted from the third parameter on, so that tables can write a row as
  // {kS1, kC1} and spell out further values only up to the last one they need.
  StateRow(UUID subject, UUID check, CheckStatus status = CheckStatus::OK, Strings roles = {},
            CheckType type = CheckType::Exec, UUID owner = {})
      : subject(subject), check(check), status(status), roles(std::move(roles)), type(type),
        owner(owner) {}

  UUID subject, check;
  CheckStatus status;
  Strings roles;
  CheckType type;
  UUID owner;
};

// The two times differ by 60333 ms, so a mix-up of StatusChanged and Updated would show when whole
// states are compared. Reminders stay at their default, and a test that needs them sets them
// itself.
CheckState MakeState(const StateRow& s) {
  CheckState st;
  st.ID = {s.subject, s.check};
  st.StatusChanged = model::Time::FromUnixMillis(1700000000123);
  st.Updated = model::Time::FromUnixMillis(1700000060456);
  st.Status = s.status;
  st.Roles = s.roles;
  st.Tags = {"default"};
  st.Type = s.type;
  st.Owner = s.owner;
  return st;
}

// Pairs sorted, since results come in the server's order.
std::vector<SubjectCheckID> Pairs(const std::vector<CheckState>& states) {
  std::vector<SubjectCheckID> ids;
  for (const auto& s : states) ids.push_back(s.ID);
  // Duplicates are kept, so a state returned twice makes the comparison fail.
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Puts expected pairs into the same order as Pairs(), so that the tables may list them in any
// order.
std::vector<SubjectCheckID> Sorted(std::vector<SubjectCheckID> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

// "S1/C2" for the fixed identifiers, for messages.
std::string Label(const SubjectCheckID& id) {
  // The letters are fixed and only the last byte of each half is read, so the turned-around pair
  // {kC1, kS1} is labelled like {kS1, kC1}.
  return "S" + std::to_string(id.SubjectID.bytes[15]) + "/C" +
         std::to_string(id.CheckID.bytes[15]);
}

std::string Labels(const std::vector<SubjectCheckID>& ids) {
  std::string out;
  for (const auto& id : ids) out += Label(id) + " ";
  return out;
}

class CheckStateRepoTest : public RepoTest {
 protected:
  model::CheckStateRepo& States() { return Ctx().CheckStateRepo(); }

  // Rows go in through Upsert, so a repeated pair would replace the earlier row instead of adding
  // one.
  void Store(const std::vector<StateRow>& rows) {
    for (const auto& row : rows) {
      Error err = States().Upsert(MakeState(row));
      // In a helper, a failed ASSERT leaves the helper alone: the calling test goes on with the
      // rows stored so far.
      ASSERT_FALSE(err) << err.Text();
    }
  }

  int64_t Count() {
    auto [n, err] = States().Count();
    EXPECT_FALSE(err) << err.Text();
    return n;
  }

  // The stored documents, read past the repository.
  std::vector<CheckState> Stored() { return StoredRecords<CheckState>(Raw(), Db(), "CheckStates"); }
};

TEST_F(CheckStateRepoTest, UpsertKeepsOneStatePerPair) {
  CheckState first = MakeState({kS1, kC1, CheckStatus::OK, {"web"}, CheckType::Exec, kA});
  // Same pair, but a different status, role, type and owner. The empty owner matters: an update
  // that merged the records or skipped empty values would leave kA in place.
  CheckState second = MakeState({kS1, kC1, CheckStatus::Critical, {"db"}, CheckType::HTTP, {}});
  second.Reminders = {{"email", model::Time::FromUnixMillis(1700000100000)}};
  ASSERT_FALSE(States().Upsert(first));
  ASSERT_FALSE(States().Upsert(second));

  EXPECT_EQ(Count(), 1);
  auto [found, err] = States().Find({kS1, kC1});
  ASSERT_FALSE(err) << err.Text();
  // Compares the whole record, including the reminder that only the second state has.
  EXPECT_EQ(found, second);
}

TEST_F(CheckStateRepoTest, FindOfAnUnstoredPairIsNotFound) {
  Store({{kS1, kC1}, {kS2, kC2}});
  // First two halves that are both stored but in different states, then a stored pair turned
  // around, then a pair of which neither half is stored.
  for (const SubjectCheckID& id : {SubjectCheckID{kS1, kC2}, SubjectCheckID{kC1, kS1},
                                   SubjectCheckID{kS3, kC3}}) {
    SCOPED_TRACE(Label(id));
    auto [found, err] = States().Find(id);
    EXPECT_TRUE(err == ErrNotFound) << err.Text();
    // Along with the error comes a default state, not one that is partly filled.
    EXPECT_EQ(found, CheckState{});
  }
}

// The pair is matched as a whole sub-document, so its key order counts; the
// removals by one half of it address a field and do not care.
TEST_F(CheckStateRepoTest, PairStoredInTheOtherKeyOrderIsNotTheSameIdentity) {
  mongo::Bson doc = mongo::NewBson();
  // The sub-document is built in place inside doc: it must be closed with bson_append_document_end
  // before anything more is appended to the parent.
  bson_t id;
  BSON_APPEND_DOCUMENT_BEGIN(doc.get(), "_id", &id);
  mongo::AppendUUID(&id, "checkid", kC1);
  mongo::AppendUUID(&id, "subjectid", kS1);
  bson_append_document_end(doc.get(), &id);
  mongo::AppendInt(doc.get(), "status", 2);
  // Inserted past the repository, since a state stored through Upsert is found by its pair and so
  // could not show the mismatch.
  ASSERT_FALSE(InsertOne(Raw(), Db(), "CheckStates", doc.get()));

  auto [found, err] = States().Find({kS1, kC1});
  EXPECT_TRUE(err == ErrNotFound) << err.Text();
  EXPECT_EQ(found, CheckState{});
  EXPECT_TRUE(States().DeleteBySubjectCheck({kS1, kC1}) == ErrNotFound);
  // The failed removal left the document in place, and Count, which matches no pair, still sees
  // it.
  EXPECT_EQ(Count(), 1);

  EXPECT_FALSE(States().DeleteBySubject(kS1));
  EXPECT_EQ(Count(), 0);
}

// An empty owner is a value to match like any other and finds the unowned state. A coordinator
// without states gets an empty list and no error, unlike InStatusRoles, which answers ErrNotFound.
TEST_F(CheckStateRepoTest, ForOwner) {
  Store({{kS1, kC1, CheckStatus::OK, {}, CheckType::Exec, kA},
         {kS1, kC2, CheckStatus::OK, {}, CheckType::Exec, kA},
         {kS2, kC1, CheckStatus::OK, {}, CheckType::Exec, kB},
         {kS3, kC1, CheckStatus::OK, {}, CheckType::Exec, kNobody}});
  struct Case {
    std::string name;
    UUID owner;
    std::vector<SubjectCheckID> want;
  } cases[] = {
      {"A", kA, {{kS1, kC1}, {kS1, kC2}}},
      {"B", kB, {{kS2, kC1}}},
      {"nobody", kNobody, {{kS3, kC1}}},
      {"an idle coordinator", Id(0xa0, 9), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [found, err] = States().ForOwner(c.owner);
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(Pairs(found), Sorted(c.want)) << Labels(Pairs(found));
  }
}

// A state matches when its type is any of those listed. An empty list matches nothing rather than
// everything, and finding nothing is no error.
TEST_F(CheckStateRepoTest, ForTypes) {
  Store({{kS1, kC1, CheckStatus::OK, {}, CheckType::Exec},
         {kS1, kC2, CheckStatus::OK, {}, CheckType::HTTP},
         {kS2, kC3, CheckStatus::OK, {}, CheckType::Disk}});
  struct Case {
    std::vector<CheckType> types;
    std::vector<SubjectCheckID> want;
  } cases[] = {
      {{}, {}},
      {{CheckType::CPU}, {}},
      {{CheckType::Exec}, {{kS1, kC1}}},
      {{CheckType::Disk, CheckType::HTTP}, {{kS1, kC2}, {kS2, kC3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.types));
    auto [found, err] = States().ForTypes(c.types);
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(Pairs(found), Sorted(c.want)) << Labels(Pairs(found));
  }
}

// Statuses are alternatives, while roles must all be present. With {Warning, Critical} and
// {"linux"}, S1/C1 has the role but is OK, S1/C2 is Warning but lacks the role, and S2/C1 is left.
// An empty role list sets no condition; an empty status list matches nothing.
TEST_F(CheckStateRepoTest, InStatusRoles) {
  Store({{kS1, kC1, CheckStatus::OK, {"web", "linux"}},
         {kS1, kC2, CheckStatus::Warning, {"web"}},
         {kS2, kC1, CheckStatus::Critical, {"db", "linux"}},
         {kS3, kC3, CheckStatus::Failed, {}}});
  const auto OK = CheckStatus::OK, Warning = CheckStatus::Warning,
             Critical = CheckStatus::Critical, Failed = CheckStatus::Failed;
  struct Case {
    std::vector<CheckStatus> statuses;
    Strings roles;
    std::vector<SubjectCheckID> want;  // empty: ErrNotFound
  } cases[] = {
      {{}, {}, {}},
      {{}, {"web"}, {}},
      {{Critical}, {"web"}, {}},
      {{OK, Warning}, {}, {{kS1, kC1}, {kS1, kC2}}},
      {{Failed}, {}, {{kS3, kC3}}},
      {{Warning, Critical}, {"linux"}, {{kS2, kC1}}},
      // Every listed role must be among the state's.
      {{OK, Warning, Critical}, {"web", "linux"}, {{kS1, kC1}}},
      {{OK, Warning, Critical}, {"web", "db"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.statuses) + " " +
                 ::testing::PrintToString(c.roles));
    auto [found, err] = States().InStatusRoles(c.statuses, c.roles);
    if (c.want.empty()) {
      EXPECT_TRUE(err == ErrNotFound) << err.Text();
    } else {
      EXPECT_FALSE(err) << err.Text();
    }
    // Checked in the ErrNotFound cases too, where the returned list must be empty.
    EXPECT_EQ(Pairs(found), Sorted(c.want)) << Labels(Pairs(found));
  }
}

TEST_F(CheckStateRepoTest, CoordinatorWorkloadLeavesOutTheUnowned) {
  auto [none, none_err] = States().CoordinatorWorkload();
  EXPECT_FALSE(none_err) << none_err.Text();
  EXPECT_TRUE(none.empty());

  // Three states belong to kA and one to kB. The two unowned ones must not appear at all, not even
  // as an entry under the empty identifier.
  Store({{kS1, kC1, CheckStatus::OK, {}, CheckType::Exec, kA},
         {kS1, kC2, CheckStatus::OK, {}, CheckType::Exec, kA},
         {kS2, kC1, CheckStatus::OK, {}, CheckType::Exec, kA},
         {kS2, kC2, CheckStatus::OK, {}, CheckType::Exec, kB},
         {kS3, kC1, CheckStatus::OK, {}, CheckType::Exec, kNobody},
         {kS3, kC2, CheckStatus::OK, {}, CheckType::Exec, kNobody}});
  auto [load, err] = States().CoordinatorWorkload();
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(load, (model::CoordinatorLoad{{kA, 3}, {kB, 1}}));
}

// FerretDB, on either backend, has no "$max" accumulator in "$group":
// there the summary must come back as the server's refusal, not as zeros.
bool RefusesMax() { return IsFerretDB(CurrentServerKind()); }

// Checks that the refusal arrives intact: an error of its own kind, not taken for ErrNotFound,
// with the server's code and its text naming the accumulator.
void ExpectRefused(const Error& err) {
  EXPECT_TRUE(err) << "no error where the server refuses \"$max\"";
  EXPECT_FALSE(err == ErrNotFound);
  EXPECT_NE(err.Text().find("$max"), std::string::npos) << err.Text();
  // Compared as text so that a failure shows readable names.
  EXPECT_EQ(String(err.kind()), String(Error::Kind::kRefused)) << err.Text();
  EXPECT_NE(err.ServerCode(), 0) << err.Text();
}

// States are filtered by role first, and then each subject counts once, by the worst status left.
// For {"r"}, S1 is Critical through C2, S2 is Warning once despite two states, and S3, being
// Failed, falls under none of the three counts: 0, 1, 1. For {"q"}, S5 counts as OK, because its
// Warning state lacks the role; S1 and S4 are Critical: 1, 0, 2.
TEST_F(CheckStateRepoTest, CountInRolesByStatusCountsSubjectsByTheirWorstStatus) {
  Store({{kS1, kC1, CheckStatus::OK, {"r"}},
         {kS1, kC2, CheckStatus::Critical, {"r", "q"}},
         {kS2, kC1, CheckStatus::Warning, {"r"}},
         {kS2, kC2, CheckStatus::Warning, {"r"}},
         {kS3, kC1, CheckStatus::Failed, {"r"}},
         {kS4, kC1, CheckStatus::Critical, {"q"}},
         {kS5, kC1, CheckStatus::OK, {"q"}},
         {kS5, kC2, CheckStatus::Warning, {}}});
  struct Case {
    Strings roles;
    model::StatusSummary want;
  } cases[] = {
      {{"r"}, {0, 1, 1}},
      {{"q"}, {1, 0, 2}},
      {{"r", "q"}, {0, 0, 1}},
      {{"nope"}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.roles));
    auto [summary, err] = States().CountInRolesByStatus(c.roles);
    if (RefusesMax()) {
      ExpectRefused(err);
      // After a refusal the summary holds no counts worth checking. This applies to each row, even
      // the role that no state has.
      continue;
    }
    EXPECT_FALSE(err) << err.Text();
    // Compared field by field, so that a failure names the count that is off.
    EXPECT_EQ(summary.Ok, c.want.Ok);
    EXPECT_EQ(summary.Warning, c.want.Warning);
    EXPECT_EQ(summary.Critical, c.want.Critical);
  }
}

// Here an empty role list matches nothing, whereas for InStatusRoles it sets no condition. One row
// has a role and the other has none, and neither may be counted.
TEST_F(CheckStateRepoTest, CountInRolesByStatusOfNoRolesCountsNothing) {
  Store({{kS1, kC1, CheckStatus::Critical, {"r"}}, {kS2, kC1, CheckStatus::OK, {}}});
  auto [summary, err] = States().CountInRolesByStatus({});
  if (RefusesMax()) return ExpectRefused(err);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(summary, model::StatusSummary{});
}

struct StateRemovals {
  using Repo = model::CheckStateRepo;
  using Record = CheckState;
  static constexpr const char* kCollection = "CheckStates";
  static Repo& Of(model::AppContext& ctx) { return ctx.CheckStateRepo(); }
  // Cases() refers to these by position: 0 to 2 share subject S1, while 0 and 3 share check C1.
  static std::vector<Record> Records() {
    return {MakeState({kS1, kC1}), MakeState({kS1, kC2}), MakeState({kS1, kC3}),
            MakeState({kS2, kC1})};
  }
  // Unlike a check result, a state has its key before it is stored, as MakeState sets the pair;
  // KeyOf does not depend on this call.
  static Error Store(Repo& repo, Record& s) { return repo.Upsert(s); }
  static SubjectCheckID KeyOf(const Record& s) { return s.ID; }
  // DeleteBySubjectCheck({kS1, kC2}) must take position 1 alone, although its neighbours share the
  // subject. ByUnknownCheck passes a stored subject as a check, so a removal that matched the
  // wrong half would show.
  static std::vector<RemovalCase<Repo>> Cases() {
    return {
        {"BySubject", [](Repo& r) { return r.DeleteBySubject(kS1); }, {0, 1, 2}},
        {"ByCheck", [](Repo& r) { return r.DeleteByCheck(kC1); }, {0, 3}},
        {"BySubjectCheck", [](Repo& r) { return r.DeleteBySubjectCheck({kS1, kC2}); }, {1}},
        // Subject and check are both known, but never together.
        {"ByUnstoredPair", [](Repo& r) { return r.DeleteBySubjectCheck({kS2, kC2}); }, {}},
        {"ByUnknownSubject", [](Repo& r) { return r.DeleteBySubject(kS3); }, {}},
        {"ByUnknownCheck", [](Repo& r) { return r.DeleteByCheck(kS1); }, {}},
    };
  }
};
INSTANTIATE_TYPED_TEST_SUITE_P(CheckState, RemovalContract, StateRemovals);

// Count answers zero without an error, while Find, the removals and InStatusRoles report
// ErrNotFound. Callers have to tell that apart from a real failure.
TEST_F(CheckStateRepoTest, EmptyCollection) {
  auto [n, err] = States().Count();
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(n, 0);
  auto [found, find_err] = States().Find({kS1, kC1});
  EXPECT_TRUE(find_err == ErrNotFound) << find_err.Text();
  EXPECT_TRUE(States().DeleteBySubjectCheck({kS1, kC1}) == ErrNotFound);
  EXPECT_TRUE(States().DeleteBySubject(kS1) == ErrNotFound);
  EXPECT_TRUE(States().DeleteByCheck(kC1) == ErrNotFound);
  auto [in, in_err] = States().InStatusRoles({CheckStatus::OK}, {});
  EXPECT_TRUE(in_err == ErrNotFound) << in_err.Text();
  EXPECT_TRUE(in.empty());
}

}  // namespace
}  // namespace vendrel::testsupport
