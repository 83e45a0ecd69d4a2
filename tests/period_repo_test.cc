// The periods in "Periods" and the questions of which are in force now,
// against the test database.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "vendrel/coordinator/database/mongo/internal/document.h"
#include "vendrel/shared/model/errors.h"
#include "vendrel/shared/utils/timeuuid.h"
#include "tests/support/fixed_ids.h"
#include "tests/support/keyed_repo_contract.h"
#include "tests/support/repo_fixture.h"
#include "tests/support/search_contract.h"

namespace vendrel::testsupport {
namespace {

using model::ErrNotFound;
using model::Period;
using model::PeriodType;
using model::Strings;
using model::Subject;
using model::Time;

// In milliseconds, the unit At() takes: an hour is 3,600,000.
constexpr int64_t kHour = 3600 * 1000;

// Whole milliseconds from the clock now, as a stored time reads back.
Time At(int64_t millis_from_now) {
  // Each call reads the clock afresh, so two calls may lie a few milliseconds apart. A negative
  // argument gives a time in the past.
  return Time::FromUnixMillis(Time::Now().UnixMillis() + millis_from_now);
}

// Subjects 0x51..
const UUID kS = Id(0x51, 1), kOther = Id(0x51, 2), kStranger = Id(0x51, 3);

// No test stores a period of type kT3, so a query for kT3 alone must come back empty.
const PeriodType kT1{1}, kT2{2}, kT3{3};

// In force from an hour ago to an hour from now unless moved.
Period MakePeriod(std::string name, PeriodType type, Strings roles, Strings tags,
                  std::vector<UUID> subjects) {
  // The ID is left unset here. A test that goes round the repository's Create has to set one
  // itself.
  Period p;
  p.Name = std::move(name);
  p.Type = type;
  // A fixed time in whole milliseconds, so that a period read back can equal the one stored.
  p.Modified = Time::FromUnixMillis(1700000000123);
  // An hour on either side leaves room for a slow run: the period stays in force between being
  // made here and being queried.
  p.Start = At(-kHour);
  p.End = At(kHour);
  p.Parameters = {{"reason", "maintenance"}};
  p.Roles = std::move(roles);
  p.Tags = std::move(tags);
  p.Subjects = std::move(subjects);
  return p;
}

// Works on its own copy, so a MakePeriod result can be moved in place inside a list passed to
// Store.
Period Moved(Period p, Time start, Time end) {
  p.Start = start;
  p.End = end;
  return p;
}

// The subject is never stored: the queries get it as an argument and match its ID and roles
// against the periods.
Subject MakeSubject(const UUID& id, Strings roles) {
  Subject s;
  s.ID = id;
  s.Name = "subject";
  s.Roles = std::move(roles);
  return s;
}

// Sorted, since results come in the server's order.
std::vector<std::string> Names(const std::vector<Period>& periods) {
  // Duplicates are kept, so a period returned twice makes the comparison in ExpectInForce fail.
  std::vector<std::string> names;
  for (const auto& p : periods) names.push_back(p.Name);
  std::sort(names.begin(), names.end());
  return names;
}

// Lets the expected names be listed in whatever order reads best.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The contract of the repositories keyed by an identifier.
struct PeriodTraits {
  using Record = Period;
  static model::PeriodRepo& Repo(model::AppContext& ctx) { return ctx.PeriodRepo(); }
  static Period Sample(const std::string& name) {
    return MakePeriod(name, kT1, {"db"}, {"nightly"}, {kS, kOther});
  }
  static void Change(Period& p) {
    // Sample fills the tags, subjects and parameters, and here they become empty. The ID, type,
    // roles and times stay as they were.
    p.Name += " restored";
    p.Tags = {};
    p.Subjects = {};
    p.Parameters = {};
  }
  static Result<std::vector<Period>> SearchName(model::PeriodRepo& repo,
                                                const std::string& name) {
    return repo.Search(name, "", "");
  }
  static Period Tagged(const std::string& name, Strings roles, Strings tags) {
    return MakePeriod(name, kT1, std::move(roles), std::move(tags), {});
  }
};

INSTANTIATE_TYPED_TEST_SUITE_P(PeriodRepo, KeyedRepoContract, PeriodTraits);
INSTANTIATE_TYPED_TEST_SUITE_P(PeriodRepo, SearchContract, PeriodTraits);

class PeriodRepoTest : public RepoTest {
 protected:
  model::PeriodRepo& Periods() { return Ctx().PeriodRepo(); }

  void Store(const std::vector<Period>& periods) {
    // Copies each period, because the list is const and Create takes a record it can write to,
    // such as to give it its ID.
    for (Period p : periods) {
      Error err = Periods().Create(p);
      ASSERT_FALSE(err) << p.Name << ": " << err.Text();
    }
  }

  // An in-force query's answer: an empty match must be ErrNotFound.
  static void ExpectInForce(const Result<std::vector<Period>>& got,
                            const std::vector<std::string>& want) {
    // The names are compared in both branches, so ErrNotFound has to come with an empty list as
    // well.
    const auto& [found, err] = got;
    if (want.empty()) {
      EXPECT_TRUE(err == ErrNotFound) << err.Text();
    } else {
      EXPECT_FALSE(err) << err.Text();
    }
    EXPECT_EQ(Names(found), Sorted(want));
  }
};

TEST_F(PeriodRepoTest, NothingStored) {
  auto [n, count_err] = Periods().Count();
  EXPECT_FALSE(count_err) << count_err.Text();
  EXPECT_EQ(n, 0);
  auto [found, find_err] = Periods().Find(NewTimeUUID());
  EXPECT_TRUE(find_err == ErrNotFound) << find_err.Text();
  EXPECT_EQ(found, Period{});
  EXPECT_TRUE(Periods().Delete(NewTimeUUID()) == ErrNotFound);
  // Unlike Find, Delete and the in-force queries, a search that matches nothing succeeds with an
  // empty list.
  auto [all, search_err] = Periods().Search("", "", "");
  EXPECT_FALSE(search_err) << search_err.Text();
  EXPECT_TRUE(all.empty());
  const Subject s = MakeSubject(kS, {"web"});
  ExpectInForce(Periods().FindByType({}), {});
  ExpectInForce(Periods().FindForSubject(s, {}), {});
  ExpectInForce(Periods().FindForSubjectChecks(s, {"nightly"}, {}), {});
}

TEST_F(PeriodRepoTest, InForceFromStartToEnd) {
  // The stored start drops the clock's sub-millisecond part, so the query's
  // later reading is never before it.
  Period starts_now = MakePeriod("starts now", kT1, {}, {}, {});
  // Replaces the rounded start with the raw clock reading. The query may run within the same
  // millisecond, so a start equal to the current time has to count as in force.
  starts_now.Start = Time::Now();
  Store({starts_now,
         Moved(MakePeriod("ended a millisecond ago", kT1, {}, {}, {}), At(-kHour), At(-1)),
         Moved(MakePeriod("starts in an hour", kT1, {}, {}, {}), At(kHour), At(2 * kHour)),
         Moved(MakePeriod("ended an hour ago", kT1, {}, {}, {}), At(-2 * kHour), At(-kHour)),
         MakePeriod("from an hour ago to an hour on", kT1, {}, {}, {})});
  ExpectInForce(Periods().FindByType({}), {"starts now", "from an hour ago to an hour on"});
}

TEST_F(PeriodRepoTest, FindByType) {
  Store({MakePeriod("one", kT1, {}, {}, {}), MakePeriod("one tagged", kT1, {"db"}, {"x"}, {kS}),
         MakePeriod("two", kT2, {}, {}, {}),
         Moved(MakePeriod("two ended", kT2, {}, {}, {}), At(-2 * kHour), At(-kHour))});
  // An empty type list means no restriction, and several types are alternatives: {kT3, kT2} finds
  // "two" although nothing has type kT3. "one tagged" shows that roles, tags and subjects play no
  // part here, while "two ended" has a wanted type but is out of force.
  struct Case {
    std::vector<PeriodType> types;
    std::vector<std::string> want;  // empty: ErrNotFound
  } cases[] = {
      {{}, {"one", "one tagged", "two"}},
      {{kT1}, {"one", "one tagged"}},
      {{kT2}, {"two"}},
      {{kT3, kT2}, {"two"}},
      {{kT3}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.types));
    ExpectInForce(Periods().FindByType(c.types), c.want);
  }
}

// Periods in force unless their name says otherwise. Subject kS has the
// roles web and linux.
class SubjectPeriodsTest : public PeriodRepoTest {
 protected:
  void SetUp() override {
    PeriodRepoTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so without this check
    // Store would run on a fixture that is not set up.
    if (HasFatalFailure()) return;
    // Untagged periods are there for FindForSubject to find, tagged ones for FindForSubjectChecks.
    // Each query must pass over the other's group, so a new entry here can change the expected
    // names in both tests.
    Store({
        MakePeriod("tagged, names S", kT1, {}, {"nightly"}, {kS}),
        MakePeriod("names S", kT1, {}, {}, {kOther, kS}),
        MakePeriod("shares linux", kT1, {"db", "linux"}, {}, {}),
        MakePeriod("shares web, type 2", kT2, {"web"}, {}, {}),
        MakePeriod("names nobody", kT1, {}, {}, {}),
        MakePeriod("db, names Other", kT1, {"db"}, {}, {kOther}),
        Moved(MakePeriod("names S, ended", kT1, {}, {}, {kS}), At(-kHour), At(-1)),
        Moved(MakePeriod("names S, later", kT1, {}, {}, {kS}), At(kHour), At(2 * kHour)),
        MakePeriod("nightly, names nobody", kT1, {}, {"nightly"}, {}),
        MakePeriod("weekly, web, type 2", kT2, {"web"}, {"weekly"}, {}),
        MakePeriod("nightly, db, names Other", kT1, {"db"}, {"nightly"}, {kOther}),
        Moved(MakePeriod("nightly, names nobody, ended", kT1, {}, {"nightly"}, {}),
              At(-2 * kHour), At(-kHour)),
    });
  }

  // Both subjects share the ID kS, so differences between their answers come from roles alone.
  const Subject s_ = MakeSubject(kS, {"web", "linux"});
  const Subject s_without_roles_ = MakeSubject(kS, {});
};

TEST_F(SubjectPeriodsTest, FindForSubject) {
  // An untagged period matches when it lists the subject's ID or shares at least one role. The
  // stranger with role db gets "db, names Other" through the role, though the period lists another
  // subject. "names nobody" has neither roles nor subjects and is expected for no one.
  struct Case {
    std::string name;
    Subject subject;
    std::vector<PeriodType> types;
    std::vector<std::string> want;  // empty: ErrNotFound
  } cases[] = {
      {"S", s_, {}, {"names S", "shares linux", "shares web, type 2"}},
      {"S, type 2", s_, {kT2}, {"shares web, type 2"}},
      {"S, type 3", s_, {kT3}, {}},
      {"S without roles", s_without_roles_, {}, {"names S"}},
      {"Other", MakeSubject(kOther, {}), {}, {"names S", "db, names Other"}},
      {"a stranger with role db", MakeSubject(kStranger, {"db"}), {},
       {"shares linux", "db, names Other"}},
      {"a stranger without roles", MakeSubject(kStranger, {}), {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectInForce(Periods().FindForSubject(c.subject, c.types), c.want);
  }
}

TEST_F(SubjectPeriodsTest, FindForSubjectChecks) {
  // One shared tag is enough, but an empty tag list matches nothing, whereas an empty type list
  // does not restrict. The period must also list the subject, share a role, or have neither roles
  // nor subjects. So the stranger without roles gets "nightly, names nobody" but not "nightly, db,
  // names Other".
  struct Case {
    std::string name;
    Subject subject;
    Strings tags;
    std::vector<PeriodType> types;
    std::vector<std::string> want;  // empty: ErrNotFound
  } cases[] = {
      {"S, nightly", s_, {"nightly"}, {}, {"tagged, names S", "nightly, names nobody"}},
      {"S, nightly or weekly",
       s_,
       {"nightly", "weekly"},
       {},
       {"tagged, names S", "nightly, names nobody", "weekly, web, type 2"}},
      {"S, nightly or weekly, type 2", s_, {"nightly", "weekly"}, {kT2}, {"weekly, web, type 2"}},
      {"S, no tags", s_, {}, {}, {}},
      {"S, an unused tag", s_, {"monthly"}, {}, {}},
      {"S without roles",
       s_without_roles_,
       {"nightly", "weekly"},
       {},
       {"tagged, names S", "nightly, names nobody"}},
      {"Other", MakeSubject(kOther, {}), {"nightly"}, {},
       {"nightly, names nobody", "nightly, db, names Other"}},
      {"a stranger with role db", MakeSubject(kStranger, {"db"}), {"nightly"}, {},
       {"nightly, names nobody", "nightly, db, names Other"}},
      {"a stranger without roles", MakeSubject(kStranger, {}), {"nightly"}, {},
       {"nightly, names nobody"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectInForce(Periods().FindForSubjectChecks(c.subject, c.tags, c.types), c.want);
  }
}

// A period that names no roles and no subjects may lack the two lists
// altogether or hold null in them; it still covers every subject.
TEST_F(PeriodRepoTest, PeriodWithoutRoleAndSubjectListsCoversEverySubject) {
  for (const char* form : {"missing", "null"}) {
    Period p = MakePeriod(std::string("roles and subjects ") + form, kT1, {}, {"nightly"}, {});
    // The document is inserted directly rather than through Create, so the ID must be set before
    // conversion.
    p.ID = NewTimeUUID();
    auto [full, err] = mongo::ToDocument(p);
    ASSERT_FALSE(err) << err.Text();
    mongo::Bson doc = mongo::NewBson();
    // Appends every field but the two named to the already initialized doc. The nullptr ends the
    // variable argument list and must stay last.
    bson_copy_to_excluding_noinit(full.get(), doc.get(), "roles", "subjects", nullptr);
    // Comparing through string_view compares the text, not the pointers.
    if (std::string_view(form) == "null") {
      BSON_APPEND_NULL(doc.get(), "roles");
      BSON_APPEND_NULL(doc.get(), "subjects");
    }
    ASSERT_FALSE(InsertOne(Raw(), Db(), "Periods", doc.get()));
  }
  // Has a role, so the periods must match because they restrict nobody, not because the subject
  // has nothing to compare.
  const Subject stranger = MakeSubject(kStranger, {"web"});
  ExpectInForce(Periods().FindForSubjectChecks(stranger, {"nightly"}, {}),
                {"roles and subjects missing", "roles and subjects null"});
  // Both periods are tagged and name nobody, and FindForSubject leaves out periods of either kind.
  ExpectInForce(Periods().FindForSubject(stranger, {}), {});
}

}  // namespace
}  // namespace vendrel::testsupport
