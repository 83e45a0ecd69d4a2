// The history of check results in "CheckResults", against the test
// database.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "vendrel/shared/model/errors.h"
#include "vendrel/shared/utils/timeuuid.h"
#include "tests/support/fixed_ids.h"
#include "tests/support/removal_contract.h"
#include "tests/support/repo_fixture.h"
#include "tests/support/stored_records.h"

namespace vendrel::testsupport {
namespace {

using model::CheckResult;
using model::CheckStatus;
using model::ErrNotFound;
using model::SubjectCheckID;

// Fixed identifiers: subjects 0x51.., checks 0xc1..
const UUID kS1 = Id(0x51, 1), kS2 = Id(0x51, 2), kS3 = Id(0x51, 3);
const UUID kC1 = Id(0xc1, 1), kC2 = Id(0xc1, 2), kC3 = Id(0xc1, 3);

// Leaves ID at its default, since Create gives the record its identifier. The instant is the same
// for every record, so two results for one pair can differ in status alone.
CheckResult MakeResult(const UUID& subject, const UUID& check, CheckStatus status) {
  CheckResult r;
  r.SubjectCheckID = {subject, check};
  r.Time = model::Time::FromUnixMillis(1700000000123);
  r.Status = status;
  return r;
}

class CheckResultRepoTest : public RepoTest {
 protected:
  model::CheckResultRepo& Results() { return Ctx().CheckResultRepo(); }

  // A failed count is reported without ending the test, and n is still returned.
  int64_t Count() {
    auto [n, err] = Results().Count();
    EXPECT_FALSE(err) << err.Text();
    return n;
  }

  // The stored documents, read past the repository.
  std::vector<CheckResult> Stored() { return StoredRecords<CheckResult>(Raw(), Db(), "CheckResults"); }

  std::set<UUID> StoredIDs() {
    std::set<UUID> ids;
    for (const auto& r : Stored()) ids.insert(r.ID);
    return ids;
  }
};

// Relies on the collection starting out empty. Zero is an ordinary answer here, without an error,
// whereas the removals answer ErrNotFound when nothing matches.
TEST_F(CheckResultRepoTest, CountOfNothingIsZero) {
  auto [n, err] = Results().Count();
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(n, 0);
}

TEST_F(CheckResultRepoTest, CreateStoresEveryResultUnderANewIdentifier) {
  CheckResult r = MakeResult(kS1, kC1, CheckStatus::Warning);
  // With an identifier already set, the test shows that Create replaces it; a default one would
  // also pass if Create merely filled a gap.
  r.ID = NewTimeUUID();
  const UUID given = r.ID;
  ASSERT_FALSE(Results().Create(r));
  // Create writes the new identifier into r, so the first one must be copied before the second
  // call overwrites it.
  const CheckResult first = r;
  // By now r carries an identifier that is already stored, so this call must add a second
  // document, neither colliding with the first nor replacing it.
  ASSERT_FALSE(Results().Create(r));
  EXPECT_NE(first.ID, given);
  EXPECT_NE(r.ID, first.ID);

  // Both stored whole, nothing under the identifier the record came with.
  auto stored = Stored();
  ASSERT_EQ(stored.size(), 2u);
  std::set<UUID> ids;
  for (const auto& s : stored) {
    ids.insert(s.ID);
    EXPECT_EQ(s.SubjectCheckID, r.SubjectCheckID);
    EXPECT_EQ(s.Time, r.Time);
    EXPECT_EQ(s.Status, r.Status);
  }
  // Comparing sets leaves the server free to return the documents in either order.
  EXPECT_EQ(ids, (std::set<UUID>{first.ID, r.ID}));
  EXPECT_EQ(Count(), 2);
}

struct ResultRemovals {
  using Repo = model::CheckResultRepo;
  using Record = CheckResult;
  static constexpr const char* kCollection = "CheckResults";
  static Repo& Of(model::AppContext& ctx) { return ctx.CheckResultRepo(); }
  // The order matters, because Cases() names the expected removals by position in this list. The
  // last record, S3 with C3, is matched by no case.
  static std::vector<Record> Records() {
    return {
        MakeResult(kS1, kC1, CheckStatus::OK),       MakeResult(kS1, kC1, CheckStatus::Critical),
        MakeResult(kS1, kC2, CheckStatus::OK),       MakeResult(kS2, kC1, CheckStatus::Warning),
        MakeResult(kS3, kC3, CheckStatus::Failed),
    };
  }
  // The record comes by non-const reference because Create fills in its ID, which KeyOf can read
  // only after this call.
  static Error Store(Repo& repo, Record& r) { return repo.Create(r); }
  static UUID KeyOf(const Record& r) { return r.ID; }
  // DeleteByCheck(kC1), for example, matches positions 0, 1 and 3, across two subjects. An empty
  // list means that nothing matches, also when a known identifier is passed in the other role,
  // such as kC1 as a subject.
  static std::vector<RemovalCase<Repo>> Cases() {
    return {
        {"BySubjectCheck", [](Repo& r) { return r.DeleteBySubjectCheck({kS1, kC1}); }, {0, 1}},
        {"BySubject", [](Repo& r) { return r.DeleteBySubject(kS1); }, {0, 1, 2}},
        {"ByCheck", [](Repo& r) { return r.DeleteByCheck(kC1); }, {0, 1, 3}},
        // Subject and check are both known, but never together.
        {"ByUnstoredPair", [](Repo& r) { return r.DeleteBySubjectCheck({kS2, kC2}); }, {}},
        {"ByPairTurnedAround", [](Repo& r) { return r.DeleteBySubjectCheck({kC1, kS1}); }, {}},
        {"ByUnknownSubject", [](Repo& r) { return r.DeleteBySubject(kC1); }, {}},
        {"ByUnknownCheck", [](Repo& r) { return r.DeleteByCheck(kS1); }, {}},
    };
  }
};
INSTANTIATE_TYPED_TEST_SUITE_P(CheckResult, RemovalContract, ResultRemovals);

TEST_F(CheckResultRepoTest, RemovalsFromAnEmptyCollectionAreNotFound) {
  EXPECT_TRUE(Results().DeleteBySubjectCheck({kS1, kC1}) == ErrNotFound);
  EXPECT_TRUE(Results().DeleteBySubject(kS1) == ErrNotFound);
  EXPECT_TRUE(Results().DeleteByCheck(kC1) == ErrNotFound);
}

}  // namespace
}  // namespace vendrel::testsupport
