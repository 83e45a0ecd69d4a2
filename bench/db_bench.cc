// Repository calls against the same work sent through the bare C driver,
// on the same server, in the same run:
//
//   db_bench creates HOST:PORT [N] [ROUNDS] [WARMUP]
//     N CheckRepo::Create calls against N replace_one upserts by _id of the
//     same document bytes, built by hand, per round. In each round the two
//     sides take turns in blocks of 100 calls on one freshly dropped
//     collection; the first WARMUP rounds are not reported (a JVM server is
//     still compiling).
//   db_bench count HOST:PORT [STATES] [REPS] [WARMUP]
//     CheckStateRepo::CountInRolesByStatus over STATES stored check states
//     against the same pipeline sent by hand, alternating, REPS times each
//     after WARMUP untimed calls each.
//   db_bench drop HOST:PORT DATABASE
//     Drops a database (between runs of the whole-program benchmark).
//
// Both sides run on one client popped from a pool made with the URI options
// InitConnection sets, so they share the connection and what differs is our
// layer alone; the repositories are constructed on it as AppContext does.
// Results go to standard output as one JSON object per command; progress
// goes to standard error.

#include <mongoc/mongoc.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/hand_bson.h"
#include "bench/hand_records.h"
#include "bench/stores.h"
#include "vendrel/coordinator/database/mongo/driver_log.h"
#include "vendrel/coordinator/database/mongo/internal/check_repo.h"
#include "vendrel/coordinator/database/mongo/internal/check_state_repo.h"
#include "vendrel/coordinator/database/mongo/internal/document.h"
#include "vendrel/coordinator/database/mongo/internal/driver.h"
#include "vendrel/coordinator/database/mongo/internal/handles.h"
#include "vendrel/coordinator/database/mongo/internal/pool.h"
#include "vendrel/coordinator/database/mongo/internal/uri.h"
#include "vendrel/coordinator/database/mongo/testing/testing.h"

namespace {

using namespace vendrel;
using Clock = std::chrono::steady_clock;

const char kDatabase[] = "VendrelBench";

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "db_bench: %s\n", what.c_str());
  std::exit(1);
}

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

// The bare driver: a pool made as InitConnection makes it, and one client
// from it.
struct Bare {
  std::shared_ptr<mongo::Pool> pool;
  mongoc_client_t* client = nullptr;

  explicit Bare(const std::string& host) {
    auto [target, err] = mongo::BuildURI(host, kDatabase, "", "");
    if (err) Die(host + ": " + err.Text());
    auto [made, pool_err] = mongo::NewPool(target.uri.get());
    if (pool_err) Die(pool_err.Text());
    pool = std::move(made);
    client = mongoc_client_pool_pop(pool->get());
  }
  // The client goes back before the pool is destroyed.
  ~Bare() { mongoc_client_pool_push(pool->get(), client); }

  mongo::CollectionPtr Collection(const char* name) const {
    return mongo::CollectionPtr(mongoc_client_get_collection(client, kDatabase, name));
  }

  void Drop(const char* collection) const {
    bson_error_t error;
    // A collection that does not exist yet is no failure here.
    mongoc_collection_drop(Collection(collection).get(), &error);
  }
};

double TimeRepoCreates(mongo::CheckRepo& repo, int n) {
  const model::Check sample = bench::TemplateCheck();
  model::Check check;
  auto start = Clock::now();
  for (int i = 0; i < n; i++) {
    if (Error err = bench::StoreOurs(repo, sample, check)) Die("Create: " + err.Text());
  }
  return Seconds(start);
}

double TimeDriverUpserts(mongoc_collection_t* coll, int n) {
  const model::Check sample = bench::TemplateCheck();
  model::Check check;
  bson_error_t error;
  auto start = Clock::now();
  for (int i = 0; i < n; i++) {
    if (!bench::StoreDriver(coll, sample, check, &error)) {
      Die(std::string("replace_one: ") + error.message);
    }
  }
  return Seconds(start);
}

void CheckSameBytes() {
  model::Check c = bench::TemplateCheck();
  c.ID = bench::HandTimeUUID();
  c.Modified = model::Time::Now();
  auto [ours, err] = mongo::ToDocument(c);
  mongo::StackBson hand;
  bench::Write(hand.get(), c);
  bool same = !err && mongo::BsonBytes(ours.get()) == mongo::BsonBytes(hand.get());
  if (!same) Die("the hand-built check document differs from ToDocument's");
}

void PrintRounds(const char* key, const std::vector<double>& v) {
  std::printf("\"%s\": [", key);
  for (size_t i = 0; i < v.size(); i++) std::printf("%s%.6f", i ? ", " : "", v[i]);
  std::printf("]");
}

int Creates(const std::string& host, int n, int rounds, int warmup) {
  CheckSameBytes();
  Bare bare(host);
  mongo::CheckRepo repo(mongo::Collection(bare.client, kDatabase, "Checks"));
  const mongo::CollectionPtr checks = bare.Collection("Checks");
  mongoc_collection_t* coll = checks.get();

  // The server drifts and pauses (a JVM collecting garbage, compiling), so
  // the two sides take turns in blocks of kBlock calls, ABBA; every block is
  // reported, and each round's totals. Each round starts on a freshly
  // dropped collection.
  const int kBlock = 100;
  std::vector<double> ours, driver, ours_blocks, driver_blocks;
  for (int r = 0; r < warmup + rounds; r++) {
    bare.Drop("Checks");
    // One untimed store each creates the collection again.
    TimeRepoCreates(repo, 1);
    TimeDriverUpserts(coll, 1);
    double o = 0, d = 0;
    for (int done = 0, b = 0; done < n; done += kBlock, b++) {
      int k = std::min(kBlock, n - done);
      double bo, bd;
      if (b % 2 == 0) {
        bo = TimeRepoCreates(repo, k);
        bd = TimeDriverUpserts(coll, k);
      } else {
        bd = TimeDriverUpserts(coll, k);
        bo = TimeRepoCreates(repo, k);
      }
      o += bo;
      d += bd;
      if (r >= warmup && k == kBlock) {
        ours_blocks.push_back(bo);
        driver_blocks.push_back(bd);
      }
    }
    std::fprintf(stderr, "db_bench creates: %s %d: CheckRepo::Create %.3f s, driver %.3f s\n",
                 r < warmup ? "warm-up" : "round", r + 1, o, d);
    if (r >= warmup) {
      ours.push_back(o);
      driver.push_back(d);
    }
  }
  bare.Drop("Checks");

  std::printf("{\"n\": %d, \"block\": %d, ", n, kBlock);
  PrintRounds("ours_s", ours);
  std::printf(", ");
  PrintRounds("driver_s", driver);
  std::printf(", ");
  PrintRounds("ours_block_s", ours_blocks);
  std::printf(", ");
  PrintRounds("driver_block_s", driver_blocks);
  std::printf("}\n");
  return 0;
}

// --- worst status by role -------------------------------------------------

const char* const kRoles[] = {"web", "db", "cache", "production", "staging"};

// Subjects carry two roles; "web" with "production" is a third of them.
model::CheckState MakeState(int i, int checks_per_subject,
                            const std::vector<UUID>& owners) {
  int subject = i / checks_per_subject;
  model::CheckState s;
  s.ID.SubjectID.bytes[0] = 0x10;
  for (int b = 0; b < 4; b++) s.ID.SubjectID.bytes[12 + b] = static_cast<uint8_t>(subject >> (8 * b));
  s.ID.CheckID.bytes[0] = 0x20;
  s.ID.CheckID.bytes[15] = static_cast<uint8_t>(i % checks_per_subject);
  s.StatusChanged = model::Time::FromUnixMillis(1765790000000 + i);
  s.Updated = model::Time::FromUnixMillis(1765800000000 + i);
  // A fixed scramble of the index spreads the statuses.
  static const model::CheckStatus kStatuses[] = {
      model::CheckStatus::OK, model::CheckStatus::OK, model::CheckStatus::OK,
      model::CheckStatus::Warning, model::CheckStatus::Critical,
      model::CheckStatus::Failed};
  s.Status = kStatuses[(static_cast<uint32_t>(i) * 2654435761u >> 7) % 6];
  s.Roles = {kRoles[subject % 3], kRoles[3 + subject % 2]};
  s.Tags = {"default"};
  s.Type = model::CheckType::HTTP;
  s.Owner = owners[static_cast<size_t>(i) % owners.size()];
  return s;
}

void FillStates(const Bare& bare, int states) {
  const mongo::CollectionPtr states_coll = bare.Collection("CheckStates");
  mongoc_collection_t* coll = states_coll.get();
  bson_error_t error;
  mongo::StackBson all;
  int64_t have = mongoc_collection_count_documents(coll, all.get(), nullptr,
                                                   nullptr, nullptr, &error);
  if (have == states) return;
  bare.Drop("CheckStates");
  std::vector<UUID> owners = {bench::HandTimeUUID(), bench::HandTimeUUID(), bench::HandTimeUUID()};
  const int kBatch = 5000;
  for (int from = 0; from < states; from += kBatch) {
    mongo::BulkPtr bulk(mongoc_collection_create_bulk_operation_with_opts(coll, nullptr));
    for (int i = from; i < std::min(states, from + kBatch); i++) {
      auto [doc, err] = mongo::ToDocument(MakeState(i, 5, owners));
      if (err) Die(err.Text());
      mongoc_bulk_operation_insert(bulk.get(), doc.get());
    }
    mongo::StackBson reply;
    bool ok = mongoc_bulk_operation_execute(bulk.get(), reply.get(), &error);
    if (!ok) Die(std::string("insert: ") + error.message);
  }
}

// The pipeline CountInRolesByStatus sends, written out by hand.
model::StatusSummary DriverCount(mongoc_collection_t* coll, const model::Strings& roles) {
  mongo::StackBson pipeline;
  bson_t stages, stage, match, roles_doc, all, group;
  bson_append_array_begin(pipeline.get(), "pipeline", -1, &stages);
  bson_append_document_begin(&stages, "0", -1, &stage);
  bson_append_document_begin(&stage, "$match", -1, &match);
  bson_append_document_begin(&match, "roles", -1, &roles_doc);
  bson_append_array_begin(&roles_doc, "$all", -1, &all);
  for (uint32_t i = 0; i < roles.size(); i++) {
    char buf[16];
    const char* k;
    size_t n = bson_uint32_to_string(i, &k, buf, sizeof buf);
    bson_append_utf8(&all, k, static_cast<int>(n), roles[i].c_str(), -1);
  }
  bson_append_array_end(&roles_doc, &all);
  bson_append_document_end(&match, &roles_doc);
  bson_append_document_end(&stage, &match);
  bson_append_document_end(&stages, &stage);
  bson_append_document_begin(&stages, "1", -1, &stage);
  bson_append_document_begin(&stage, "$group", -1, &group);
  BCON_APPEND(&group, "_id", BCON_UTF8("$_id.subjectid"),
              "maxstatus", "{", "$max", BCON_UTF8("$status"), "}");
  bson_append_document_end(&stage, &group);
  bson_append_document_end(&stages, &stage);
  bson_append_document_begin(&stages, "2", -1, &stage);
  bson_append_document_begin(&stage, "$group", -1, &group);
  BCON_APPEND(&group, "_id", BCON_UTF8("$maxstatus"),
              "count", "{", "$sum", BCON_INT32(1), "}");
  bson_append_document_end(&stage, &group);
  bson_append_document_end(&stages, &stage);
  bson_append_array_end(pipeline.get(), &stages);

  mongo::CursorPtr cursor(
      mongoc_collection_aggregate(coll, MONGOC_QUERY_NONE, pipeline.get(), nullptr, nullptr));
  model::StatusSummary summary;
  const bson_t* row;
  while (mongoc_cursor_next(cursor.get(), &row)) {
    bson_iter_t it;
    int64_t status = 0, count = 0;
    if (bson_iter_init_find(&it, row, "_id")) status = bson_iter_as_int64(&it);
    if (bson_iter_init_find(&it, row, "count")) count = bson_iter_as_int64(&it);
    switch (status) {
      case 1: summary.Ok = count; break;
      case 2: summary.Warning = count; break;
      case 3: summary.Critical = count; break;
      default: break;
    }
  }
  bson_error_t error;
  if (mongoc_cursor_error(cursor.get(), &error)) Die(std::string("aggregate: ") + error.message);
  return summary;
}

int Count(const std::string& host, int states, int reps, int warmup) {
  Bare bare(host);
  FillStates(bare, states);
  mongo::CheckStateRepo repo(mongo::Collection(bare.client, kDatabase, "CheckStates"));
  const mongo::CollectionPtr states_coll = bare.Collection("CheckStates");
  mongoc_collection_t* coll = states_coll.get();
  const model::Strings roles = {"web", "production"};

  // Untimed first calls: both answers must agree.
  auto [expected, err] = repo.CountInRolesByStatus(roles);
  if (err) Die("CountInRolesByStatus: " + err.Text());
  if (!(DriverCount(coll, roles) == expected)) Die("the two counts differ");
  if (expected.Ok + expected.Warning + expected.Critical == 0) Die("nothing counted");
  for (int i = 0; i < warmup; i++) {
    (void)repo.CountInRolesByStatus(roles);
    DriverCount(coll, roles);
  }

  std::vector<double> ours, driver;
  for (int r = 0; r < reps; r++) {
    for (int side = 0; side < 2; side++) {
      bool ours_now = (side == 0) == (r % 2 == 0);
      auto start = Clock::now();
      if (ours_now) {
        auto [summary, err2] = repo.CountInRolesByStatus(roles);
        if (err2 || !(summary == expected)) Die("CountInRolesByStatus changed");
        ours.push_back(Seconds(start));
      } else {
        if (!(DriverCount(coll, roles) == expected)) Die("driver count changed");
        driver.push_back(Seconds(start));
      }
    }
  }

  std::printf("{\"states\": %d, \"ok\": %lld, \"warning\": %lld, \"critical\": %lld, ",
              states, static_cast<long long>(expected.Ok),
              static_cast<long long>(expected.Warning),
              static_cast<long long>(expected.Critical));
  PrintRounds("ours_s", ours);
  std::printf(", ");
  PrintRounds("driver_s", driver);
  std::printf("}\n");
  return 0;
}

int DropDatabase(const std::string& host, const char* name) {
  Bare bare(host);
  mongo::DatabasePtr db(mongoc_client_get_database(bare.client, name));
  bson_error_t error;
  bool ok = mongoc_database_drop(db.get(), &error);
  // Dropping what is not there is fine: the next run starts empty anyway.
  if (!ok && error.code != 26) Die(std::string("drop: ") + error.message);
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: db_bench creates HOST:PORT [N] [ROUNDS] [WARMUP]\n"
               "       db_bench count HOST:PORT [STATES] [REPS] [WARMUP]\n"
               "       db_bench drop HOST:PORT DATABASE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  mongoc_init();
  mongo::SilenceDriverLog();
  const std::string what = argv[1];
  const std::string host = argv[2];
  auto arg = [&](int i, int fallback) { return argc > i ? std::atoi(argv[i]) : fallback; };
  int status;
  if (what == "creates") {
    status = Creates(host, arg(3, 10000), arg(4, 4), arg(5, 2));
  } else if (what == "count") {
    status = Count(host, arg(3, 100000), arg(4, 10), arg(5, 3));
  } else if (what == "drop" && argc == 4) {
    status = DropDatabase(host, argv[3]);
  } else {
    return Usage();
  }
  return status;
}
