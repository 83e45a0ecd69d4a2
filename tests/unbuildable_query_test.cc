// Queries and pipelines that cannot be built: a value too large for any
// document. A filter missing a part would match more than asked (a search
// would list everything), so every such read must fail as an invalid
// argument before anything is sent. The scripted peer reports any read that
// reaches it.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vendrel/coordinator/database/mongo/connection.h"
#include "vendrel/coordinator/database/mongo/internal/query.h"
#include "vendrel/shared/model/records.h"
#include "vendrel/shared/utils/timeuuid.h"
#include "tests/peers/wire_peer.h"
#include "tests/support/outcome.h"

namespace vendrel::mongo {
namespace {

// One text that no document can hold (libbson takes lengths as int): it is
// 2 GiB, so there is only ever one, made again when a case took it. All
// dots, so that quoting a part of it doubles.
model::Strings& Huge() {
  static model::Strings huge;
  if (huge.size() != 1 || huge[0].size() != INT_MAX) {
    huge.clear();
    huge.emplace_back(INT_MAX, '.');
  }
  return huge;
}
const std::string& HugeText() { return Huge()[0]; }

using testsupport::Of;
using testsupport::Outcome;

using model::AppContext;

struct Build {
  const char* name;
  std::function<Outcome(AppContext&)> run;
};

const std::vector<Build>& Builds() {
  static const std::vector<Build> builds = {
      {"Subject ByRoles", [](AppContext& c) { return Of(c.SubjectRepo().ByRoles(Huge())); }},
      {"Subject Named", [](AppContext& c) { return Of(c.SubjectRepo().Named(HugeText())); }},
      {"Subject Search name",
       [](AppContext& c) { return Of(c.SubjectRepo().Search(HugeText(), "")); }},
      {"Subject Search role",
       [](AppContext& c) { return Of(c.SubjectRepo().Search("", HugeText())); }},
      {"Role SharedRoles", [](AppContext& c) { return Of(c.RoleRepo().SharedRoles(HugeText())); }},
      {"Check ForRoles", [](AppContext& c) { return Of(c.CheckRepo().ForRoles(Huge())); }},
      {"Check OfTypesForRoles",
       [](AppContext& c) {
         return Of(c.CheckRepo().OfTypesForRoles({model::CheckType::HTTP}, Huge()));
       }},
      {"Check Search name",
       [](AppContext& c) { return Of(c.CheckRepo().Search(HugeText(), "", "")); }},
      {"Check Search role",
       [](AppContext& c) { return Of(c.CheckRepo().Search("", HugeText(), "")); }},
      {"Check Search tag",
       [](AppContext& c) { return Of(c.CheckRepo().Search("", "", HugeText())); }},
      {"Alert FindByFilter roles",
       [](AppContext& c) { return Of(c.AlertRepo().FindByFilter(Huge(), {"t"})); }},
      {"Alert FindByFilter tags",
       [](AppContext& c) { return Of(c.AlertRepo().FindByFilter({"r"}, Huge())); }},
      {"Alert Search name",
       [](AppContext& c) { return Of(c.AlertRepo().Search(HugeText(), "", "")); }},
      {"CheckState CountInRolesByStatus",
       [](AppContext& c) { return Of(c.CheckStateRepo().CountInRolesByStatus(Huge())); }},
      {"CheckState InStatusRoles",
       [](AppContext& c) {
         return Of(c.CheckStateRepo().InStatusRoles({model::CheckStatus::OK}, Huge()));
       }},
      {"Period FindForSubject",
       [](AppContext& c) {
         // The subject goes by value: it takes the text rather than a copy.
         model::Subject s;
         s.Roles = std::move(Huge());
         return Of(c.PeriodRepo().FindForSubject(std::move(s), {}));
       }},
      {"Period FindForSubjectChecks",
       [](AppContext& c) {
         return Of(c.PeriodRepo().FindForSubjectChecks(model::Subject{}, Huge(), {}));
       }},
      {"Period Search tag",
       [](AppContext& c) { return Of(c.PeriodRepo().Search("", "", HugeText())); }},
  };
  return builds;
}

TEST(UnbuildableQueryTest, IsAnInvalidArgumentAndNothingIsSent) {
  auto [peer, peer_err] = testpeers::WirePeer::Start({});
  ASSERT_FALSE(peer_err) << peer_err.Text();
  auto [factory, err] = InitConnection(peer->host(), "db", "", "");
  ASSERT_FALSE(err) << err.Text() << peer->Log();
  auto [context, get_err] = factory->Get();
  ASSERT_FALSE(get_err) << get_err.Text();
  for (const Build& build : Builds()) {
    Outcome out = build.run(*context);
    EXPECT_TRUE(out.err.IsInvalidArgument()) << build.name << ": " << out.err.Text();
    EXPECT_EQ(out.rows, 0u) << build.name;
  }
  EXPECT_TRUE(peer->Events("read").empty()) << "a read was sent: " << peer->Events("read")[0];
  (void)context->Close();
  (void)factory->Close();
}

TEST(UnbuildableQueryTest, AContainsPatternThatQuotingWouldDoublePastADocument) {
  // Under the limit as given, over it once each dot is escaped.
  const std::string_view text = std::string_view(HugeText()).substr(0, INT_MAX / 2 + 1);
  Bson q = NewBson();
  EXPECT_FALSE(AppendContains(q.get(), "name", text));
  EXPECT_EQ(q->len, NewBson()->len) << "a part of the pattern was appended";
}

}  // namespace
}  // namespace vendrel::mongo
