// The loader and the repositories against deployments the test databases
// cannot be: a replica set seeded with a secondary, stepping down in the
// middle of a run or coming up late, and a sharded cluster's router. The
// scripted peers in tests/peers/ stand in for the servers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vendrel/coordinator/database/mongo/connection.h"
#include "vendrel/coordinator/version.h"
#include "vendrel/shared/model/records.h"
#include "tests/peers/replica_set.h"
#include "tests/peers/wire_peer.h"
#include "tests/support/samples.h"
#include "tests/support/loader_run.h"
#include "tests/support/paths.h"
#include "tests/support/process.h"
#include "tests/support/servers.h"

namespace vendrel::testsupport {
namespace {

using testpeers::ReplicaSet;
using testpeers::WirePeer;

// A safety net against a run that never ends; nothing is judged by speed.
constexpr auto kBound = std::chrono::minutes(3);

std::string Hex(const std::string& uuid_text) {
  return std::regex_replace(uuid_text, std::regex("-"), "");
}

// What a run logged about one record: the identifier of its "Created" line
// as the peers print it (hex), or else the error that stood in its place.
struct Outcome {
  std::string id;
  std::string error;
};

// Reads one log line per record, in order; fails on any other shape.
std::vector<Outcome> Outcomes(const std::string& err) {
  static const std::regex line("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ([^\n]*)");
  std::vector<Outcome> out;
  size_t start = 0;
  for (size_t end; (end = err.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string text = err.substr(start, end - start);
    std::smatch m;
    if (!std::regex_match(text, m, line) || out.size() >= Samples().size()) {
      ADD_FAILURE() << "unexpected line: " << text;
      continue;
    }
    const Sample& s = Samples()[out.size()];
    const std::regex created("Created " + s.kind + " " + s.name +
                             " with ID ([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-"
                             "[0-9a-f]{12})");
    const std::string message = m[1].str();
    if (std::smatch c; std::regex_match(message, c, created)) {
      out.push_back({Hex(c[1].str()), ""});
    } else {
      EXPECT_FALSE(message.starts_with("Created")) << message;
      out.push_back({"", message});
    }
  }
  EXPECT_EQ(start, err.size()) << "unterminated last line: " << err.substr(start);
  EXPECT_EQ(out.size(), Samples().size()) << err;
  return out;
}

// The identifiers of the records logged as created.
std::vector<std::string> CreatedIDs(const std::vector<Outcome>& outcomes) {
  std::vector<std::string> ids;
  for (const Outcome& o : outcomes) {
    if (!o.id.empty()) ids.push_back(o.id);
  }
  return ids;
}

// Every identifier given was applied once, by the member that was primary
// then, and nothing else was applied. Gives each one's applying member.
std::map<std::string, int> ExpectAppliedOnce(const std::vector<nlohmann::json>& updates,
                                             const std::vector<std::string>& ids) {
  std::map<std::string, int> member;
  for (const auto& e : updates) {
    if (e["result"] != "applied") continue;
    for (const auto& id : e["ids"]) {
      EXPECT_TRUE(member.emplace(id.get<std::string>(), e["member"].get<int>()).second)
          << "applied twice: " << e;
    }
  }
  std::set<std::string> applied;
  for (const auto& [id, m] : member) applied.insert(id);
  EXPECT_EQ(applied, std::set<std::string>(ids.begin(), ids.end()));
  return member;
}

// Every identifier given had its write answered as done by a primary.
void ExpectAcknowledged(const std::vector<nlohmann::json>& updates,
                        const std::vector<std::string>& ids) {
  std::set<std::string> acknowledged;
  for (const auto& e : updates) {
    if (e["result"] == "refused" || e["answered"] != true) continue;
    for (const auto& id : e["ids"]) acknowledged.insert(id.get<std::string>());
  }
  for (const std::string& id : ids) EXPECT_TRUE(acknowledged.count(id)) << id;
}

// Runs body on a thread of its own. A driver call that waits for a server
// that never comes cannot be stopped, so past the bound the program ends.
void Bounded(const std::function<void()>& body) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::thread([&body, done] {
    body();
    done->set_value();
  }).detach();
  if (finished.wait_for(kBound) != std::future_status::ready) {
    std::fprintf(stderr, "%s: still waiting for a server; giving up\n",
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::fflush(stderr);
    std::_Exit(1);
  }
}

class DeploymentTest : public LoaderRunTest {
 protected:
  static ProcessOptions Loader(const std::string& host) {
    return LoaderRunTest::Loader(
        WriteConfig(nlohmann::json{{"MongoHost", host}, {"MongoDatabase", "ops"}}.dump()));
  }

  // Runs the loader to its end, or kills it past the bound.
  static ProcessResult RunLoader(const std::string& host) {
    return RunProcess(Loader(host), kBound);
  }

  // Opens a context on the seed and creates checks through it, each
  // checked: it was stored, and reads back by its identifier.
  static std::vector<std::string> CreateChecks(const std::string& seed, int count) {
    std::vector<std::string> ids;
    Bounded([&] {
      auto [factory, err] = mongo::InitConnection(seed, "ops", "", "");
      ASSERT_FALSE(err) << err.Text();
      auto [context, get_err] = factory->Get();
      ASSERT_FALSE(get_err) << get_err.Text();
      for (int i = 0; i < count; i++) {
        model::Check check;
        check.Name = "check " + std::to_string(i);
        Error create = context->CheckRepo().Create(check);
        ASSERT_FALSE(create) << check.Name << ": " << create.Text();
        ids.push_back(Hex(check.ID.String()));
        auto [found, find_err] = context->CheckRepo().Find(check.ID);
        ASSERT_FALSE(find_err) << check.Name << ": " << find_err.Text();
        EXPECT_EQ(found.Name, check.Name);
      }
      EXPECT_FALSE(context->Close());
      EXPECT_FALSE(factory->Close());
    });
    return ids;
  }
};

TEST_F(DeploymentTest, LoaderSeededWithASecondaryStoresAtThePrimary) {
  auto [set, err] = ReplicaSet::Start({"--primary", "0"});
  ASSERT_FALSE(err) << err.Text();
  ProcessResult r = RunLoader(set->host(1));
  ASSERT_TRUE(r.Exited(0)) << r.Describe() << set->Log();
  EXPECT_EQ(r.out, Banner());
  std::vector<std::string> ids = CreatedIDs(Outcomes(r.err));
  EXPECT_EQ(ids.size(), Samples().size()) << r.err;

  // The primary answered everything; the secondaries were sent nothing
  // but the driver's own hellos.
  for (const auto& [id, member] : ExpectAppliedOnce(set->Events("update"), ids)) {
    EXPECT_EQ(member, 0) << id;
  }
  for (const std::string kind : {"update", "ping", "find"}) {
    for (const auto& e : set->Events(kind)) EXPECT_EQ(e["member"], 0) << e;
  }
}

TEST_F(DeploymentTest, RepositoriesReadAndWriteAtThePrimaryWhateverTheSeed) {
  auto [set, err] = ReplicaSet::Start({"--primary", "1"});
  ASSERT_FALSE(err) << err.Text();
  std::vector<std::string> ids;
  for (int seed = 0; seed < 3; seed++) {
    SCOPED_TRACE("seed: member " + std::to_string(seed));
    std::vector<std::string> created = CreateChecks(set->host(seed), 2);
    EXPECT_EQ(created.size(), 2u);
    ids.insert(ids.end(), created.begin(), created.end());
  }
  ExpectAppliedOnce(set->Events("update"), ids);
  for (const std::string kind : {"update", "ping", "find"}) {
    for (const auto& e : set->Events(kind)) EXPECT_EQ(e["member"], 1) << e << set->Log();
  }
  EXPECT_EQ(set->Events("find").size(), ids.size());
}

// The primary, member 0, applies three upserts; at the fourth it steps
// down, and a second later member 1 is elected. The fourth is refused with
// NotWritablePrimary, or applied with its answer lost to a closed
// connection (as a primary closes its connections when it steps down).
// With sessions the driver retries it at the new primary under the same
// session and transaction number, and the set, which keeps the record of
// applied retryable writes, applies it at most once. Without sessions the
// driver does not retry, and the record is logged as failed, even when
// its answer alone was lost. Either way the run waits for the new primary,
// completes, and nothing is applied twice.
TEST_F(DeploymentTest, LoaderRunWaitsOutAStepDown) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    bool retried, reply_lost;
  };
  const Case cases[] = {
      {"refused, with sessions", {"--step-down-after", "3"}, true, false},
      {"refused, without sessions", {"--step-down-after", "3", "--no-sessions"}, false, false},
      {"reply lost, with sessions", {"--step-down-after", "3", "--lose-reply"}, true, true},
      {"reply lost, without sessions",
       {"--step-down-after", "3", "--lose-reply", "--no-sessions"},
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto [set, err] = ReplicaSet::Start(c.options);
    ASSERT_FALSE(err) << err.Text();
    ProcessResult r = RunLoader(set->host(2));
    ASSERT_TRUE(r.Exited(0)) << r.Describe() << set->Log();
    EXPECT_EQ(r.out, Banner());
    std::vector<Outcome> outcomes = Outcomes(r.err);
    ASSERT_EQ(outcomes.size(), Samples().size()) << r.err;
    const auto updates = set->Events("update");
    ASSERT_GE(updates.size(), 4u) << set->Log();
    // The fourth record's write: the one that met the step-down.
    const std::string fourth = updates[3]["ids"][0];
    for (size_t i = 0; i < Samples().size(); i++) {
      const bool created = c.retried || i != 3;
      EXPECT_EQ(outcomes[i].id.empty(), !created) << i << ": " << r.err;
    }
    if (!c.retried && !c.reply_lost) {
      EXPECT_EQ(outcomes[3].error, "not primary");
    }
    if (c.retried) {
      EXPECT_EQ(outcomes[3].id, fourth);
    }

    std::vector<std::string> created = CreatedIDs(outcomes);
    ExpectAcknowledged(updates, created);
    std::vector<std::string> stored = created;
    if (c.reply_lost && !c.retried) stored.push_back(fourth);
    std::map<std::string, int> applied = ExpectAppliedOnce(updates, stored);
    // Records go out in order, so the first write of each names them in order.
    std::vector<std::string> order;
    for (const auto& e : updates) {
      if (std::find(order.begin(), order.end(), e["ids"][0]) == order.end()) {
        order.push_back(e["ids"][0]);
      }
    }
    ASSERT_EQ(order.size(), Samples().size()) << set->Log();
    for (size_t i = 0; i < Samples().size(); i++) {
      if (!applied.count(order[i])) continue;
      EXPECT_EQ(applied[order[i]], i < 3 || (i == 3 && c.reply_lost) ? 0 : 1) << i;
    }

    std::vector<nlohmann::json> attempts;
    for (const auto& e : updates) {
      if (e["ids"][0] == fourth) attempts.push_back(e);
    }
    ASSERT_EQ(attempts.size(), c.retried ? 2u : 1u) << set->Log();
    EXPECT_EQ(attempts[0]["member"], 0);
    EXPECT_EQ(attempts[0]["result"], c.reply_lost ? "applied" : "refused");
    EXPECT_EQ(attempts[0]["txnNumber"].is_null(), !c.retried) << attempts[0];
    if (c.retried) {
      EXPECT_EQ(attempts[1]["member"], 1);
      EXPECT_EQ(attempts[1]["result"], c.reply_lost ? "replayed" : "applied");
      EXPECT_EQ(attempts[1]["lsid"], attempts[0]["lsid"]);
      EXPECT_EQ(attempts[1]["txnNumber"], attempts[0]["txnNumber"]);
    }
  }
}

TEST_F(DeploymentTest, RepositoriesWaitOutAStepDown) {
  auto [set, err] = ReplicaSet::Start({"--step-down-after", "1"});
  ASSERT_FALSE(err) << err.Text();
  std::vector<std::string> ids = CreateChecks(set->host(0), 3);
  ASSERT_EQ(ids.size(), 3u) << set->Log();
  std::map<std::string, int> applied = ExpectAppliedOnce(set->Events("update"), ids);
  EXPECT_EQ(applied[ids[0]], 0);
  EXPECT_EQ(applied[ids[1]], 1);
  EXPECT_EQ(applied[ids[2]], 1);
  // Each check read back from the member that had just stored it.
  std::vector<int> readers;
  for (const auto& e : set->Events("find")) readers.push_back(e["member"]);
  EXPECT_EQ(readers, (std::vector<int>{0, 1, 1})) << set->Log();
}

// Three ports held for the set: nothing listens on them until the set
// starts.
std::vector<std::unique_ptr<HeldPort>> HoldPorts() {
  std::vector<std::unique_ptr<HeldPort>> ports;
  while (ports.size() < 3) {
    auto [port, err] = HeldPort::Take();
    EXPECT_FALSE(err) << err.Text();
    if (err) return {};
    ports.push_back(std::move(port));
  }
  return ports;
}

// Lets go of the held ports and starts the set on them.
Result<std::unique_ptr<ReplicaSet>> StartSetOn(const std::vector<std::unique_ptr<HeldPort>>& ports) {
  for (const auto& port : ports) port->Release();
  return ReplicaSet::Start({"--ports", std::to_string(ports[0]->port()) + "," +
                                           std::to_string(ports[1]->port()) + "," +
                                           std::to_string(ports[2]->port())});
}

TEST_F(DeploymentTest, LoaderWaitsForASetThatIsNotUpYet) {
  const auto ports = HoldPorts();
  ASSERT_EQ(ports.size(), 3u);
  auto [loader, start_err] = ChildProcess::Start(Loader(ports[1]->host()));
  ASSERT_FALSE(start_err) << start_err.Text();
  // Long enough for the driver to find nobody there; not a limit on it.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ASSERT_TRUE(loader->Running()) << loader->Wait().Describe();
  EXPECT_EQ(loader->Stdout(), Banner());
  EXPECT_EQ(loader->Stderr(), "");

  auto [set, err] = StartSetOn(ports);
  ASSERT_FALSE(err) << err.Text();
  ProcessResult r = loader->Wait(kBound);
  ASSERT_TRUE(r.Exited(0)) << r.Describe() << set->Log();
  EXPECT_EQ(r.out, Banner());
  std::vector<std::string> ids = CreatedIDs(Outcomes(r.err));
  EXPECT_EQ(ids.size(), Samples().size());
  for (const auto& [id, member] : ExpectAppliedOnce(set->Events("update"), ids)) {
    EXPECT_EQ(member, 0) << id;
  }
}

TEST_F(DeploymentTest, RepositoriesWaitForASetThatIsNotUpYet) {
  const auto ports = HoldPorts();
  ASSERT_EQ(ports.size(), 3u);
  std::vector<std::string> ids;
  std::thread opener([&] { ids = CreateChecks(ports[2]->host(), 2); });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  auto [set, err] = StartSetOn(ports);
  // Without the set the opener would wait until the bound ends the program.
  opener.join();
  ASSERT_FALSE(err) << err.Text();
  ASSERT_EQ(ids.size(), 2u) << set->Log();
  ExpectAppliedOnce(set->Events("update"), ids);
}

// Writes to a router are retryable, so each carries a transaction number:
// the driver took the seed for a router, not for a standalone server.
TEST_F(DeploymentTest, RouterAsTheOnlySeed) {
  auto [router, err] = WirePeer::Start({"--router"});
  ASSERT_FALSE(err) << err.Text();
  ProcessResult r = RunLoader(router->host());
  ASSERT_TRUE(r.Exited(0)) << r.Describe() << router->Log();
  EXPECT_EQ(r.out, Banner());
  EXPECT_EQ(CreatedIDs(Outcomes(r.err)).size(), Samples().size()) << r.err;
  auto updates = router->Events("update");
  EXPECT_EQ(updates.size(), Samples().size());
  for (const auto& e : updates) {
    EXPECT_EQ(e["db"], "ops") << e;
    EXPECT_TRUE(e["txnNumber"].is_number()) << e;
  }

  Bounded([&] {
    auto [factory, init_err] = mongo::InitConnection(router->host(), "ops", "", "");
    ASSERT_FALSE(init_err) << init_err.Text();
    auto [context, get_err] = factory->Get();
    ASSERT_FALSE(get_err) << get_err.Text();
    EXPECT_FALSE(context->CheckConnection());
    model::Check check;
    Error create = context->CheckRepo().Create(check);
    EXPECT_FALSE(create) << create.Text();
    EXPECT_FALSE(context->Close());
    EXPECT_FALSE(factory->Close());
  });
  EXPECT_EQ(router->Events("update").size(), Samples().size() + 1);
}

}  // namespace
}  // namespace vendrel::testsupport
