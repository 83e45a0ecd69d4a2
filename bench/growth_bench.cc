// How each read and each removal of the six repositories costs as its
// collection grows, on one server, without and with the indexes of
// EnsureIndexes:
//
//   growth_bench SERVER [quick]
//
// SERVER is a test server kind (ferretdb-postgresql, mongo-java-server,
// ferretdb); growth_bench starts it on a free 127.0.0.1 port and stops it
// at the end. The collections grow in steps (check results and check
// states to 10^6 records, the others to 10^5), seeded in bulk through the
// bare driver (quick: 500 and 2,000 records of each). At each step every
// operation is timed without the indexes, then with them: one untimed
// call, then the median of a few timed ones (fewer at large sizes; two in
// quick mode). The records the
// operations look for ("probes") are a fixed few at every size, so what
// grows is the search, not the answer. An operation that would take over
// a budget per call at the next size (2 s; see BudgetMs) is not timed there
// or beyond; a size where nothing is left to time is not seeded. At each step, the removal by subject and the status summary
// are also timed as the same command sent through the bare driver, in turns
// with ours. Where the server answers explain, the plan of the main
// filters is printed too.
//
// Output: one JSON object a line on standard output; progress on standard
// error.

#include <mongoc/mongoc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/servers.h"
#include "vendrel/coordinator/database/mongo/connection.h"
#include "vendrel/coordinator/database/mongo/indexes.h"
#include "vendrel/coordinator/database/mongo/internal/app_context.h"
#include "vendrel/coordinator/database/mongo/internal/bson.h"
#include "vendrel/coordinator/database/mongo/internal/document.h"
#include "vendrel/coordinator/database/mongo/internal/embedded.h"
#include "vendrel/coordinator/database/mongo/internal/handles.h"
#include "vendrel/coordinator/database/mongo/internal/query.h"
#include "vendrel/coordinator/database/mongo/internal/values.h"
#include "vendrel/coordinator/database/mongo/testing/testing.h"
#include "vendrel/shared/model/errors.h"

namespace {

using namespace vendrel;
using Clock = std::chrono::steady_clock;
using model::CheckStatus;
using model::CheckType;
using model::Strings;
using model::Time;

const char kDatabase[] = "VendrelGrowth";

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "growth_bench: %s\n", what.c_str());
  std::exit(1);
}

void Say(const std::string& what) {
  std::fprintf(stderr, "growth_bench: %s\n", what.c_str());
  std::fflush(stderr);
}

UUID Id(uint8_t kind, int64_t n) {
  UUID id;
  id.bytes[0] = kind;
  for (int i = 0; i < 8; ++i) id.bytes[15 - i] = static_cast<uint8_t>(n >> (8 * i));
  return id;
}

// Probes sit at numbers no filler record reaches.
constexpr int64_t kProbe = int64_t{1} << 40;
// Timed calls plus the untimed first one: how many records each removal
// needs to find.
constexpr int kMostCalls = 8;

const Time kLongAgo = Time::FromUnixMillis(1000000000000);

std::string Role(int64_t i) { return "r" + std::to_string(i % 50); }
std::string Tag(int64_t i) { return "t" + std::to_string(i % 50); }

// Filler records: what a fleet holds and no probe query wants.
model::Subject FillerSubject(int64_t i) {
  return {Id(0x51, i), "host-" + std::to_string(i), {Role(i), "linux"}, kLongAgo, kLongAgo};
}
model::Check FillerCheck(int64_t i) {
  model::Check c;
  c.ID = Id(0xc1, i);
  c.Name = "check-" + std::to_string(i);
  c.Type = static_cast<CheckType>(1 + i % 3);
  c.Interval = 60;
  c.Roles = {Role(i)};
  c.Tags = {Tag(i)};
  c.Modified = kLongAgo;
  return c;
}
model::Alert FillerAlert(int64_t i) {
  model::Alert a;
  a.ID = Id(0xa1, i);
  a.Name = "alert-" + std::to_string(i);
  a.Type = model::AlertType::Email;
  a.Roles = {Role(i)};
  a.Tags = {Tag(i)};
  a.Modified = kLongAgo;
  return a;
}
model::CheckResult FillerResult(int64_t i) {
  model::CheckResult r;
  r.SubjectCheckID = {Id(0x51, i / 16), Id(0xc1, i % 16)};
  r.ID = Id(0xe0, i);
  r.Time = kLongAgo;
  r.Status = static_cast<CheckStatus>(1 + i % 3);
  return r;
}
model::CheckState FillerState(int64_t i) {
  model::CheckState s;
  s.ID = {Id(0x51, i / 16), Id(0xc1, i % 16)};
  s.StatusChanged = kLongAgo;
  s.Updated = kLongAgo;
  s.Status = static_cast<CheckStatus>(1 + i % 3);
  s.Roles = {Role(i / 16), "linux"};
  s.Tags = {"default"};
  s.Type = static_cast<CheckType>(1 + i % 3);
  s.Owner = Id(0xa0, i % 8);
  return s;
}
model::Period FillerPeriod(int64_t i) {
  model::Period p;
  p.ID = Id(0xd0, i);
  p.Name = "period-" + std::to_string(i);
  p.Type = model::PeriodType{1};
  p.Modified = kLongAgo;
  // Ended long ago: what a year of maintenance windows leaves.
  p.Start = Time::FromUnixMillis(kLongAgo.UnixMillis() + i * 1000);
  p.End = Time::FromUnixMillis(kLongAgo.UnixMillis() + i * 1000 + 3600000);
  p.Roles = {Role(i)};
  p.Tags = {Tag(i)};
  return p;
}

// The probe subject, check, owner of the queries.
const UUID kProbeSubject = Id(0x51, kProbe);
const UUID kProbeOwner = Id(0xa0, kProbe);
// Removals each have their own probes, kMostCalls records apiece.
const UUID kResultsSubject = Id(0x51, kProbe + 1);
const UUID kResultsCheck = Id(0xc1, kProbe + 2);
const model::SubjectCheckID kResultsPair = {Id(0x51, kProbe + 3), Id(0xc1, kProbe + 3)};
const UUID kStatesSubject = Id(0x51, kProbe + 4);
const UUID kStatesCheck = Id(0xc1, kProbe + 5);

std::vector<model::Subject> ProbeSubjects() {
  std::vector<model::Subject> v;
  for (int k = 0; k < 5; ++k) {
    v.push_back({Id(0x51, kProbe + 100 + k), "probe-host-" + std::to_string(k),
                 {"probe", "linux"}, kLongAgo, kLongAgo});
  }
  return v;
}
std::vector<model::Check> ProbeChecks() {
  std::vector<model::Check> v;
  for (int k = 0; k < 5; ++k) {
    model::Check c = FillerCheck(kProbe + 100 + k);
    c.Name = "probe-check-" + std::to_string(k);
    c.Type = CheckType::Disk;
    c.Roles = {"probe"};
    c.Tags = {"probe"};
    v.push_back(c);
  }
  return v;
}
std::vector<model::Alert> ProbeAlerts() {
  std::vector<model::Alert> v;
  for (int k = 0; k < 5; ++k) {
    model::Alert a = FillerAlert(kProbe + 100 + k);
    a.Name = "probe-alert-" + std::to_string(k);
    a.Roles = {"probe"};
    a.Tags = {"probe"};
    v.push_back(a);
  }
  return v;
}
std::vector<model::CheckResult> ProbeResults() {
  std::vector<model::CheckResult> v;
  for (int k = 0; k < kMostCalls; ++k) {
    for (const model::SubjectCheckID& id :
         {model::SubjectCheckID{kResultsSubject, Id(0xc1, kProbe + 10 + k)},
          model::SubjectCheckID{Id(0x51, kProbe + 10 + k), kResultsCheck}, kResultsPair}) {
      model::CheckResult r = FillerResult(0);
      r.SubjectCheckID = id;
      r.ID = Id(0xe0, kProbe + static_cast<int64_t>(v.size()));
      v.push_back(r);
    }
  }
  return v;
}
std::vector<model::CheckState> ProbeStates() {
  std::vector<model::CheckState> v;
  for (int k = 0; k < 10; ++k) {
    model::CheckState s = FillerState(0);
    s.ID = {Id(0x51, kProbe + 100 + k / 2), Id(0xc1, kProbe + 100 + k % 2)};
    s.Status = k % 3 == 0 ? CheckStatus::Critical : CheckStatus::Warning;
    s.Roles = {"probe", "linux"};
    s.Type = CheckType::Disk;
    s.Owner = kProbeOwner;
    v.push_back(s);
  }
  for (int k = 0; k < kMostCalls; ++k) {
    model::CheckState s = FillerState(0);
    s.ID = {kStatesSubject, Id(0xc1, kProbe + 10 + k)};
    v.push_back(s);
    s.ID = {Id(0x51, kProbe + 10 + k), kStatesCheck};
    v.push_back(s);
  }
  return v;
}
std::vector<model::Period> ProbePeriods() {
  std::vector<model::Period> v;
  const int64_t now = Time::Now().UnixMillis();
  for (int k = 0; k < 5; ++k) {
    model::Period p = FillerPeriod(kProbe + 100 + k);
    p.Name = "probe-period-" + std::to_string(k);
    p.Type = model::PeriodType{2};
    // In force for the whole run.
    p.Start = Time::FromUnixMillis(now - 86400000);
    p.End = Time::FromUnixMillis(now + 7 * 86400000);
    p.Roles = k == 4 ? Strings{} : Strings{"probe"};
    p.Tags = k % 2 ? Strings{} : Strings{"probe"};
    if (k == 4) p.Subjects = {kProbeSubject};
    v.push_back(p);
  }
  return v;
}

// The bare driver, for seeding, explain and the side-by-side timings.
struct Bare {
  mongo::ClientPtr client;
  explicit Bare(const std::string& uri) {
    bson_error_t error;
    mongo::UriPtr parsed(mongoc_uri_new_with_error(uri.c_str(), &error));
    if (!parsed) Die(error.message);
    client.reset(mongoc_client_new_from_uri(parsed.get()));
    mongoc_client_set_error_api(client.get(), MONGOC_ERROR_API_VERSION_2);
  }
  mongo::CollectionPtr Coll(const char* name) const {
    return mongo::CollectionPtr(mongoc_client_get_collection(client.get(), kDatabase, name));
  }
};

template <class Record>
void InsertAll(const Bare& bare, const char* collection, const std::vector<Record>& records) {
  mongo::CollectionPtr coll = bare.Coll(collection);
  for (size_t from = 0; from < records.size(); from += 1000) {
    std::vector<mongo::Bson> docs;
    std::vector<const bson_t*> ptrs;
    for (size_t i = from; i < std::min(records.size(), from + 1000); ++i) {
      auto [doc, err] = mongo::ToDocument(records[i]);
      if (err) Die(err.Text());
      ptrs.push_back(doc.get());
      docs.push_back(std::move(doc));
    }
    bson_error_t error;
    if (!mongoc_collection_insert_many(coll.get(), ptrs.data(), ptrs.size(), nullptr, nullptr,
                                       &error)) {
      Die(std::string(collection) + ": insert_many: " + error.message);
    }
  }
}

// Fillers from..to-1, made and inserted a batch at a time.
template <class Make>
void Grow(const Bare& bare, const char* collection, int64_t from, int64_t to, Make make) {
  for (int64_t start = from; start < to; start += 10000) {
    std::vector<decltype(make(0))> batch;
    for (int64_t i = start; i < std::min(to, start + 10000); ++i) batch.push_back(make(i));
    InsertAll(bare, collection, batch);
  }
}

void DeleteWhere(const Bare& bare, const char* collection, const bson_t* filter) {
  bson_error_t error;
  if (!mongoc_collection_delete_many(bare.Coll(collection).get(), filter, nullptr, nullptr,
                                     &error)) {
    Die(std::string(collection) + ": delete_many: " + error.message);
  }
}

// Removes and stores again every probe, so that each step starts with all.
void ResetProbes(const Bare& bare) {
  auto ids_above = [](const char* key, uint8_t kind) {
    // Probes and only probes: numbers from kProbe on, kind byte first.
    mongo::Bson q = mongo::NewBson();
    mongo::AppendDoc(q.get(), key, [&](bson_t* range) {
      return mongo::AppendUUID(range, "$gte", Id(kind, kProbe)) &&
             mongo::AppendUUID(range, "$lte", Id(kind, kProbe + 1000));
    });
    return q;
  };
  DeleteWhere(bare, "Subjects", ids_above("_id", 0x51).get());
  DeleteWhere(bare, "Checks", ids_above("_id", 0xc1).get());
  DeleteWhere(bare, "Alerts", ids_above("_id", 0xa1).get());
  DeleteWhere(bare, "CheckResults", ids_above("_id", 0xe0).get());
  DeleteWhere(bare, "CheckStates", ids_above("_id.subjectid", 0x51).get());
  DeleteWhere(bare, "Periods", ids_above("_id", 0xd0).get());
  InsertAll(bare, "Subjects", ProbeSubjects());
  InsertAll(bare, "Checks", ProbeChecks());
  InsertAll(bare, "Alerts", ProbeAlerts());
  InsertAll(bare, "CheckResults", ProbeResults());
  InsertAll(bare, "CheckStates", ProbeStates());
  InsertAll(bare, "Periods", ProbePeriods());
}

// By name: mongo-java-server does not take "*".
void DropIndexes(const Bare& bare) {
  for (const mongo::Index& index : mongo::Indexes()) {
    bson_error_t error;
    if (!mongoc_collection_drop_index_with_opts(bare.Coll(index.collection.c_str()).get(),
                                                index.name.c_str(), nullptr, &error)) {
      Die(index.collection + ": dropIndexes " + index.name + ": " + error.message);
    }
  }
}

double Millis(Clock::time_point from) {
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Op {
  const char* collection;
  const char* name;
  bool removal;
  // The call; its error, with ErrNotFound as no error for a find.
  std::function<Error(model::AppContext&)> call;
};

template <class T>
Error Of(const Result<T>& r) {
  return r.second == model::ErrNotFound ? Error() : r.second;
}

std::vector<Op> Operations() {
  const model::Subject probe{kProbeSubject, "probe", {"probe"}, {}, {}};
  return {
      {"Subjects", "ByRoles", false, [](auto& c) { return Of(c.SubjectRepo().ByRoles({"probe"})); }},
      {"Subjects", "Count", false, [](auto& c) { return Of(c.SubjectRepo().Count()); }},
      {"Subjects", "Find", false, [](auto& c) { return Of(c.SubjectRepo().Find(Id(0x51, 7))); }},
      {"Subjects", "Named", false, [](auto& c) { return Of(c.SubjectRepo().Named("probe-host-2")); }},
      {"Subjects", "Search", false, [](auto& c) { return Of(c.SubjectRepo().Search("PROBE-", "probe")); }},
      {"Subjects", "AllRoles", false, [](auto& c) { return Of(c.RoleRepo().AllRoles()); }},
      {"Subjects", "CountRoles", false, [](auto& c) { return Of(c.RoleRepo().CountRoles()); }},
      {"Subjects", "SharedRoles", false, [](auto& c) { return Of(c.RoleRepo().SharedRoles("probe")); }},
      {"Checks", "Count", false, [](auto& c) { return Of(c.CheckRepo().Count()); }},
      {"Checks", "Find", false, [](auto& c) { return Of(c.CheckRepo().Find(Id(0xc1, 7))); }},
      {"Checks", "ForRoles", false, [](auto& c) { return Of(c.CheckRepo().ForRoles({"probe"})); }},
      {"Checks", "OfTypes", false, [](auto& c) { return Of(c.CheckRepo().OfTypes({CheckType::Disk})); }},
      {"Checks", "OfTypesForRoles", false,
       [](auto& c) { return Of(c.CheckRepo().OfTypesForRoles({CheckType::Disk}, {"probe"})); }},
      {"Checks", "Search", false, [](auto& c) { return Of(c.CheckRepo().Search("probe-", "", "probe")); }},
      {"Checks", "AllTags", false, [](auto& c) { return Of(c.TagRepo().AllTags()); }},
      {"Checks", "CountTags", false, [](auto& c) { return Of(c.TagRepo().CountTags()); }},
      {"Alerts", "Count", false, [](auto& c) { return Of(c.AlertRepo().Count()); }},
      {"Alerts", "Find", false, [](auto& c) { return Of(c.AlertRepo().Find(Id(0xa1, 7))); }},
      {"Alerts", "FindByFilter", false,
       [](auto& c) { return Of(c.AlertRepo().FindByFilter({"probe"}, {"probe"})); }},
      {"Alerts", "Search", false, [](auto& c) { return Of(c.AlertRepo().Search("probe-", "probe", "")); }},
      {"CheckResults", "Count", false, [](auto& c) { return Of(c.CheckResultRepo().Count()); }},
      {"CheckStates", "CoordinatorWorkload", false,
       [](auto& c) { return Of(c.CheckStateRepo().CoordinatorWorkload()); }},
      {"CheckStates", "Count", false, [](auto& c) { return Of(c.CheckStateRepo().Count()); }},
      {"CheckStates", "CountInRolesByStatus", false,
       [](auto& c) { return Of(c.CheckStateRepo().CountInRolesByStatus({"probe"})); }},
      {"CheckStates", "Find", false,
       [](auto& c) { return Of(c.CheckStateRepo().Find({Id(0x51, 3), Id(0xc1, 3)})); }},
      {"CheckStates", "ForOwner", false, [](auto& c) { return Of(c.CheckStateRepo().ForOwner(kProbeOwner)); }},
      {"CheckStates", "ForTypes", false,
       [](auto& c) { return Of(c.CheckStateRepo().ForTypes({CheckType::Disk})); }},
      {"CheckStates", "InStatusRoles", false,
       [](auto& c) { return Of(c.CheckStateRepo().InStatusRoles({CheckStatus::Critical}, {"probe"})); }},
      {"Periods", "Count", false, [](auto& c) { return Of(c.PeriodRepo().Count()); }},
      {"Periods", "Find", false, [](auto& c) { return Of(c.PeriodRepo().Find(Id(0xd0, 7))); }},
      {"Periods", "FindByType", false,
       [](auto& c) { return Of(c.PeriodRepo().FindByType({model::PeriodType{2}})); }},
      {"Periods", "FindForSubject", false,
       [probe](auto& c) { return Of(c.PeriodRepo().FindForSubject(probe, {})); }},
      {"Periods", "FindForSubjectChecks", false,
       [probe](auto& c) { return Of(c.PeriodRepo().FindForSubjectChecks(probe, {"probe"}, {})); }},
      {"Periods", "Search", false, [](auto& c) { return Of(c.PeriodRepo().Search("probe-", "", "")); }},
      // Removals: each call takes one of the probes set aside for it. The
      // keyed ones take filler records by identifier, 0 up.
      {"Subjects", "Delete", true, nullptr},
      {"Checks", "Delete", true, nullptr},
      {"Alerts", "Delete", true, nullptr},
      {"Periods", "Delete", true, nullptr},
      {"CheckResults", "DeleteBySubject", true,
       [](auto& c) { return c.CheckResultRepo().DeleteBySubject(kResultsSubject); }},
      {"CheckResults", "DeleteByCheck", true,
       [](auto& c) { return c.CheckResultRepo().DeleteByCheck(kResultsCheck); }},
      {"CheckResults", "DeleteBySubjectCheck", true,
       [](auto& c) { return c.CheckResultRepo().DeleteBySubjectCheck(kResultsPair); }},
      {"CheckStates", "DeleteBySubject", true,
       [](auto& c) { return c.CheckStateRepo().DeleteBySubject(kStatesSubject); }},
      {"CheckStates", "DeleteByCheck", true,
       [](auto& c) { return c.CheckStateRepo().DeleteByCheck(kStatesCheck); }},
      {"CheckStates", "DeleteBySubjectCheck", true,
       [](auto& c) {
         static int k = 0;
         return c.CheckStateRepo().DeleteBySubjectCheck({Id(0x51, 0), Id(0xc1, k++ % 16)});
       }},
  };
}

// The keyed removals: Delete(id) of fillers 0, 1, ... in turn.
Error KeyedDelete(model::AppContext& c, const std::string& collection, int64_t n) {
  if (collection == "Subjects") return c.SubjectRepo().Delete(Id(0x51, n));
  if (collection == "Checks") return c.CheckRepo().Delete(Id(0xc1, n));
  if (collection == "Alerts") return c.AlertRepo().Delete(Id(0xa1, n));
  return c.PeriodRepo().Delete(Id(0xd0, n));
}

// Stores again the fillers a step's removals took.
void RestoreRemoved(const Bare& bare) {
  auto below = [](const char* key, uint8_t kind) {
    mongo::Bson q = mongo::NewBson();
    mongo::AppendDoc(q.get(), key, [&](bson_t* range) {
      return mongo::AppendUUID(range, "$gte", Id(kind, 0)) &&
             mongo::AppendUUID(range, "$lt", Id(kind, kMostCalls));
    });
    return q;
  };
  DeleteWhere(bare, "Subjects", below("_id", 0x51).get());
  DeleteWhere(bare, "Checks", below("_id", 0xc1).get());
  DeleteWhere(bare, "Alerts", below("_id", 0xa1).get());
  DeleteWhere(bare, "Periods", below("_id", 0xd0).get());
  Grow(bare, "Subjects", 0, kMostCalls, FillerSubject);
  Grow(bare, "Checks", 0, kMostCalls, FillerCheck);
  Grow(bare, "Alerts", 0, kMostCalls, FillerAlert);
  Grow(bare, "Periods", 0, kMostCalls, FillerPeriod);
  // The states of subject 0 that DeleteBySubjectCheck took.
  mongo::Bson q = mongo::NewBson();
  mongo::AppendUUID(q.get(), "_id.subjectid", Id(0x51, 0));
  DeleteWhere(bare, "CheckStates", q.get());
  Grow(bare, "CheckStates", 0, 16, FillerState);
}

// A filter's plan as the server explains it, or its refusal.
std::string Explain(const Bare& bare, const char* collection, const bson_t* filter) {
  mongo::Bson cmd = mongo::NewBson();
  mongo::AppendDoc(cmd.get(), "explain", [&](bson_t* find) {
    return mongo::AppendString(find, "find", collection) &&
           BSON_APPEND_DOCUMENT(find, "filter", filter);
  });
  mongo::StackBson reply;
  bson_error_t error;
  if (!mongoc_client_command_simple(bare.client.get(), kDatabase, cmd.get(), nullptr,
                                    reply.get(), &error)) {
    return std::string("{\"refused\": \"") + error.message + "\"}";
  }
  mongo::BsonString json(bson_as_relaxed_extended_json(reply.get(), nullptr));
  return json.get();
}

void ExplainAll(const Bare& bare, const std::string& server, bool indexed, int64_t size) {
  struct Filter {
    const char* op;
    const char* collection;
    mongo::Bson filter;
  };
  std::vector<Filter> filters;
  auto add = [&](const char* op, const char* collection, auto fill) {
    mongo::Bson q = mongo::NewBson();
    fill(q.get());
    filters.push_back({op, collection, std::move(q)});
  };
  add("CheckResults.DeleteBySubject", "CheckResults", [](bson_t* q) {
    mongo::AppendUUID(q, "subjectcheckid.subjectid", kResultsSubject);
  });
  add("CheckResults.DeleteByCheck", "CheckResults", [](bson_t* q) {
    mongo::AppendUUID(q, "subjectcheckid.checkid", kResultsCheck);
  });
  add("CheckStates.DeleteBySubject", "CheckStates", [](bson_t* q) {
    mongo::AppendUUID(q, "_id.subjectid", kStatesSubject);
  });
  add("CheckStates.ForOwner", "CheckStates",
      [](bson_t* q) { mongo::AppendUUID(q, "owner", kProbeOwner); });
  add("CheckStates.ForTypes", "CheckStates", [](bson_t* q) {
    mongo::AppendIn(q, "type", std::vector<CheckType>{CheckType::Disk});
  });
  add("CheckStates.CountInRolesByStatus", "CheckStates", [](bson_t* q) {
    mongo::AppendListOp(q, "roles", "$all", Strings{"probe"});
  });
  add("Subjects.Named", "Subjects", [](bson_t* q) { mongo::AppendString(q, "name", "probe-host-2"); });
  for (const Filter& f : filters) {
    std::printf("{\"kind\": \"explain\", \"server\": \"%s\", \"indexes\": %s, \"size\": %lld, "
                "\"op\": \"%s\", \"explain\": %s}\n",
                server.c_str(), indexed ? "true" : "false", static_cast<long long>(size), f.op,
                Explain(bare, f.collection, f.filter.get()).c_str());
  }
  std::fflush(stdout);
}

// An operation is not timed at a size where, growing linearly from its
// last median, one call would take longer than this: on FerretDB a filter
// it evaluates itself costs about 0.1 ms a record, two minutes a call at
// 10^6. VENDREL_GROWTH_BUDGET_MS sets it.
double BudgetMs() {
  const char* v = std::getenv("VENDREL_GROWTH_BUDGET_MS");
  return v && *v ? std::atof(v) : 2000;
}

// The last median of each operation: (size, ms), by server, indexes and name.
std::map<std::string, std::pair<int64_t, double>>& LastMedians() {
  static std::map<std::string, std::pair<int64_t, double>> last;
  return last;
}

// Whether an operation, last timed at another size, is over the budget at
// this one.
bool OverBudget(const std::string& key, int64_t size) {
  auto it = LastMedians().find(key);
  if (it == LastMedians().end()) return false;
  auto [was, ms] = it->second;
  return ms * static_cast<double>(size) / static_cast<double>(was) > BudgetMs();
}

// Whether any operation on the collections that keep growing (or its
// bare-driver pair) is still within the budget at the next size. When none
// is, seeding and measuring that size would only cost time.
bool AnyLeftToTime(int64_t next) {
  for (const auto& [key, last] : LastMedians()) {
    const bool grows = key.find("/CheckResults.") != std::string::npos ||
                       key.find("/CheckStates.") != std::string::npos;
    if (grows && !OverBudget(key, next)) return true;
  }
  return false;
}

int Reps(int64_t size, bool quick) {
  if (quick) return 2;
  return size >= 1000000 ? 3 : size >= 100000 ? 5 : 7;
}

// Ours against the bare driver, in turns: a removal by subject and the
// status summary, reps times each.
void SideBySide(model::AppContext& ctx, const Bare& bare, const std::string& server,
                bool indexed, int64_t size, int reps) {
  ResetProbes(bare);
  std::vector<double> ours, theirs;
  const std::string prefix = server + (indexed ? "/with/" : "/without/");
  const bool removal_over = OverBudget(prefix + "bare/CheckResults.DeleteBySubject", size);
  const bool summary_over = OverBudget(prefix + "bare/CheckStates.CountInRolesByStatus", size);
  mongo::CollectionPtr results = bare.Coll("CheckResults");
  for (int i = 0; i < std::min(reps, kMostCalls / 2) && !removal_over; ++i) {
    auto start = Clock::now();
    Error err = ctx.CheckResultRepo().DeleteBySubject(kResultsSubject);
    ours.push_back(Millis(start));
    if (err) Die("DeleteBySubject: " + err.Text());
    mongo::Bson q = mongo::NewBson();
    mongo::AppendUUID(q.get(), "subjectcheckid.subjectid", kResultsSubject);
    bson_error_t error;
    start = Clock::now();
    if (!mongoc_collection_delete_one(results.get(), q.get(), nullptr, nullptr, &error)) {
      Die(std::string("delete_one: ") + error.message);
    }
    theirs.push_back(Millis(start));
  }
  if (!removal_over) {
    LastMedians()[prefix + "bare/CheckResults.DeleteBySubject"] = {
        size, std::max(Median(ours), Median(theirs))};
    std::printf("{\"kind\": \"bare\", \"server\": \"%s\", \"indexes\": %s, \"size\": %lld, "
                "\"op\": \"CheckResults.DeleteBySubject\", \"ours_ms\": %.3f, \"bare_ms\": %.3f}\n",
                server.c_str(), indexed ? "true" : "false", static_cast<long long>(size),
                Median(ours), Median(theirs));
  }

  ours.clear();
  theirs.clear();
  mongo::CollectionPtr states = bare.Coll("CheckStates");
  mongo::Bson pipeline(bson_new_from_json(
      reinterpret_cast<const uint8_t*>(
          R"([{"$match": {"roles": {"$all": ["probe"]}}},
              {"$group": {"_id": "$_id.subjectid", "maxstatus": {"$max": "$status"}}},
              {"$group": {"_id": "$maxstatus", "count": {"$sum": 1}}}])"),
      -1, nullptr));
  std::string refused;
  for (int i = 0; i < reps && refused.empty() && !summary_over; ++i) {
    auto start = Clock::now();
    auto [summary, err] = ctx.CheckStateRepo().CountInRolesByStatus({"probe"});
    ours.push_back(Millis(start));
    if (err) refused = err.Text();
    start = Clock::now();
    mongo::CursorPtr cursor(
        mongoc_collection_aggregate(states.get(), MONGOC_QUERY_NONE, pipeline.get(), nullptr, nullptr));
    const bson_t* doc;
    while (mongoc_cursor_next(cursor.get(), &doc)) {
    }
    theirs.push_back(Millis(start));
  }
  if (summary_over) {
    // Not timed at this size: the last size it was timed at stands.
  } else if (!refused.empty()) {
    std::printf("{\"kind\": \"bare\", \"server\": \"%s\", \"indexes\": %s, \"size\": %lld, "
                "\"op\": \"CheckStates.CountInRolesByStatus\", \"error\": true}\n",
                server.c_str(), indexed ? "true" : "false", static_cast<long long>(size));
  } else {
    LastMedians()[prefix + "bare/CheckStates.CountInRolesByStatus"] = {
        size, std::max(Median(ours), Median(theirs))};
    std::printf("{\"kind\": \"bare\", \"server\": \"%s\", \"indexes\": %s, \"size\": %lld, "
                "\"op\": \"CheckStates.CountInRolesByStatus\", \"ours_ms\": %.3f, "
                "\"bare_ms\": %.3f}\n",
                server.c_str(), indexed ? "true" : "false", static_cast<long long>(size),
                Median(ours), Median(theirs));
  }
  std::fflush(stdout);
}

// Every operation at one size, with the indexes or without.
void MeasureStep(model::AppContext& ctx, const Bare& bare, const std::string& server,
                 bool indexed, int64_t big, int64_t small, bool quick) {
  ResetProbes(bare);
  RestoreRemoved(bare);
  for (const Op& op : Operations()) {
    const std::string collection = op.collection;
    const bool grows = collection == "CheckResults" || collection == "CheckStates";
    const int64_t size = grows ? big : small;
    // The small collections stop growing: their last size is measured once.
    if (!grows && small != big) continue;
    const int reps = Reps(size, quick);
    const std::string key = server + (indexed ? "/with/" : "/without/") + collection + "." + op.name;
    if (OverBudget(key, size)) {
      std::printf("{\"kind\": \"op\", \"server\": \"%s\", \"indexes\": %s, "
                  "\"collection\": \"%s\", \"op\": \"%s\", \"removal\": %s, \"size\": %lld, "
                  "\"over_budget\": true, \"error\": \"\"}\n",
                  server.c_str(), indexed ? "true" : "false", op.collection, op.name,
                  op.removal ? "true" : "false", static_cast<long long>(size));
      std::fflush(stdout);
      continue;
    }
    std::vector<double> times;
    std::string error;
    for (int i = 0; i <= reps && error.empty(); ++i) {
      auto start = Clock::now();
      Error err = op.call ? op.call(ctx) : KeyedDelete(ctx, collection, i);
      double ms = Millis(start);
      if (err) error = err.Text();
      if (i > 0) times.push_back(ms);
    }
    if (error.empty()) LastMedians()[key] = {size, Median(times)};
    std::string escaped;
    for (char ch : error) {
      if (ch == '"' || ch == '\\') escaped += '\\';
      escaped += (ch == '\n' ? ' ' : ch);
    }
    std::printf("{\"kind\": \"op\", \"server\": \"%s\", \"indexes\": %s, \"collection\": \"%s\", "
                "\"op\": \"%s\", \"removal\": %s, \"size\": %lld, \"reps\": %d, "
                "\"median_ms\": %.3f, \"error\": \"%s\"}\n",
                server.c_str(), indexed ? "true" : "false", op.collection, op.name,
                op.removal ? "true" : "false", static_cast<long long>(size), reps, Median(times),
                escaped.c_str());
    std::fflush(stdout);
  }
  ExplainAll(bare, server, indexed, big);
  SideBySide(ctx, bare, server, indexed, big, Reps(big, quick));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Die("usage: growth_bench SERVER [quick]");
  const std::string server_name = argv[1];
  const bool quick = argc > 2 && std::string(argv[2]) == "quick";
  auto [kind, kind_err] = testsupport::ParseServerKind(server_name);
  if (kind_err) Die(kind_err.Text());
  // A million check results and as many states, and the JVM's own copy of
  // each reply.
  auto [server, start_err] = testsupport::TestServer::Start(kind, {.java_heap = "12g"});
  if (start_err) Die(start_err.Text());
  Say(server_name + " on " + server->host());

  mongoc_init();
  {
    Bare bare(server->uri());
    auto [factory, err] = mongo::InitConnection(server->host(), kDatabase, "", "");
    if (err) Die(err.Text());
    auto [ctx, get_err] = factory->Get();
    if (get_err) Die(get_err.Text());

    const std::vector<int64_t> bigs =
        quick ? std::vector<int64_t>{500, 2000} : std::vector<int64_t>{1000, 10000, 100000, 1000000};
    const int64_t small_limit = quick ? 2000 : 100000;
    int64_t have_big = 0, have_small = 0;
    for (size_t step = 0; step < bigs.size(); ++step) {
      const int64_t big = bigs[step];
      if (step > 0 && !AnyLeftToTime(big)) {
        Say("every operation is over the budget at " + std::to_string(big) + ": done");
        break;
      }
      const int64_t small = std::min(big, small_limit);
      auto start = Clock::now();
      Grow(bare, "CheckResults", have_big, big, FillerResult);
      Grow(bare, "CheckStates", have_big, big, FillerState);
      Grow(bare, "Subjects", have_small, small, FillerSubject);
      Grow(bare, "Checks", have_small, small, FillerCheck);
      Grow(bare, "Alerts", have_small, small, FillerAlert);
      Grow(bare, "Periods", have_small, small, FillerPeriod);
      have_big = big;
      have_small = small;
      Say("seeded " + std::to_string(big) + " in " + std::to_string(Millis(start) / 1000) + " s");
      for (bool indexed : {false, true}) {
        if (indexed) {
          if (Error e = mongo::EnsureIndexes(*ctx)) Die("EnsureIndexes: " + e.Text());
        }
        start = Clock::now();
        MeasureStep(*ctx, bare, server_name, indexed, big, small, quick);
        Say(std::string(indexed ? "with" : "without") + " indexes at " + std::to_string(big) +
            ": " + std::to_string(Millis(start) / 1000) + " s");
        if (indexed) DropIndexes(bare);
      }
    }
    (void)mongo::DropDatabase(static_cast<mongo::AppContext&>(*ctx));
    (void)ctx->Close();
    (void)factory->Close();
  }
  mongoc_cleanup();
  if (Error err = server->Stop()) Die(err.Text());
  return 0;
}
