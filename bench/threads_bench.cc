// Contexts used from 1, 2, 4 and 8 threads, each thread with its own,
// against bare driver clients popped from the same pool, one per thread
// (Google Benchmark):
//
//   BM_Create/<ours|driver>/threads:N   CheckRepo::Create against replace_one
//     upserts by _id of the same document bytes, built by hand;
//   BM_Lookup/<ours|driver>/threads:N   CheckStateRepo::Find of one of 1,000
//     stored check states against a find by _id read back by hand.
//
//   threads_bench HOST:PORT [Google Benchmark flags]
//
// The pool is made with the URI options and the size InitConnection sets,
// and the factory is built on it as InitConnection builds it, so both sides
// share the pool's connections and what differs is our layer alone.

#include <benchmark/benchmark.h>
#include <mongoc/mongoc.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/hand_bson.h"
#include "bench/hand_records.h"
#include "bench/stores.h"
#include "vendrel/coordinator/database/mongo/driver_log.h"
#include "vendrel/coordinator/database/mongo/internal/app_context.h"
#include "vendrel/coordinator/database/mongo/internal/driver.h"
#include "vendrel/coordinator/database/mongo/internal/handles.h"
#include "vendrel/coordinator/database/mongo/internal/pool.h"
#include "vendrel/coordinator/database/mongo/internal/uri.h"
#include "vendrel/coordinator/database/mongo/testing/testing.h"

namespace {

using namespace vendrel;

const char kDatabase[] = "VendrelThreadsBench";
const int kStates = 1000;

std::shared_ptr<mongo::Pool> g_pool;
std::unique_ptr<mongo::AppContextFactory> g_factory;
std::vector<model::SubjectCheckID> g_states;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "threads_bench: %s\n", what.c_str());
  std::exit(1);
}

// The pool as InitConnection makes it.
std::shared_ptr<mongo::Pool> MakePool(const std::string& host) {
  auto [target, err] = mongo::BuildURI(host, kDatabase, "", "");
  if (err) Die(host + ": " + err.Text());
  auto [pool, pool_err] = mongo::NewPool(target.uri.get());
  if (pool_err) Die(pool_err.Text());
  return pool;
}

std::unique_ptr<model::AppContext> Context(benchmark::State& state) {
  auto [context, err] = g_factory->Get();
  if (err) state.SkipWithError(err.Text().c_str());
  return std::move(context);
}

// A client from the pool for one thread, given back at the end.
struct DriverClient {
  mongoc_client_t* client = mongoc_client_pool_pop(g_pool->get());
  mongoc_collection_t* coll;
  explicit DriverClient(const char* collection)
      : coll(mongoc_client_get_collection(client, kDatabase, collection)) {}
  ~DriverClient() {
    mongoc_collection_destroy(coll);
    mongoc_client_pool_push(g_pool->get(), client);
  }
};

void CreateOurs(benchmark::State& state) {
  auto context = Context(state);
  if (!context) return;
  model::CheckRepo& repo = context->CheckRepo();
  const model::Check sample = bench::TemplateCheck();
  model::Check check;
  for (auto _ : state) {
    if (Error err = bench::StoreOurs(repo, sample, check)) {
      state.SkipWithError(err.Text().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  (void)context->Close();
}

void CreateDriver(benchmark::State& state) {
  DriverClient d("Checks");
  const model::Check sample = bench::TemplateCheck();
  model::Check check;
  bson_error_t error;
  for (auto _ : state) {
    if (!bench::StoreDriver(d.coll, sample, check, &error)) {
      state.SkipWithError(error.message);
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void LookupOurs(benchmark::State& state) {
  auto context = Context(state);
  if (!context) return;
  model::CheckStateRepo& repo = context->CheckStateRepo();
  size_t i = static_cast<size_t>(state.thread_index()) * 131;
  for (auto _ : state) {
    const model::SubjectCheckID& id = g_states[i++ % g_states.size()];
    auto [found, err] = repo.Find(id);
    if (err || found.ID != id) {
      state.SkipWithError(err ? err.Text().c_str() : "wrong check state");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  (void)context->Close();
}

void LookupDriver(benchmark::State& state) {
  DriverClient d("CheckStates");
  size_t i = static_cast<size_t>(state.thread_index()) * 131;
  mongo::StackBson opts;
  BSON_APPEND_INT64(opts.get(), "limit", 1);
  BSON_APPEND_BOOL(opts.get(), "singleBatch", true);
  for (auto _ : state) {
    const model::SubjectCheckID& id = g_states[i++ % g_states.size()];
    mongo::StackBson filter;
    bench::PutPair(filter.get(), "_id", id);
    mongo::CursorPtr cursor(
        mongoc_collection_find_with_opts(d.coll, filter.get(), opts.get(), nullptr));
    model::CheckState found;
    const bson_t* doc;
    bool any = mongoc_cursor_next(cursor.get(), &doc);
    if (any) bench::Read(doc, &found);
    bson_error_t error;
    bool failed = mongoc_cursor_error(cursor.get(), &error);
    if (failed || !any || found.ID != id) {
      state.SkipWithError(failed ? error.message : "wrong check state");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// A fresh "Checks" and kStates check states to look up.
void Prepare() {
  auto [context, err] = g_factory->Get();
  if (err) Die(err.Text());
  if (Error drop = mongo::DropDatabase(static_cast<mongo::AppContext&>(*context))) Die(drop.Text());
  for (int i = 0; i < kStates; i++) {
    model::CheckState s;
    s.ID = {bench::HandTimeUUID(), bench::HandTimeUUID()};
    s.StatusChanged = model::Time::FromUnixMillis(1765790000000 + i);
    s.Updated = model::Time::FromUnixMillis(1765800000000 + i);
    s.Status = static_cast<model::CheckStatus>(i % 4);
    s.Roles = {"web", "production"};
    s.Tags = {"default"};
    s.Type = model::CheckType::HTTP;
    if (Error up = context->CheckStateRepo().Upsert(s)) Die(up.Text());
    g_states.push_back(s.ID);
  }
  (void)context->Close();
}

void Register() {
  struct Case {
    const char* name;
    void (*fn)(benchmark::State&);
  };
  for (const Case& c : {Case{"BM_Create/ours", CreateOurs}, Case{"BM_Create/driver", CreateDriver},
                        Case{"BM_Lookup/ours", LookupOurs}, Case{"BM_Lookup/driver", LookupDriver}}) {
    auto* b = benchmark::RegisterBenchmark(c.name, c.fn);
    for (int threads : {1, 2, 4, 8}) b->Threads(threads);
    b->UseRealTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: threads_bench HOST:PORT [Google Benchmark flags]\n");
    return 2;
  }
  mongoc_init();
  mongo::SilenceDriverLog();
  g_pool = MakePool(argv[1]);
  g_factory = std::make_unique<mongo::AppContextFactory>(g_pool, kDatabase);
  Prepare();
  Register();
  argv[1] = argv[0];
  int bench_argc = argc - 1;
  benchmark::Initialize(&bench_argc, argv + 1);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  (void)g_factory->Close();
  g_factory.reset();
  g_pool.reset();
  mongoc_cleanup();
  return 0;
}
