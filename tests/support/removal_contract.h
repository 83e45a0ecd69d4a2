// What the repositories that remove by subject, by check or by the pair of
// both must keep, written once as a typed test suite: each removal takes one
// matching record per call, then reports ErrNotFound once none is left,
// leaving the others alone. The check result and check state tests
// instantiate it.
#pragma once

#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vendrel/shared/model/errors.h"
#include "tests/support/repo_fixture.h"
#include "tests/support/stored_records.h"

namespace vendrel::testsupport {

// One removal and the records it may take, as indexes into the traits'
// Records().
template <class Repo>
struct RemovalCase {
  std::string name;
  std::function<Error(Repo&)> remove;
  std::set<int> removable;
};

// The suite takes a traits struct per repository:
//
//   struct StateRemovals {
//     using Repo = model::CheckStateRepo;
//     using Record = model::CheckState;
//     static constexpr const char* kCollection = "CheckStates";
//     static Repo& Of(model::AppContext& ctx);
//     // The records stored before each case, and how one is stored.
//     static std::vector<Record> Records();
//     static Error Store(Repo& repo, Record& record);
//     // What tells stored records apart (an identifier, a pair).
//     static auto KeyOf(const Record& record);
//     static std::vector<RemovalCase<Repo>> Cases();
//   };
//   INSTANTIATE_TYPED_TEST_SUITE_P(CheckState, RemovalContract, StateRemovals);
template <typename Traits>
class RemovalContract : public RepoTest {
 protected:
  using Record = typename Traits::Record;
  using Key = decltype(Traits::KeyOf(std::declval<const Record&>()));

  typename Traits::Repo& Repo() { return Traits::Of(Ctx()); }

  // Each case starts on an empty collection.
  void Empty() {
    mongoc_collection_t* c =
        mongoc_client_get_collection(Raw(), Db().c_str(), Traits::kCollection);
    (void)mongoc_collection_drop(c, nullptr);  // fails when there is none yet
    mongoc_collection_destroy(c);
  }

  int64_t Count() {
    auto [n, err] = Repo().Count();
    EXPECT_FALSE(err) << err.Text();
    return n;
  }

  // The keys of the stored documents, read past the repository.
  std::set<Key> StoredKeys() {
    std::set<Key> keys;
    for (const Record& r : StoredRecords<Record>(Raw(), Db(), Traits::kCollection)) {
      keys.insert(Traits::KeyOf(r));
    }
    return keys;
  }
};

TYPED_TEST_SUITE_P(RemovalContract);

TYPED_TEST_P(RemovalContract, RemovesOneMatchingRecordPerCall) {
  using Record = typename TypeParam::Record;
  using Key = decltype(TypeParam::KeyOf(std::declval<const Record&>()));
  for (const auto& c : TypeParam::Cases()) {
    SCOPED_TRACE(c.name);
    this->Empty();
    std::vector<Record> records = TypeParam::Records();
    std::vector<Key> keys;
    for (Record& r : records) {
      Error err = TypeParam::Store(this->Repo(), r);
      ASSERT_FALSE(err) << err.Text();
      keys.push_back(TypeParam::KeyOf(r));
    }

    for (size_t i = 0; i < c.removable.size(); i++) {
      Error err = c.remove(this->Repo());
      ASSERT_FALSE(err) << "call " << i + 1 << ": " << err.Text();
      EXPECT_EQ(this->Count(), static_cast<int64_t>(records.size() - i - 1));
    }
    Error last = c.remove(this->Repo());
    EXPECT_TRUE(last == model::ErrNotFound) << last.Text();

    std::set<Key> left;
    for (int i = 0; i < static_cast<int>(keys.size()); i++) {
      if (!c.removable.count(i)) left.insert(keys[i]);
    }
    EXPECT_EQ(this->StoredKeys(), left);
  }
}

REGISTER_TYPED_TEST_SUITE_P(RemovalContract, RemovesOneMatchingRecordPerCall);

}  // namespace vendrel::testsupport
