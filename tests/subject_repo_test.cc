// The subjects in "Subjects" and the role vocabulary over them, against the
// test database.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "vendrel/shared/model/errors.h"
#include "vendrel/shared/utils/timeuuid.h"
#include "tests/support/keyed_repo_contract.h"
#include "tests/support/repo_fixture.h"

namespace vendrel::testsupport {
namespace {

using model::ErrNotFound;
using model::Strings;
using model::Subject;
using model::Time;

// Times are stored to the millisecond; these survive a round trip.
Subject MakeSubject(std::string name, Strings roles) {
  Subject s;
  s.Name = std::move(name);
  s.Roles = std::move(roles);
  // The 123 ms part is there so that a store keeping only whole seconds would change the value.
  s.Modified = Time::FromUnixMillis(1700000000123);
  s.LastCheckIn = Time::FromUnixMillis(1700000005000);
  return s;
}

// Sorted, since results come in the server's order.
std::vector<std::string> Names(const std::vector<Subject>& subjects) {
  std::vector<std::string> names;
  for (const auto& s : subjects) names.push_back(s.Name);
  // The sort compares bytes, so capitals come before lower case: "WEB-02" precedes "cache (old)".
  // Expected lists compared with this result must be written in that order, and a subject found
  // twice stays in twice.
  std::sort(names.begin(), names.end());
  return names;
}

Strings Sorted(Strings v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The contract of the repositories keyed by an identifier.
struct SubjectTraits {
  using Record = Subject;
  static model::SubjectRepo& Repo(model::AppContext& ctx) { return ctx.SubjectRepo(); }
  static Subject Sample(const std::string& name) { return MakeSubject(name, {"web", "linux"}); }
  // Touches both kinds of field: the name grows, and the role list goes from two entries to none.
  static void Change(Subject& s) {
    s.Name += ".example";
    s.Roles = {};
  }
  // An empty role puts no condition on roles, so this searches by name alone.
  static Result<std::vector<Subject>> SearchName(model::SubjectRepo& repo,
                                                 const std::string& name) {
    return repo.Search(name, "");
  }
};

INSTANTIATE_TYPED_TEST_SUITE_P(SubjectRepo, KeyedRepoContract, SubjectTraits);

// Both repositories come from the same context, so the role queries see the subjects written
// through Store.
class SubjectRepoTest : public RepoTest {
 protected:
  model::SubjectRepo& Subjects() { return Ctx().SubjectRepo(); }
  model::RoleRepo& Roles() { return Ctx().RoleRepo(); }

  // A failed ASSERT here returns from Store only. The test is marked as failed, but its body goes
  // on with whatever was stored up to then.
  void Store(const std::vector<Subject>& subjects) {
    // Copied by value, since the list is const and Create gets a modifiable record.
    for (Subject s : subjects) {
      Error err = Subjects().Create(s);
      ASSERT_FALSE(err) << s.Name << ": " << err.Text();
    }
  }
};

TEST_F(SubjectRepoTest, NamedMatchesTheWholeNameWithItsCase) {
  Store({MakeSubject("Web-01", {"web"}), MakeSubject("db-01", {"db"})});
  auto [found, err] = Subjects().Named("Web-01");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(found.Name, "Web-01");

  // Near misses of "Web-01": other case, a mere prefix, a trailing space, and the empty name,
  // which here finds nothing rather than everything.
  for (const char* name : {"web-01", "WEB-01", "Web-0", "Web-01 ", ""}) {
    SCOPED_TRACE(name);
    auto [none, none_err] = Subjects().Named(name);
    EXPECT_TRUE(none_err == ErrNotFound) << none_err.Text();
    EXPECT_EQ(none, Subject{});
  }
}

TEST_F(SubjectRepoTest, Search) {
  Store({MakeSubject("web-01.example", {"web", "linux"}), MakeSubject("WEB-02", {"web"}),
         MakeSubject("db*primary", {"db"}), MakeSubject("dbXprimary", {"db", "linux"}),
         MakeSubject("cache (old)", {})});
  // The name is a part to be found anywhere, whatever its case: "eB-0" finds "web-01.example" and
  // "WEB-02". The role must equal a whole entry with its case, so "lin" and "Linux" find nothing.
  // An empty value drops its condition, and two given values must both hold. Read as a pattern,
  // "b*p" would also find "dbXprimary", and "." would find all five.
  struct Case {
    std::string name, role;
    std::vector<std::string> want;
  } cases[] = {
      {"", "", {"WEB-02", "cache (old)", "db*primary", "dbXprimary", "web-01.example"}},
      {"web", "", {"WEB-02", "web-01.example"}},
      {"eB-0", "", {"WEB-02", "web-01.example"}},
      // Regular-expression characters are matched as themselves.
      {".", "", {"web-01.example"}},
      {"b*p", "", {"db*primary"}},
      {"(old", "", {"cache (old)"}},
      {"", "linux", {"dbXprimary", "web-01.example"}},
      {"web", "linux", {"web-01.example"}},
      {"", "Linux", {}},
      {"", "lin", {}},
      {"nothing", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("name \"" + c.name + "\" role \"" + c.role + "\"");
    auto [found, err] = Subjects().Search(c.name, c.role);
    // Finding nothing is an empty list without an error, unlike Named, which answers ErrNotFound.
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(Names(found), c.want);
  }
}

TEST_F(SubjectRepoTest, ByRoles) {
  Store({MakeSubject("web-01", {"web", "linux"}), MakeSubject("web-02", {"web"}),
         MakeSubject("db-01", {"db", "linux"}), MakeSubject("bare", {})});
  // One listed role is enough: {"db", "web"} finds db-01 by the first and both web subjects by the
  // second. An unknown role beside a known one takes nothing away, and an empty list selects
  // nobody, not everybody.
  struct Case {
    Strings roles;
    std::vector<std::string> want;
  } cases[] = {
      {{}, {}},
      {{"nope"}, {}},
      {{"Web"}, {}},
      {{"web"}, {"web-01", "web-02"}},
      {{"db", "web"}, {"db-01", "web-01", "web-02"}},
      {{"linux", "nope"}, {"db-01", "web-01"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.roles));
    auto [found, err] = Subjects().ByRoles(c.roles);
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(Names(found), c.want);
  }
}

TEST_F(SubjectRepoTest, RolesSharedAndCounted) {
  // A subject without roles changes none of the answers.
  Store({MakeSubject("a", {"first", "second"}), MakeSubject("b", {"second", "third"}),
         MakeSubject("c", {})});
  // The answer joins the role lists of the subjects that hold the given role, that role included.
  // "second" is held by a and b, giving all three; "first" is held by a alone, so "third",
  // reachable only through b, stays out.
  struct Case {
    std::string role;
    Strings want;
  } cases[] = {
      {"first", {"first", "second"}},
      {"second", {"first", "second", "third"}},
      {"third", {"second", "third"}},
      {"nope", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role);
    auto [shared, err] = Roles().SharedRoles(c.role);
    EXPECT_FALSE(err) << err.Text();
    // Sorted keeps duplicates, so a role returned twice fails the comparison.
    EXPECT_EQ(Sorted(shared), c.want);
  }

  auto [all, all_err] = Roles().AllRoles();
  EXPECT_FALSE(all_err) << all_err.Text();
  EXPECT_EQ(Sorted(all), (Strings{"first", "second", "third"}));
  auto [n, count_err] = Roles().CountRoles();
  EXPECT_FALSE(count_err) << count_err.Text();
  // Distinct roles are counted: the lists hold four entries, but "second" appears in two of them.
  EXPECT_EQ(n, 3);
}

TEST_F(SubjectRepoTest, NoRolesAnywhere) {
  // With no subjects at all, then with subjects whose role lists are empty.
  for (bool stored : {false, true}) {
    SCOPED_TRACE(stored ? "subjects without roles" : "no subjects");
    // The pass without subjects has to come first, as nothing is deleted between the two.
    if (stored) Store({MakeSubject("a", {}), MakeSubject("b", {})});
    auto [all, err] = Roles().AllRoles();
    EXPECT_FALSE(err) << err.Text();
    EXPECT_TRUE(all.empty()) << ::testing::PrintToString(all);
    auto [n, count_err] = Roles().CountRoles();
    // With no roles to count, CountRoles gives ErrNotFound along with 0, while AllRoles and
    // SharedRoles give empty lists and no error.
    EXPECT_TRUE(count_err == ErrNotFound) << count_err.Text();
    EXPECT_EQ(n, 0);
    auto [shared, shared_err] = Roles().SharedRoles("web");
    EXPECT_FALSE(shared_err) << shared_err.Text();
    EXPECT_TRUE(shared.empty());
  }
}

}  // namespace
}  // namespace vendrel::testsupport
