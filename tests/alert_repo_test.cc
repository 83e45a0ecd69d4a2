// The alert repository against the test database. Each test works in a
// database of its own, through a context like the loader's.
#include "vendrel/coordinator/database/mongo/internal/alert_repo.h"

#include <gtest/gtest.h>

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

using model::Alert;
using model::AlertType;
using Names = std::set<std::string>;

// Only the name, roles and tags vary between alerts; the other fields set here are fixed, so a
// test's selection depends on what it passes in. Both lists are taken by value and moved into the
// record.
Alert MakeAlert(const std::string& name, model::Strings roles = {}, model::Strings tags = {}) {
  Alert a;
  a.Name = name;
  a.Type = AlertType::Email;
  a.Parameters = {{"to", "ops@example.com"}, {"subject", "{{.Status}}"}};
  a.ReminderInterval = 3600;
  a.Roles = std::move(roles);
  a.Tags = std::move(tags);
  // Whole milliseconds, as stored.
  a.Modified = model::Time::FromUnixMillis(1700000000456);
  return a;
}

// A set makes the comparison independent of the order the repository returns, but it also hides a
// record returned twice, so callers compare the size as well.
Names NamesOf(const std::vector<Alert>& alerts) {
  Names names;
  for (const Alert& a : alerts) names.insert(a.Name);
  return names;
}

// The contract of the repositories keyed by an identifier.
struct AlertTraits {
  using Record = Alert;
  static model::AlertRepo& Repo(model::AppContext& ctx) { return ctx.AlertRepo(); }
  static Alert Sample(const std::string& name) { return MakeAlert(name, {"web"}, {"prod", "eu"}); }
  // Besides renaming, this turns filled fields empty or zero, since an update that skipped empty
  // values would leave the old ones behind. Type, tags and modification time stay as they were.
  static void Change(Alert& a) {
    a.Name = "renamed";
    a.Parameters = {};
    a.Roles = {};
    a.ReminderInterval = 0;
  }
  static Result<std::vector<Alert>> SearchName(model::AlertRepo& repo, const std::string& name) {
    return repo.Search(name, "", "");
  }
  static Alert Tagged(const std::string& name, model::Strings roles, model::Strings tags) {
    return MakeAlert(name, std::move(roles), std::move(tags));
  }
};

// The suites reach the repository only through the static members of the traits. Both
// instantiations can share one prefix because the suite names differ.
INSTANTIATE_TYPED_TEST_SUITE_P(AlertRepo, KeyedRepoContract, AlertTraits);
INSTANTIATE_TYPED_TEST_SUITE_P(AlertRepo, SearchContract, AlertTraits);

class AlertRepoTest : public RepoTest {
 protected:
  model::AlertRepo& Alerts() { return Ctx().AlertRepo(); }

  // Returns the record as it stands after Create. The check is an EXPECT because ASSERT macros
  // need a function returning void.
  Alert Add(Alert alert) {
    Error err = Alerts().Create(alert);
    EXPECT_FALSE(err) << err.Text();
    return alert;
  }
};

TEST_F(AlertRepoTest, EmptyCollection) {
  EXPECT_EQ(Alerts().Count(), std::make_pair(int64_t{0}, Error()));
  auto [all, err] = Alerts().Search("", "", "");
  EXPECT_FALSE(err) << err.Text();
  EXPECT_TRUE(all.empty());
  auto [some, filter_err] = Alerts().FindByFilter({"web"}, {"prod"});
  // Errors compare by identity, so this passes only for the shared ErrNotFound value, not for
  // another error with the same text.
  EXPECT_EQ(filter_err, model::ErrNotFound);
  EXPECT_TRUE(some.empty());
}

TEST_F(AlertRepoTest, FindByFilterNeedsARoleAndATag) {
  Add(MakeAlert("web prod", {"web"}, {"prod"}));
  Add(MakeAlert("web db, eu", {"web", "db"}, {"eu"}));
  Add(MakeAlert("db, prod eu", {"db"}, {"prod", "eu"}));
  Add(MakeAlert("web, no tags", {"web"}, {}));
  Add(MakeAlert("no roles, prod", {}, {"prod"}));

  struct Case {
    model::Strings roles, tags;
    Names want;  // empty: nothing matches, reported as ErrNotFound
  };
  // An empty list matches nothing rather than everything, and case matters. One common entry per
  // list is enough, but both lists need one: web with prod or eu finds "web prod" through prod and
  // "web db, eu" through eu, while "db, prod eu" lacks the role.
  const Case cases[] = {
      {{}, {}, {}},
      {{"web"}, {}, {}},
      {{}, {"prod"}, {}},
      {{"mail"}, {"prod"}, {}},
      {{"web"}, {"dev"}, {}},
      {{"WEB"}, {"prod"}, {}},
      {{"web"}, {"prod"}, {"web prod"}},
      {{"web"}, {"prod", "eu"}, {"web prod", "web db, eu"}},
      {{"db"}, {"eu"}, {"web db, eu", "db, prod eu"}},
      {{"web", "db"}, {"prod"}, {"web prod", "db, prod eu"}},
  };
  for (const Case& c : cases) {
    std::string shown = "roles";
    for (const auto& r : c.roles) shown += " " + r;
    shown += ", tags";
    for (const auto& t : c.tags) shown += " " + t;
    SCOPED_TRACE(shown);
    auto [found, err] = Alerts().FindByFilter(c.roles, c.tags);
    if (c.want.empty()) {
      EXPECT_EQ(err, model::ErrNotFound) << err.Text();
      EXPECT_TRUE(found.empty());
    } else {
      EXPECT_FALSE(err) << err.Text();
      EXPECT_EQ(NamesOf(found), c.want);
      // Catches an alert returned twice, which the set of names would hide.
      EXPECT_EQ(found.size(), c.want.size());
    }
  }
}

}  // namespace
}  // namespace vendrel::testsupport
