// One coordinator of a fleet, for scripts/bench-fleet.sh: T threads, each
// with a context of its own, work through the library for a bounded time.
//
//   fleet_coordinator run URI DB INDEX THREADS SUBJECTS CHECKS BARRIER SECONDS SIDE READS
//   fleet_coordinator prepare URI DB
//   fleet_coordinator verify URI DB
//   fleet_coordinator drop URI DB
//
// run: stores SUBJECTS subjects and CHECKS checks (role "c<INDEX>"), says it
// is ready and waits for the fleet's start time (see AwaitStart), then until SECONDS
// later each thread cycles over its share of the subject/check pairs: a
// check result created and the pair's check state upserted, then the one
// state every coordinator upserts (kShared), and on thread 0, with READS 1,
// the status summary of the coordinator's role (where the server computes
// it) and the workload per coordinator. SIDE "driver" does the writes with
// the bare C driver instead (hand-written BSON, pool clients), as a twin
// for the client's CPU per operation; it does no reads. Afterwards it reads
// its own states back to find writes lost or doubled, and prints one JSON
// line: operations, latency histograms, errors, duplicate keys, CPU.
//
// prepare: makes the collections, so that the fleet does not race to
// create them. verify: counts what is stored. drop: drops DB.
#include <mongoc/mongoc.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/hand_bson.h"
#include "bench/hand_records.h"
#include "vendrel/coordinator/database/mongo/connection.h"
#include "vendrel/coordinator/database/mongo/internal/collection.h"
#include "vendrel/coordinator/database/mongo/internal/handles.h"
#include "vendrel/coordinator/database/mongo/internal/pool.h"
#include "vendrel/coordinator/database/mongo/internal/uri.h"
#include "vendrel/coordinator/database/mongo/testing/testing.h"
#include "vendrel/shared/model/errors.h"
#include "vendrel/shared/model/records.h"
#include "vendrel/shared/utils/timeuuid.h"

namespace {

using namespace vendrel;
using Clock = std::chrono::steady_clock;

// The server's codes for a duplicate key and for a command it lacks.
constexpr int kDuplicateKey = 11000;
constexpr int kNotImplemented = 238;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "fleet_coordinator: %s\n", what.c_str());
  std::exit(1);
}

// The one check state every coordinator upserts.
model::SubjectCheckID SharedPair() {
  model::SubjectCheckID id;
  id.SubjectID.bytes.fill(0x5a);
  id.CheckID.bytes.fill(0xa5);
  return id;
}

int64_t UnixMillisNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Latencies in buckets 1% wide: bucket b holds [1.01^b, 1.01^(b+1)) ns.
struct Histogram {
  std::map<int, int64_t> buckets;
  int64_t n = 0;
  void Add(Clock::duration d) {
    const double ns = std::max<double>(1, std::chrono::duration<double, std::nano>(d).count());
    buckets[static_cast<int>(std::floor(std::log(ns) / std::log(1.01)))]++;
    n++;
  }
  void Merge(const Histogram& o) {
    for (const auto& [b, c] : o.buckets) buckets[b] += c;
    n += o.n;
  }
  std::string Json() const {
    std::string s = "{\"n\":" + std::to_string(n) + ",\"buckets\":{";
    bool first = true;
    for (const auto& [b, c] : buckets) {
      s += (first ? "\"" : ",\"") + std::to_string(b) + "\":" + std::to_string(c);
      first = false;
    }
    return s + "}}";
  }
};

const char* const kOps[] = {"result", "state", "shared", "summary", "workload"};
enum Op { kResult, kState, kShared, kSummary, kWorkload, kOpCount };

// What one thread saw.
struct Tally {
  Histogram ops[kOpCount];
  int64_t errors = 0;
  int64_t duplicate_keys = 0;
  int64_t results_acked = 0;
  bool shared_acked = false;
  std::string first_error;
  // The Updated time of each pair's last acknowledged upsert.
  std::map<model::SubjectCheckID, int64_t> last_updated;

  void Failed(const std::string& op, const Error& err) {
    if (err.ServerCode() == kDuplicateKey) {
      duplicate_keys++;
      return;
    }
    errors++;
    if (first_error.empty()) first_error = op + ": " + err.Text();
  }
};

struct Setup {
  std::string uri, db;
  int index = 0, threads = 1, subjects = 1, checks = 1;
  std::string barrier;  // folder of the ready files and of "go"
  int seconds = 1;
  bool driver = false;
  bool reads = true;
};

std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) continue;
    out += c;
  }
  return out;
}

// The pairs thread t works on: every threads-th of all.
std::vector<model::SubjectCheckID> Share(const std::vector<model::SubjectCheckID>& all, int t,
                                         int threads) {
  std::vector<model::SubjectCheckID> mine;
  for (size_t i = t; i < all.size(); i += threads) mine.push_back(all[i]);
  return mine;
}

model::CheckState StateFor(const model::SubjectCheckID& pair, const model::Strings& roles,
                           const UUID& owner, int64_t updated_ms, int64_t n) {
  model::CheckState s;
  s.ID = pair;
  s.Updated = model::Time::FromUnixMillis(updated_ms);
  s.StatusChanged = s.Updated;
  const model::CheckStatus statuses[] = {model::CheckStatus::OK, model::CheckStatus::Warning,
                                         model::CheckStatus::Critical};
  s.Status = statuses[n % 3];
  s.Roles = roles;
  s.Type = model::CheckType::HTTP;
  s.Owner = owner;
  return s;
}

// Strictly increasing per process, so the last write of a pair is known.
int64_t NextStamp() {
  static std::atomic<int64_t> last{0};
  int64_t now = UnixMillisNow();
  int64_t prev = last.load();
  for (;;) {
    const int64_t next = std::max(now, prev + 1);
    if (last.compare_exchange_weak(prev, next)) return next;
  }
}

// One thread through the library.
void WorkOurs(model::AppContextFactory& factory, const Setup& s, int t,
              const std::vector<model::SubjectCheckID>& pairs, const model::Strings& roles,
              const UUID& me, bool summary, Clock::time_point end, Tally& tally) {
  auto [context, err] = factory.Get();
  if (err) Die("Get: " + err.Text());
  model::CheckResultRepo& results = context->CheckResultRepo();
  model::CheckStateRepo& states = context->CheckStateRepo();
  const model::SubjectCheckID shared = SharedPair();
  int64_t n = 0;
  while (Clock::now() < end) {
    for (const model::SubjectCheckID& pair : pairs) {
      if (Clock::now() >= end) break;
      model::CheckResult result;
      result.SubjectCheckID = pair;
      result.Time = model::Time::Now();
      result.Status = model::CheckStatus::OK;
      auto t0 = Clock::now();
      Error e = results.Create(result);
      tally.ops[kResult].Add(Clock::now() - t0);
      if (e) tally.Failed("result", e); else tally.results_acked++;

      const int64_t stamp = NextStamp();
      model::CheckState state = StateFor(pair, roles, me, stamp, n++);
      t0 = Clock::now();
      e = states.Upsert(state);
      tally.ops[kState].Add(Clock::now() - t0);
      if (e) tally.Failed("state", e); else tally.last_updated[pair] = stamp;
    }
    model::CheckState common = StateFor(shared, {"shared"}, UUID{}, NextStamp(), n);
    auto t0 = Clock::now();
    Error e = states.Upsert(common);
    tally.ops[kShared].Add(Clock::now() - t0);
    if (e) tally.Failed("shared", e); else tally.shared_acked = true;

    if (t == 0 && s.reads) {
      if (summary) {
        t0 = Clock::now();
        auto [sum, sum_err] = states.CountInRolesByStatus(roles);
        tally.ops[kSummary].Add(Clock::now() - t0);
        if (sum_err) tally.Failed("summary", sum_err);
      }
      t0 = Clock::now();
      auto [load, load_err] = states.CoordinatorWorkload();
      tally.ops[kWorkload].Add(Clock::now() - t0);
      if (load_err) tally.Failed("workload", load_err);
    }
  }
  (void)context->Close();
}

// The same writes with nothing but the driver, on a client of the pool.
void WorkDriver(mongo::Pool& pool, const std::string& db,
                const std::vector<model::SubjectCheckID>& pairs, const model::Strings& roles,
                const UUID& me, Clock::time_point end, Tally& tally) {
  mongoc_client_t* client = mongoc_client_pool_pop(pool.get());
  mongo::CollectionPtr results(mongoc_client_get_collection(client, db.c_str(), "CheckResults"));
  mongo::CollectionPtr states(mongoc_client_get_collection(client, db.c_str(), "CheckStates"));
  const model::SubjectCheckID shared = SharedPair();
  auto upsert = [](mongoc_collection_t* c, const bson_t* selector, const bson_t* doc,
                   bson_error_t* error) {
    mongo::StackBson opts;
    BSON_APPEND_BOOL(opts.get(), "upsert", true);
    return mongoc_collection_replace_one(c, selector, doc, opts.get(), nullptr, error);
  };
  auto failed = [&](const char* op, const bson_error_t& error) {
    tally.Failed(op, Error::Make(Error::Kind::kOther, error.message,
                                 error.domain == MONGOC_ERROR_SERVER ? error.code : 0));
  };
  int64_t n = 0;
  bson_error_t error;
  while (Clock::now() < end) {
    for (const model::SubjectCheckID& pair : pairs) {
      if (Clock::now() >= end) break;
      auto t0 = Clock::now();
      model::CheckResult result;
      result.SubjectCheckID = pair;
      result.ID = bench::HandTimeUUID();
      result.Time = model::Time::Now();
      result.Status = model::CheckStatus::OK;
      {
        mongo::StackBson doc, selector;
        bench::Write(doc.get(), result);
        bench::PutID(selector.get(), "_id", result.ID);
        const bool ok = upsert(results.get(), selector.get(), doc.get(), &error);
        tally.ops[kResult].Add(Clock::now() - t0);
        if (ok) tally.results_acked++; else failed("result", error);
      }
      const int64_t stamp = NextStamp();
      t0 = Clock::now();
      {
        model::CheckState state = StateFor(pair, roles, me, stamp, n++);
        mongo::StackBson doc, selector;
        bench::Write(doc.get(), state);
        bench::PutPair(selector.get(), "_id", state.ID);
        const bool ok = upsert(states.get(), selector.get(), doc.get(), &error);
        tally.ops[kState].Add(Clock::now() - t0);
        if (ok) tally.last_updated[pair] = stamp; else failed("state", error);
      }
    }
    auto t0 = Clock::now();
    model::CheckState common = StateFor(shared, {"shared"}, UUID{}, NextStamp(), n);
    mongo::StackBson doc, selector;
    bench::Write(doc.get(), common);
    bench::PutPair(selector.get(), "_id", common.ID);
    const bool ok = upsert(states.get(), selector.get(), doc.get(), &error);
    tally.ops[kShared].Add(Clock::now() - t0);
    if (ok) tally.shared_acked = true; else failed("shared", error);
  }
  results.reset();
  states.reset();
  mongoc_client_pool_push(pool.get(), client);
}

// Says this coordinator is ready (BARRIER/ready.INDEX) and waits, at most
// ten minutes, for BARRIER/go, which holds the fleet's start time in Unix
// milliseconds.
int64_t AwaitStart(const Setup& s) {
  const std::string ready = s.barrier + "/ready." + std::to_string(s.index);
  if (FILE* f = std::fopen(ready.c_str(), "w")) {
    std::fclose(f);
  } else {
    Die("cannot write " + ready);
  }
  const std::string go = s.barrier + "/go";
  for (int i = 0; i < 30000; i++) {
    if (FILE* f = std::fopen(go.c_str(), "r")) {
      long long start_ms = 0;
      const bool read = std::fscanf(f, "%lld", &start_ms) == 1;
      std::fclose(f);
      if (read) return start_ms;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Die("no start within ten minutes");
}

std::shared_ptr<model::AppContextFactory> Connect(const std::string& uri, const std::string& db) {
  mongo::ConnectOptions options;
  options.wait_limit = std::chrono::minutes(2);
  auto [factory, err] = mongo::InitConnection(uri, db, "", "", options);
  if (err) Die("connect to " + uri + ": " + err.Text());
  return factory;
}

int Run(const Setup& s) {
  auto factory = Connect(s.uri, s.db);
  auto [context, err] = factory->Get();
  if (err) Die("Get: " + err.Text());
  const UUID me = NewTimeUUID();
  const model::Strings roles = {"c" + std::to_string(s.index), "fleet"};

  // The coordinator's subjects and checks, stored before the clock starts.
  std::vector<model::SubjectCheckID> pairs;
  std::vector<UUID> subject_ids, check_ids;
  for (int i = 0; i < s.subjects; i++) {
    model::Subject subject;
    subject.Name = "c" + std::to_string(s.index) + "-s" + std::to_string(i);
    subject.Roles = roles;
    subject.Modified = model::Time::Now();
    if (Error e = context->SubjectRepo().Create(subject)) Die("subject: " + e.Text());
    subject_ids.push_back(subject.ID);
  }
  for (int i = 0; i < s.checks; i++) {
    model::Check check;
    check.Name = "c" + std::to_string(s.index) + "-k" + std::to_string(i);
    check.Type = model::CheckType::HTTP;
    check.Interval = 60;
    check.Roles = roles;
    check.Modified = model::Time::Now();
    if (Error e = context->CheckRepo().Create(check)) Die("check: " + e.Text());
    check_ids.push_back(check.ID);
  }
  for (const UUID& subject : subject_ids) {
    for (const UUID& check : check_ids) pairs.push_back({subject, check});
  }
  // Whether the server computes the summary at all: asked once, untimed.
  auto [probe, probe_err] = context->CheckStateRepo().CountInRolesByStatus(roles);
  const bool summary = !probe_err;
  if (probe_err && probe_err.ServerCode() != kNotImplemented) {
    Die("summary: " + probe_err.Text());
  }

  std::shared_ptr<mongo::Pool> bare;
  if (s.driver) {
    auto [target, uri_err] = mongo::BuildURI(s.uri, s.db, "", "");
    if (uri_err) Die(uri_err.Text());
    auto [made, pool_err] = mongo::NewPool(target.uri.get());
    if (pool_err) Die(pool_err.Text());
    bare = std::move(made);
  }

  const int64_t start_ms = AwaitStart(s);
  const int64_t late_ms = UnixMillisNow() - start_ms;
  if (late_ms < 0) std::this_thread::sleep_for(std::chrono::milliseconds(-late_ms));
  const Clock::time_point end =
      Clock::now() + std::chrono::milliseconds(s.seconds * 1000 - std::max<int64_t>(0, late_ms));
  const double cpu_start = CpuSeconds();
  std::vector<Tally> tallies(s.threads);
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < s.threads; t++) {
      threads.emplace_back([&, t] {
        const auto mine = Share(pairs, t, s.threads);
        if (s.driver) {
          WorkDriver(*bare, s.db, mine, roles, me, end, tallies[t]);
        } else {
          WorkOurs(*factory, s, t, mine, roles, me, summary, end, tallies[t]);
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  const double cpu = CpuSeconds() - cpu_start;

  Tally all;
  for (const Tally& t : tallies) {
    for (int op = 0; op < kOpCount; op++) all.ops[op].Merge(t.ops[op]);
    all.errors += t.errors;
    all.duplicate_keys += t.duplicate_keys;
    all.results_acked += t.results_acked;
    all.shared_acked = all.shared_acked || t.shared_acked;
    if (all.first_error.empty()) all.first_error = t.first_error;
    all.last_updated.insert(t.last_updated.begin(), t.last_updated.end());
  }

  // Each pair's stored state must be the last one acknowledged, once.
  int64_t lost = 0, doubled = 0;
  auto [mine, mine_err] = context->CheckStateRepo().ForOwner(me);
  if (mine_err && mine_err != model::ErrNotFound) Die("read back: " + mine_err.Text());
  std::map<model::SubjectCheckID, int> seen;
  for (const model::CheckState& state : mine) {
    if (++seen[state.ID] > 1) doubled++;
    auto it = all.last_updated.find(state.ID);
    if (it == all.last_updated.end()) {
      doubled++;  // a state stored that no acknowledged write made
    } else if (state.Updated.UnixMillis() != it->second) {
      lost++;
    }
  }
  for (const auto& [pair, stamp] : all.last_updated) {
    if (!seen.count(pair)) lost++;
  }
  (void)context->Close();
  if (bare) bare.reset();
  (void)factory->Close();

  std::string out = "{\"index\":" + std::to_string(s.index) + ",\"side\":\"" +
                    (s.driver ? "driver" : "ours") + "\",\"threads\":" +
                    std::to_string(s.threads) + ",\"late_ms\":" + std::to_string(late_ms) +
                    ",\"summary\":" + (summary ? "true" : "false") + ",\"ops\":{";
  for (int op = 0; op < kOpCount; op++) {
    out += std::string(op ? "," : "") + "\"" + kOps[op] + "\":" + all.ops[op].Json();
  }
  out += "},\"errors\":" + std::to_string(all.errors) +
         ",\"first_error\":\"" + Escape(all.first_error) + "\"" +
         ",\"duplicate_keys\":" + std::to_string(all.duplicate_keys) +
         ",\"results_acked\":" + std::to_string(all.results_acked) +
         ",\"states_acked\":" + std::to_string(all.last_updated.size()) +
         ",\"shared_acked\":" + (all.shared_acked ? "true" : "false") +
         ",\"states_lost\":" + std::to_string(lost) +
         ",\"states_doubled\":" + std::to_string(doubled) +
         ",\"cpu_seconds\":" + std::to_string(cpu) + "}";
  std::printf("%s\n", out.c_str());
  return 0;
}

const char* const kCollections[] = {"Subjects", "Checks", "CheckResults", "CheckStates"};

// A bare client for the chores, as the library would make its pool.
struct Chores {
  std::shared_ptr<mongo::Pool> pool;
  mongoc_client_t* client = nullptr;
  std::string db;
  Chores(const std::string& uri, std::string database) : db(std::move(database)) {
    auto [target, err] = mongo::BuildURI(uri, db, "", "");
    if (err) Die(err.Text());
    auto [made, pool_err] = mongo::NewPool(target.uri.get());
    if (pool_err) Die(pool_err.Text());
    pool = std::move(made);
    client = mongoc_client_pool_pop(pool->get());
  }
  ~Chores() { mongoc_client_pool_push(pool->get(), client); }
  mongo::CollectionPtr Collection(const char* name) const {
    return mongo::CollectionPtr(mongoc_client_get_collection(client, db.c_str(), name));
  }
  // Through the library's own count (the driver's aborts on some servers).
  int64_t Count(const char* name, const bson_t* filter) const {
    mongo::Collection c(client, db, name);
    auto [n, err] = c.Count(filter);
    if (err) Die(std::string("count ") + name + ": " + err.Text());
    return n;
  }
};

int Prepare(const std::string& uri, const std::string& db) {
  Chores c(uri, db);
  for (const char* name : kCollections) {
    mongo::StackBson doc;
    BSON_APPEND_UTF8(doc.get(), "_id", "prepare");
    bson_error_t error;
    auto coll = c.Collection(name);
    if (!mongoc_collection_insert_one(coll.get(), doc.get(), nullptr, nullptr, &error) ||
        !mongoc_collection_delete_one(coll.get(), doc.get(), nullptr, nullptr, &error)) {
      Die(std::string("prepare ") + name + ": " + error.message);
    }
  }
  return 0;
}

int Verify(const std::string& uri, const std::string& db) {
  Chores c(uri, db);
  mongo::StackBson shared;
  bench::PutPair(shared.get(), "_id", SharedPair());
  std::printf("{\"results\":%lld,\"states\":%lld,\"shared\":%lld}\n",
              static_cast<long long>(c.Count("CheckResults", nullptr)),
              static_cast<long long>(c.Count("CheckStates", nullptr)),
              static_cast<long long>(c.Count("CheckStates", shared.get())));
  return 0;
}

int Drop(const std::string& uri, const std::string& db) {
  Chores c(uri, db);
  mongo::DatabasePtr d(mongoc_client_get_database(c.client, db.c_str()));
  bson_error_t error;
  if (!mongoc_database_drop(d.get(), &error)) Die(std::string("drop: ") + error.message);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  mongoc_log_set_handler(nullptr, nullptr);
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "run" && argc == 12) {
    Setup s;
    s.uri = argv[2];
    s.db = argv[3];
    s.index = std::atoi(argv[4]);
    s.threads = std::max(1, std::atoi(argv[5]));
    s.subjects = std::max(1, std::atoi(argv[6]));
    s.checks = std::max(1, std::atoi(argv[7]));
    s.barrier = argv[8];
    s.seconds = std::max(1, std::atoi(argv[9]));
    s.driver = std::string(argv[10]) == "driver";
    s.reads = std::string(argv[11]) == "1";
    return Run(s);
  }
  if (argc == 4 && verb == "prepare") return Prepare(argv[2], argv[3]);
  if (argc == 4 && verb == "verify") return Verify(argv[2], argv[3]);
  if (argc == 4 && verb == "drop") return Drop(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: %s run URI DB INDEX THREADS SUBJECTS CHECKS BARRIER SECONDS ours|driver "
               "READS\n       %s prepare|verify|drop URI DB\n",
               argv[0], argv[0]);
  return 2;
}
