// The search by name, role and tag that the check, alert and period
// repositories share, written once as a typed test suite.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "vendrel/shared/model/records.h"
#include "tests/support/repo_fixture.h"

namespace vendrel::testsupport {

// The suite takes a traits struct per repository, beside what
// KeyedRepoContract asks:
//
//   struct CheckTraits {
//     using Record = model::Check;
//     static model::CheckRepo& Repo(model::AppContext& ctx);
//     // A record with the name, roles and tags given.
//     static Record Tagged(const std::string& name, model::Strings roles,
//                          model::Strings tags);
//   };
//   INSTANTIATE_TYPED_TEST_SUITE_P(Check, SearchContract, CheckTraits);
template <typename Traits>
class SearchContract : public RepoTest {};

TYPED_TEST_SUITE_P(SearchContract);

TYPED_TEST_P(SearchContract, NameContainsRoleAndTagAreMembers) {
  using Names = std::set<std::string>;
  auto& repo = TypeParam::Repo(this->Ctx());
  for (auto record : {TypeParam::Tagged("Disk Usage", {"web", "db"}, {"prod"}),
                      TypeParam::Tagged("disk.io", {"Web"}, {"prod", "eu"}),
                      TypeParam::Tagged("diskXio", {"webserver"}, {"Prod"}),
                      TypeParam::Tagged("Memory", {}, {})}) {
    Error err = repo.Create(record);
    ASSERT_FALSE(err) << err.Text();
  }

  struct Case {
    std::string name, role, tag;
    Names want;
  };
  const Case cases[] = {
      {"", "", "", {"Disk Usage", "disk.io", "diskXio", "Memory"}},
      // The name holds the text, letter case ignored.
      {"disk", "", "", {"Disk Usage", "disk.io", "diskXio"}},
      {"DISK", "", "", {"Disk Usage", "disk.io", "diskXio"}},
      {"dIsK", "", "", {"Disk Usage", "disk.io", "diskXio"}},
      {"k u", "", "", {"Disk Usage"}},
      {"nothing", "", "", {}},
      // Regular-expression characters are matched as themselves.
      {"disk.io", "", "", {"disk.io"}},
      {".", "", "", {"disk.io"}},
      {"k.i", "", "", {"disk.io"}},
      // Roles and tags match whole members, letter case included.
      {"", "web", "", {"Disk Usage"}},
      {"", "Web", "", {"disk.io"}},
      {"", "WEB", "", {}},
      {"", "we", "", {}},
      {"", "", "prod", {"Disk Usage", "disk.io"}},
      {"", "", "Prod", {"diskXio"}},
      {"", "", "pro", {}},
      {"", "", "eu", {"disk.io"}},
      // Every condition given must hold.
      {"disk", "web", "prod", {"Disk Usage"}},
      {"DISK", "Web", "eu", {"disk.io"}},
      {"memory", "web", "", {}},
      {"memory", "", "prod", {}},
      {"", "db", "eu", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("name \"" + c.name + "\" role \"" + c.role + "\" tag \"" + c.tag + "\"");
    auto [found, err] = repo.Search(c.name, c.role, c.tag);
    EXPECT_FALSE(err) << err.Text();
    Names names;
    for (const auto& r : found) names.insert(r.Name);
    EXPECT_EQ(names, c.want);
    EXPECT_EQ(found.size(), c.want.size()) << "each record once";
  }
}

REGISTER_TYPED_TEST_SUITE_P(SearchContract, NameContainsRoleAndTagAreMembers);

}  // namespace vendrel::testsupport
