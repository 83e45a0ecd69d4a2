// One round of a coordinator against the database a connection string
// names: registers subjects and the checks for their roles, records a
// result and the current state of each check on each subject, then reads
// the status summary by role and the workload per coordinator.
//
//   coordinator mongodb://HOST[:PORT]/DATABASE
//
// Every failure comes back as an error value and is printed; the summary
// is reported as unavailable on a server that cannot compute it.
#include <vendrel/coordinator/database/mongo/connection.h>
#include <vendrel/shared/model/errors.h>
#include <vendrel/shared/model/records.h>
#include <vendrel/shared/model/repos.h>
#include <vendrel/shared/utils/timeuuid.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace vendrel;
using model::CheckStatus;

// The error's text, with the server's code when it gave one.
static std::string Describe(const Error& err) {
  if (err.ServerCode() == 0) return err.Text();
  return err.Text() + " (server code " + std::to_string(err.ServerCode()) + ")";
}

static int Fail(const std::string& what, const Error& err) {
  std::printf("%s failed: %s\n", what.c_str(), Describe(err).c_str());
  return 1;
}

static std::string Join(const model::Strings& list) {
  std::string out;
  for (const auto& s : list) out += (out.empty() ? "" : "+") + s;
  return out;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CONNECTION_STRING\n", argv[0]);
    return 2;
  }
  mongo::ConnectOptions options;
  options.on_wait = [](const mongo::WaitReport& r) {
    std::fprintf(stderr, "still waiting for %s: %s\n", r.hosts.c_str(), r.reason.c_str());
  };
  options.wait_limit = std::chrono::minutes(1);
  // An empty database: the one the connection string names.
  auto [factory, err] = mongo::InitConnection(argv[1], "", "", "", options);
  if (err) return Fail("connect", err);
  auto [context, get_err] = factory->Get();
  if (get_err) return Fail("open a context", get_err);
  model::AppContext& db = *context;
  const UUID me = NewTimeUUID();  // this coordinator

  std::vector<model::Subject> subjects = {{.Name = "web-01", .Roles = {"web", "linux"}},
                                          {.Name = "db-01", .Roles = {"db", "linux"}}};
  std::vector<model::Check> checks = {
      {.Name = "front page", .Type = model::CheckType::HTTP, .Interval = 60, .Roles = {"web"}},
      {.Name = "disk space", .Type = model::CheckType::Disk, .Interval = 300, .Roles = {"linux"}}};
  for (auto& s : subjects) {
    s.Modified = model::Time::Now();  // Create leaves Modified to us
    if (Error e = db.SubjectRepo().Create(s)) return Fail("create subject " + s.Name, e);
  }
  for (auto& c : checks) {
    c.Modified = model::Time::Now();
    if (Error e = db.CheckRepo().Create(c)) return Fail("create check " + c.Name, e);
  }

  // Each subject runs the checks that hold any of its roles.
  const CheckStatus outcome[] = {CheckStatus::OK, CheckStatus::Warning, CheckStatus::Critical};
  int n = 0;
  for (const auto& s : subjects) {
    auto [mine, find_err] = db.CheckRepo().ForRoles(s.Roles);
    if (find_err == model::ErrNotFound) continue;  // no check applies
    if (find_err) return Fail("checks for " + s.Name, find_err);
    for (const auto& c : mine) {
      const model::SubjectCheckID pair{s.ID, c.ID};
      const CheckStatus status = outcome[n++ % 3];
      model::CheckResult result{.SubjectCheckID = pair, .Time = model::Time::Now(), .Status = status};
      if (Error e = db.CheckResultRepo().Create(result)) return Fail("record a result", e);
      model::CheckState state{.ID = pair, .StatusChanged = result.Time, .Updated = result.Time,
                              .Status = status, .Roles = s.Roles, .Type = c.Type, .Owner = me};
      if (Error e = db.CheckStateRepo().Upsert(state)) return Fail("store a state", e);
      std::printf("%s / %s: %s\n", s.Name.c_str(), c.Name.c_str(), model::String(status).c_str());
    }
  }

  // A state counts only when it holds every role asked for.
  for (const model::Strings& roles : {model::Strings{"linux"}, model::Strings{"web", "linux"}}) {
    auto [sum, sum_err] = db.CheckStateRepo().CountInRolesByStatus(roles);
    if (sum_err) {
      std::printf("status summary of %s: not available from this server: %s\n",
                  Join(roles).c_str(), Describe(sum_err).c_str());
      continue;
    }
    std::printf("status summary of %s: %lld ok, %lld warning, %lld critical\n", Join(roles).c_str(),
                (long long)sum.Ok, (long long)sum.Warning, (long long)sum.Critical);
  }

  auto [load, load_err] = db.CheckStateRepo().CoordinatorWorkload();
  if (load_err) return Fail("workload", load_err);
  for (const auto& [coordinator, states] : load) {
    std::printf("coordinator %s%s owns %lld check states\n", coordinator.String().c_str(),
                coordinator == me ? " (this one)" : "", (long long)states);
  }

  auto [bad, bad_err] = db.CheckStateRepo().InStatusRoles({CheckStatus::Critical}, {});
  if (bad_err && bad_err != model::ErrNotFound) return Fail("critical states", bad_err);
  std::printf("critical check states: %zu\n", bad.size());

  (void)context->Close();
  (void)factory->Close();
  return 0;
}
