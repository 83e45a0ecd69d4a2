// The check and tag repository against the test database. Each test works
// in a database of its own, through a context like the loader's.
#include "vendrel/coordinator/database/mongo/internal/check_repo.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "vendrel/coordinator/database/mongo/connection.h"
#include "vendrel/coordinator/database/mongo/internal/app_context.h"
#include "vendrel/shared/model/errors.h"
#include "vendrel/shared/utils/timeuuid.h"
#include "tests/support/environment.h"
#include "tests/support/keyed_repo_contract.h"
#include "tests/support/names.h"
#include "tests/support/repo_fixture.h"
#include "tests/support/search_contract.h"

namespace vendrel::testsupport {
namespace {

using model::Check;
using model::CheckType;
using Names = std::set<std::string>;

// The defaults let a test spell out only what it selects by. The parameters are the same for every
// type, so even a disk check carries a command.
Check MakeCheck(const std::string& name, CheckType type = CheckType::Exec,
                model::Strings roles = {}, model::Strings tags = {}) {
  Check c;
  c.Name = name;
  c.Type = type;
  c.Parameters = {{"command", "check --quiet"}, {"timeout", "5s"}};
  c.Interval = 60;
  c.Roles = std::move(roles);
  c.Tags = std::move(tags);
  // Whole milliseconds, as stored.
  c.Modified = model::Time::FromUnixMillis(1700000000123);
  return c;
}

// Drops order and duplicates, so the selection tests compare the number of records separately.
Names NamesOf(const std::vector<Check>& checks) {
  Names names;
  for (const Check& c : checks) names.insert(c.Name);
  return names;
}

// The contract of the repositories keyed by an identifier.
struct CheckTraits {
  using Record = Check;
  static model::CheckRepo& Repo(model::AppContext& ctx) { return ctx.CheckRepo(); }
  static Check Sample(const std::string& name) {
    Check c = MakeCheck(name, CheckType::Disk, {"web", "db"}, {"prod", "eu"});
    // The value is above 2147483647, so passing it through a signed 32-bit integer anywhere on the
    // way to the database and back would change it.
    c.Interval = 3000000000;  // past 32 bits
    return c;
  }
  // Parameters and tags go from filled to empty and the time moves forward, while type, roles and
  // the large interval must survive the change.
  static void Change(Check& c) {
    c.Name = "renamed";
    c.Parameters = {};
    c.Tags = {};
    c.Modified = model::Time::FromUnixMillis(1800000000000);
  }
  static Result<std::vector<Check>> SearchName(model::CheckRepo& repo, const std::string& name) {
    return repo.Search(name, "", "");
  }
  // The type has to be given here because it comes before the two lists in MakeCheck.
  static Check Tagged(const std::string& name, model::Strings roles, model::Strings tags) {
    return MakeCheck(name, CheckType::Disk, std::move(roles), std::move(tags));
  }
};

// A single traits type can be passed directly, without wrapping it in a type list. The suites then
// run their shared tests against the check repository through these static members.
INSTANTIATE_TYPED_TEST_SUITE_P(CheckRepo, KeyedRepoContract, CheckTraits);
INSTANTIATE_TYPED_TEST_SUITE_P(CheckRepo, SearchContract, CheckTraits);

// Both repositories come from the same context. Tests write through Checks() only and read the
// resulting tags through Tags(), which is how they show that the tags are derived from stored
// checks.
class CheckRepoTest : public RepoTest {
 protected:
  model::CheckRepo& Checks() { return Ctx().CheckRepo(); }
  model::TagRepo& Tags() { return Ctx().TagRepo(); }

  // Create is given the local copy, and that copy is returned, so a caller sees the record as it
  // is after the call. A failure is recorded but does not stop the test.
  Check Add(Check check) {
    Error err = Checks().Create(check);
    EXPECT_FALSE(err) << err.Text();
    return check;
  }
};

TEST_F(CheckRepoTest, EmptyCollection) {
  EXPECT_EQ(Checks().Count(), std::make_pair(int64_t{0}, Error()));
  auto [all, err] = Checks().Search("", "", "");
  EXPECT_FALSE(err) << err.Text();
  EXPECT_TRUE(all.empty());
  auto [some, roles_err] = Checks().ForRoles({"web"});
  EXPECT_EQ(roles_err, model::ErrNotFound);
  EXPECT_TRUE(some.empty());
  auto [tags, tags_err] = Tags().AllTags();
  EXPECT_FALSE(tags_err) << tags_err.Text();
  EXPECT_TRUE(tags.empty());
  // The two tag calls differ on an empty collection: AllTags gives an empty list without an error,
  // while CountTags gives zero together with ErrNotFound.
  EXPECT_EQ(Tags().CountTags(), std::make_pair(int64_t{0}, model::ErrNotFound));
}

TEST_F(CheckRepoTest, SelectionsByRolesAndTypes) {
  // Each check has a type of its own, so a single type selects at most one of them. The disk check
  // has no roles and can be found only by its type.
  Add(MakeCheck("exec web", CheckType::Exec, {"web"}));
  Add(MakeCheck("http web db", CheckType::HTTP, {"web", "db"}));
  Add(MakeCheck("port db", CheckType::Port, {"db"}));
  Add(MakeCheck("disk", CheckType::Disk, {}));

  using Select = std::function<Result<std::vector<Check>>(model::CheckRepo&)>;
  struct Case {
    const char* what;
    Select select;
    Names want;  // empty: nothing matches, reported as ErrNotFound
  };
  using T = CheckType;
  // Each row holds its own call, so three different methods share one loop. Within a list any one
  // match is enough, an empty list selects nothing, and OfTypesForRoles needs a match in both
  // lists. HTTP and Port with web and db give two checks: "http web db" fits both roles but is
  // expected once, and "exec web" has the role but not the type.
  const Case cases[] = {
      {"ForRoles none", [](auto& r) { return r.ForRoles({}); }, {}},
      {"ForRoles unknown", [](auto& r) { return r.ForRoles({"mail"}); }, {}},
      {"ForRoles other case", [](auto& r) { return r.ForRoles({"WEB"}); }, {}},
      {"ForRoles web", [](auto& r) { return r.ForRoles({"web"}); }, {"exec web", "http web db"}},
      {"ForRoles db web", [](auto& r) { return r.ForRoles({"db", "web"}); },
       {"exec web", "http web db", "port db"}},
      {"OfTypes none", [](auto& r) { return r.OfTypes({}); }, {}},
      {"OfTypes unused", [](auto& r) { return r.OfTypes({T::CPU}); }, {}},
      {"OfTypes HTTP", [](auto& r) { return r.OfTypes({T::HTTP}); }, {"http web db"}},
      {"OfTypes Exec Port", [](auto& r) { return r.OfTypes({T::Exec, T::Port}); },
       {"exec web", "port db"}},
      {"OfTypes Disk", [](auto& r) { return r.OfTypes({T::Disk}); }, {"disk"}},
      {"OfTypesForRoles no types", [](auto& r) { return r.OfTypesForRoles({}, {"web"}); }, {}},
      {"OfTypesForRoles no roles", [](auto& r) { return r.OfTypesForRoles({T::Exec}, {}); }, {}},
      // One check has the type, another the role: neither has both.
      {"OfTypesForRoles Exec db", [](auto& r) { return r.OfTypesForRoles({T::Exec}, {"db"}); },
       {}},
      {"OfTypesForRoles Exec Port db",
       [](auto& r) { return r.OfTypesForRoles({T::Exec, T::Port}, {"db"}); }, {"port db"}},
      {"OfTypesForRoles HTTP Port web db",
       [](auto& r) { return r.OfTypesForRoles({T::HTTP, T::Port}, {"web", "db"}); },
       {"http web db", "port db"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto [found, err] = c.select(Checks());
    // An empty set of names stands for the error case, so a row cannot expect success with no
    // records.
    if (c.want.empty()) {
      EXPECT_EQ(err, model::ErrNotFound) << err.Text();
      EXPECT_TRUE(found.empty());
    } else {
      EXPECT_FALSE(err) << err.Text();
      EXPECT_EQ(NamesOf(found), c.want);
      // A check that fits several roles must come back once. For db and web the names are three,
      // and a second copy of "http web db" would make the size four.
      EXPECT_EQ(found.size(), c.want.size());
    }
  }
}

TEST_F(CheckRepoTest, TagVocabulary) {
  // Checks without tags add nothing to it.
  Add(MakeCheck("untagged"));
  // The collection now holds a check, yet both calls must answer just as they do when it is empty.
  auto [none, none_err] = Tags().AllTags();
  EXPECT_FALSE(none_err) << none_err.Text();
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(Tags().CountTags(), std::make_pair(int64_t{0}, model::ErrNotFound));

  // The two checks carry three tag entries between them, but beta is shared, so the vocabulary has
  // two tags.
  Add(MakeCheck("both", CheckType::Exec, {}, {"alpha", "beta"}));
  Add(MakeCheck("second", CheckType::Exec, {}, {"beta"}));
  auto [tags, err] = Tags().AllTags();
  EXPECT_FALSE(err) << err.Text();
  // The size is checked on the returned list itself, because building the set below would merge a
  // repeated beta.
  EXPECT_EQ(tags.size(), 2u);
  EXPECT_EQ(Names(tags.begin(), tags.end()), (Names{"alpha", "beta"}));
  // Once there is a tag the count comes with no error, and it counts distinct tags, two here,
  // rather than entries.
  EXPECT_EQ(Tags().CountTags(), std::make_pair(int64_t{2}, Error()));
}

}  // namespace
}  // namespace vendrel::testsupport
