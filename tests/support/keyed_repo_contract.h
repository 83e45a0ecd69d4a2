// What every repository keyed by one identifier must keep, written once as a
// typed test suite; each repository's test program instantiates it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vendrel/shared/model/errors.h"
#include "vendrel/shared/utils/timeuuid.h"
#include "tests/support/repo_fixture.h"

namespace vendrel::testsupport {

// The suite takes a traits struct per repository:
//
//   struct AlertTraits {
//     using Record = model::Alert;
//     static model::AlertRepo& Repo(model::AppContext& ctx) { return ctx.AlertRepo(); }
//     // A record named name with every field set, times in whole
//     // milliseconds as stored.
//     static Record Sample(const std::string& name);
//     // Other values, with some lists and maps emptied.
//     static void Change(Record& record);
//     // The records whose name holds the fragment, whatever else they hold.
//     static Result<std::vector<Record>> SearchName(model::AlertRepo& repo,
//                                                   const std::string& fragment);
//   };
//   INSTANTIATE_TYPED_TEST_SUITE_P(Alert, KeyedRepoContract, AlertTraits);
//
// Records compare with their own operator==.
template <typename Traits>
class KeyedRepoContract : public RepoTest {
 protected:
  using Record = typename Traits::Record;

  auto& Repo() { return Traits::Repo(Ctx()); }

  Record Add(Record record) {
    Error err = Repo().Create(record);
    EXPECT_FALSE(err) << err.Text();
    return record;
  }

  static std::set<std::string> NamesOf(const std::vector<Record>& records) {
    std::set<std::string> names;
    for (const Record& r : records) names.insert(r.Name);
    return names;
  }
};

TYPED_TEST_SUITE_P(KeyedRepoContract);

TYPED_TEST_P(KeyedRepoContract, StoresFindsUpdatesAndDeletes) {
  using Record = typename TypeParam::Record;
  auto& repo = this->Repo();
  Record record = TypeParam::Sample("web-01");
  ASSERT_FALSE(repo.Create(record));
  EXPECT_FALSE(record.ID.IsZero());

  auto [found, err] = repo.Find(record.ID);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(found, record);

  TypeParam::Change(record);
  ASSERT_FALSE(repo.Update(record));
  auto [updated, update_err] = repo.Find(record.ID);
  ASSERT_FALSE(update_err) << update_err.Text();
  EXPECT_EQ(updated, record);
  auto [n, count_err] = repo.Count();
  ASSERT_FALSE(count_err) << count_err.Text();
  EXPECT_EQ(n, 1);

  ASSERT_FALSE(repo.Delete(record.ID));
  auto [gone, gone_err] = repo.Find(record.ID);
  EXPECT_TRUE(gone_err == model::ErrNotFound) << gone_err.Text();
  EXPECT_EQ(gone, Record{});
  EXPECT_TRUE(repo.Delete(record.ID) == model::ErrNotFound);
  auto [left, left_err] = repo.Count();
  EXPECT_FALSE(left_err) << left_err.Text();
  EXPECT_EQ(left, 0);
}

TYPED_TEST_P(KeyedRepoContract, CreateStoresUnderANewIdentifierEachTime) {
  using Record = typename TypeParam::Record;
  auto& repo = this->Repo();
  Record record = TypeParam::Sample("page");
  const UUID given = NewTimeUUID();
  record.ID = given;
  const model::Time modified = record.Modified;

  ASSERT_FALSE(repo.Create(record));
  const UUID first = record.ID;
  EXPECT_NE(first, given);
  EXPECT_FALSE(first.IsZero());
  EXPECT_EQ(record.Modified, modified);

  ASSERT_FALSE(repo.Create(record));
  EXPECT_NE(record.ID, first);
  EXPECT_EQ(repo.Count(), std::make_pair(int64_t{2}, Error()));

  auto [found, err] = repo.Find(first);
  ASSERT_FALSE(err) << err.Text();
  Record want = record;
  want.ID = first;
  EXPECT_EQ(found, want);
  EXPECT_EQ(repo.Find(given).second, model::ErrNotFound);
}

// Create never replaces what is stored under the identifier the record
// came with.
TYPED_TEST_P(KeyedRepoContract, CreateLeavesTheOldRecordInPlace) {
  auto& repo = this->Repo();
  auto record = TypeParam::Sample("web-01");
  record.ID = NewTimeUUID();
  ASSERT_FALSE(repo.Update(record));
  const UUID old = record.ID;

  ASSERT_FALSE(repo.Create(record));
  EXPECT_NE(record.ID, old);
  EXPECT_FALSE(repo.Find(old).second) << "the old document stays";
  auto [again, err] = repo.Find(record.ID);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(again, record);
  EXPECT_EQ(repo.Count().first, 2);
}

TYPED_TEST_P(KeyedRepoContract, UnknownIdentifiersAreNotFound) {
  using Record = typename TypeParam::Record;
  auto& repo = this->Repo();
  // Before the collection exists, and beside a stored record.
  for (bool stored : {false, true}) {
    SCOPED_TRACE(stored ? "beside a stored record" : "empty database");
    if (stored) this->Add(TypeParam::Sample("stored"));
    for (const UUID& id : {NewTimeUUID(), UUID{}}) {
      SCOPED_TRACE(id.String());
      auto [found, err] = repo.Find(id);
      EXPECT_EQ(err, model::ErrNotFound) << err.Text();
      EXPECT_EQ(found, Record{});
      Error del = repo.Delete(id);
      EXPECT_EQ(del, model::ErrNotFound) << del.Text();
    }
  }
  EXPECT_EQ(repo.Count().first, 1);
}

TYPED_TEST_P(KeyedRepoContract, DeleteRemovesThatRecordOnly) {
  auto& repo = this->Repo();
  const auto gone = this->Add(TypeParam::Sample("gone"));
  const auto kept = this->Add(TypeParam::Sample("kept"));
  Error err = repo.Delete(gone.ID);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(repo.Find(gone.ID).second, model::ErrNotFound);
  EXPECT_EQ(repo.Find(kept.ID).first, kept);
  EXPECT_EQ(repo.Count().first, 1);
  EXPECT_EQ(repo.Delete(gone.ID), model::ErrNotFound);
}

TYPED_TEST_P(KeyedRepoContract, UpdateInsertsOrReplacesByTheRecordsOwnIdentifier) {
  auto& repo = this->Repo();
  auto record = TypeParam::Sample("new");
  record.ID = NewTimeUUID();
  Error err = repo.Update(record);
  ASSERT_FALSE(err) << err.Text();
  auto [found, find_err] = repo.Find(record.ID);
  ASSERT_FALSE(find_err) << find_err.Text();
  EXPECT_EQ(found, record);

  // The whole document is replaced: what the record no longer has is gone.
  TypeParam::Change(record);
  err = repo.Update(record);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(repo.Find(record.ID).first, record);
  EXPECT_EQ(repo.Count().first, 1);
}

TYPED_TEST_P(KeyedRepoContract, SearchTakesRegexMetacharactersLiterally) {
  using Names = std::set<std::string>;
  for (const char* name : {"a.c", "abc", "a*c", "aac", "x(y)", "x[y]", "xy", "p+q", "ppq",
                           "why?", "wh", "back\\slash", "^caret", "dollar$", "pi|pe", "pi",
                           "a{2}", "aa"}) {
    this->Add(TypeParam::Sample(name));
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
    auto [found, err] = TypeParam::SearchName(this->Repo(), fragment);
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(this->NamesOf(found), want);
  }
}

REGISTER_TYPED_TEST_SUITE_P(KeyedRepoContract, StoresFindsUpdatesAndDeletes,
                            CreateStoresUnderANewIdentifierEachTime,
                            CreateLeavesTheOldRecordInPlace, UnknownIdentifiersAreNotFound,
                            DeleteRemovesThatRecordOnly,
                            UpdateInsertsOrReplacesByTheRecordsOwnIdentifier,
                            SearchTakesRegexMetacharactersLiterally);

}  // namespace vendrel::testsupport
