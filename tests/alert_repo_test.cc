// The alert repository against the test database. Each test works in a
// database of its own, through a context like the loader's.
#include "vendrel/coordinator/database/mongo/alert_repo.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "vendrel/coordinator/database/mongo/app_context.h"
#include "vendrel/coordinator/database/mongo/connection.h"
#include "vendrel/shared/model/errors.h"
#include "vendrel/shared/utils/timeuuid.h"
#include "vendrel/tests/repo_fixture.h"
#include "vendrel/tests/support/environment.h"
#include "vendrel/tests/support/names.h"

namespace vendrel::mongo {
namespace {

using model::Alert;
using model::AlertType;
using Names = std::set<std::string>;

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

Names NamesOf(const std::vector<Alert>& alerts) {
  Names names;
  for (const Alert& a : alerts) names.insert(a.Name);
  return names;
}

class AlertRepoTest : public testsupport::RepoTest {
 protected:
  model::AlertRepo& Alerts() { return Ctx().AlertRepo(); }

  Alert Add(Alert alert) {
    Error err = Alerts().Create(alert);
    EXPECT_FALSE(err) << err.Text();
    return alert;
  }
};

TEST_F(AlertRepoTest, CreateStoresUnderANewIdentifierEachTime) {
  Alert alert = MakeAlert("page", {"web"}, {"prod", "eu"});
  const UUID given = NewTimeUUID();
  alert.ID = given;
  const model::Time modified = alert.Modified;

  ASSERT_FALSE(Alerts().Create(alert));
  const UUID first = alert.ID;
  EXPECT_NE(first, given);
  EXPECT_FALSE(first.IsZero());
  EXPECT_EQ(alert.Modified, modified);

  ASSERT_FALSE(Alerts().Create(alert));
  EXPECT_NE(alert.ID, first);
  EXPECT_EQ(Alerts().Count(), std::make_pair(int64_t{2}, Error()));

  auto [found, err] = Alerts().Find(first);
  ASSERT_FALSE(err) << err.Text();
  Alert want = alert;
  want.ID = first;
  EXPECT_EQ(found, want);
  EXPECT_EQ(Alerts().Find(given).second, model::ErrNotFound);
}

TEST_F(AlertRepoTest, UnknownIdentifiersAreNotFound) {
  Add(MakeAlert("stored"));
  for (const UUID& id : {NewTimeUUID(), UUID{}}) {
    SCOPED_TRACE(id.String());
    auto [found, err] = Alerts().Find(id);
    EXPECT_EQ(err, model::ErrNotFound) << err.Text();
    EXPECT_EQ(found, Alert{});
    Error del = Alerts().Delete(id);
    EXPECT_EQ(del, model::ErrNotFound) << del.Text();
  }
  EXPECT_EQ(Alerts().Count().first, 1);
}

TEST_F(AlertRepoTest, DeleteRemovesThatAlertOnly) {
  const Alert gone = Add(MakeAlert("gone"));
  const Alert kept = Add(MakeAlert("kept"));
  Error err = Alerts().Delete(gone.ID);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(Alerts().Find(gone.ID).second, model::ErrNotFound);
  EXPECT_EQ(Alerts().Find(kept.ID).first, kept);
  EXPECT_EQ(Alerts().Count().first, 1);
  EXPECT_EQ(Alerts().Delete(gone.ID), model::ErrNotFound);
}

TEST_F(AlertRepoTest, UpdateInsertsOrReplacesByTheRecordsOwnIdentifier) {
  Alert alert = MakeAlert("new", {"web"}, {"prod"});
  alert.ID = NewTimeUUID();
  Error err = Alerts().Update(alert);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(Alerts().Find(alert.ID).first, alert);

  // The whole document is replaced: what the record no longer has is gone.
  alert.Name = "renamed";
  alert.Parameters = {};
  alert.Roles = {};
  alert.ReminderInterval = 0;
  err = Alerts().Update(alert);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(Alerts().Find(alert.ID).first, alert);
  EXPECT_EQ(Alerts().Count().first, 1);
}

TEST_F(AlertRepoTest, EmptyCollection) {
  EXPECT_EQ(Alerts().Count(), std::make_pair(int64_t{0}, Error()));
  auto [all, err] = Alerts().Search("", "", "");
  EXPECT_FALSE(err) << err.Text();
  EXPECT_TRUE(all.empty());
  auto [some, filter_err] = Alerts().FindByFilter({"web"}, {"prod"});
  EXPECT_EQ(filter_err, model::ErrNotFound);
  EXPECT_TRUE(some.empty());
}

TEST_F(AlertRepoTest, SearchByNameRoleAndTag) {
  Add(MakeAlert("Mail Ops", {"web", "db"}, {"prod"}));
  Add(MakeAlert("mail.dev", {"Web"}, {"prod", "eu"}));
  Add(MakeAlert("mailXdev", {"webserver"}, {"Prod"}));
  Add(MakeAlert("Pager"));

  struct Case {
    std::string name, role, tag;
    Names want;
  };
  const Case cases[] = {
      {"", "", "", {"Mail Ops", "mail.dev", "mailXdev", "Pager"}},
      {"mail", "", "", {"Mail Ops", "mail.dev", "mailXdev"}},
      {"MAIL", "", "", {"Mail Ops", "mail.dev", "mailXdev"}},
      {"l o", "", "", {"Mail Ops"}},
      {"mail.dev", "", "", {"mail.dev"}},
      {"nothing", "", "", {}},
      // Roles and tags match whole members, letter case included.
      {"", "web", "", {"Mail Ops"}},
      {"", "Web", "", {"mail.dev"}},
      {"", "we", "", {}},
      {"", "", "prod", {"Mail Ops", "mail.dev"}},
      {"", "", "Prod", {"mailXdev"}},
      {"", "", "pro", {}},
      // Every condition given must hold.
      {"mail", "web", "prod", {"Mail Ops"}},
      {"MAIL", "Web", "eu", {"mail.dev"}},
      {"pager", "web", "", {}},
      {"", "db", "eu", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("name \"" + c.name + "\" role \"" + c.role + "\" tag \"" + c.tag + "\"");
    auto [found, err] = Alerts().Search(c.name, c.role, c.tag);
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(NamesOf(found), c.want);
  }
}

TEST_F(AlertRepoTest, SearchTakesRegexMetacharactersLiterally) {
  for (const char* name : {"a.c", "abc", "a*c", "aac", "x(y)", "x[y]", "xy", "p+q", "ppq",
                           "why?", "wh", "back\\slash", "^caret", "dollar$", "pi|pe", "pi",
                           "a{2}", "aa"}) {
    Add(MakeAlert(name));
  }
  const std::pair<std::string, Names> cases[] = {
      {".", {"a.c"}},        {"a.c", {"a.c"}},       {"*", {"a*c"}},
      {"a*c", {"a*c"}},      {"(", {"x(y)"}},        {")", {"x(y)"}},
      {"[y]", {"x[y]"}},     {"[", {"x[y]"}},        {"+", {"p+q"}},
      {"p+q", {"p+q"}},      {"?", {"why?"}},        {"why?", {"why?"}},
      {"\\", {"back\\slash"}}, {"\\s", {"back\\slash"}}, {"^", {"^caret"}},
      {"^c", {"^caret"}},    {"$", {"dollar$"}},     {"|", {"pi|pe"}},
      {"pi|pe", {"pi|pe"}},  {"{2}", {"a{2}"}},      {"a{2}", {"a{2}"}},
  };
  for (const auto& [fragment, want] : cases) {
    SCOPED_TRACE(fragment);
    auto [found, err] = Alerts().Search(fragment, "", "");
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(NamesOf(found), want);
  }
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
      EXPECT_EQ(found.size(), c.want.size());
    }
  }
}

}  // namespace
}  // namespace vendrel::mongo
