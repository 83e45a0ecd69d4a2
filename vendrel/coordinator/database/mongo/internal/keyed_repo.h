// The operations that the repositories keyed by one identifier (subjects,
// checks, alerts, periods) share, written once for all of them.
// What each one does: repos.h, in its comment on the repositories keyed
// by one identifier.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "vendrel/coordinator/database/mongo/internal/collection.h"
#include "vendrel/coordinator/database/mongo/internal/crud.h"
#include "vendrel/coordinator/database/mongo/internal/query.h"
#include "vendrel/shared/model/repos.h"

namespace vendrel::mongo {

// Count, Create, Delete, Find and Update of Record over one collection, c,
// for the interface Base; the repository adds the rest.
template <class Record, class Base>
class KeyedRepo : public Base {
 public:
  explicit KeyedRepo(Collection c) : c(std::move(c)) {}

  Result<int64_t> Count() override { return c.Count(nullptr); }
  Error Create(Record& record) override { return CreateWithNewID(c, record); }
  Error Delete(const UUID& id) override { return RemoveByID(c, id); }
  Result<Record> Find(const UUID& id) override {
    return FindByID<Record>(c, id);
  }
  Error Update(const Record& record) override { return UpsertByID(c, record); }

 protected:
  // The records that SearchQuery(name, role, tag) matches.
  Result<std::vector<Record>> FindMatching(const std::string& name,
                                           const std::string& role,
                                           const std::string& tag) {
    Bson q = SearchQuery(name, role, tag);
    if (!q) return {{}, NotBuilt(c.FullName())};
    return c.FindAll<Record>(q.get());
  }

  Collection c;
};

// A KeyedRepo whose records carry tags, so that Search takes one: checks,
// alerts and periods.
template <class Record, class Base>
class TaggedRepo : public KeyedRepo<Record, Base> {
 public:
  using KeyedRepo<Record, Base>::KeyedRepo;

  Result<std::vector<Record>> Search(const std::string& name,
                                     const std::string& role,
                                     const std::string& tag) override {
    return this->FindMatching(name, role, tag);
  }
};

}  // namespace vendrel::mongo
