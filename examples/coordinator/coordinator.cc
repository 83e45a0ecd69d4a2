// One round of a coordinator against the database a connection string
// names: stores the checks, then one thread per subject registers the
// subject and records a result and the current state of each check that
// applies to it, each thread on a context of its own; last, the status
// summary by role and the workload per coordinator.
//
//   coordinator mongodb://HOST[:PORT]/DATABASE
//
// What it shows: errors are values, and the program branches on their
// kind. A server that is unavailable is tried again a few times with a
// growing pause; a bound that ran out is reported as such; a server that
// answers and refuses (as FerretDB does for the summary) is told apart from
// a network failure. Errors and the driver's warnings go to standard
// error, results to standard output. Exit status 0 when every step worked
// (a summary the server refuses counts as worked), 1 otherwise.
#include <vendrel/coordinator/database/mongo/connection.h>
#include <vendrel/coordinator/database/mongo/driver_log.h>
#include <vendrel/coordinator/database/mongo/indexes.h>
#include <vendrel/shared/model/errors.h>
#include <vendrel/shared/model/records.h>
#include <vendrel/shared/model/repos.h>
#include <vendrel/shared/utils/timeuuid.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace vendrel;
using model::CheckStatus;

namespace {

// Set when any step failed; the threads share it.
std::atomic<bool> failed{false};

// The error's kind, text and the server's code when it gave one.
std::string Describe(const Error& err) {
  std::string text = String(err.kind()) + ": " + err.Text();
  if (err.ServerCode() != 0) text += " (server code " + std::to_string(err.ServerCode()) + ")";
  return text;
}

// Reports a failed step on standard error, in words that say what to do.
void Report(const std::string& what, const Error& err) {
  failed = true;
  switch (err.kind()) {
    case Error::Kind::kUnavailable:
      std::fprintf(stderr, "%s: no server available, giving up for now: %s\n", what.c_str(),
                   Describe(err).c_str());
      break;
    case Error::Kind::kTimedOut:
      std::fprintf(stderr, "%s: timed out: %s\n", what.c_str(), Describe(err).c_str());
      break;
    default:
      std::fprintf(stderr, "%s failed: %s\n", what.c_str(), Describe(err).c_str());
      break;
  }
}

// Runs step until it works or fails for a reason other than an unavailable
// server; tries at most 5 times, pausing 0.2, 0.4, 0.8 and 1.6 s between.
// Only for steps that may run twice: reads, Get, Update and Upsert (which
// store under an identifier we chose), never Create.
Error Retry(const std::function<Error()>& step) {
  auto pause = std::chrono::milliseconds(200);
  for (int attempt = 1;; attempt++) {
    Error err = step();
    if (err.kind() != Error::Kind::kUnavailable || attempt == 5) return err;
    std::this_thread::sleep_for(pause);
    pause *= 2;
  }
}

std::string Join(const model::Strings& list) {
  std::string out;
  for (const auto& s : list) out += (out.empty() ? "" : "+") + s;
  return out;
}

// The outcome each check has on each subject in this round, by names.
CheckStatus Outcome(const std::string& subject, const std::string& check) {
  static const std::map<std::pair<std::string, std::string>, CheckStatus> kOutcomes = {
      {{"web-01", "disk space"}, CheckStatus::Warning},
      {{"db-01", "disk space"}, CheckStatus::Critical},
  };
  auto it = kOutcomes.find({subject, check});
  return it == kOutcomes.end() ? CheckStatus::OK : it->second;
}

// One subject's round, on a thread and a context of its own: contexts are
// used by one thread at a time, the factory is shared.
void RunSubject(model::AppContextFactory& factory, model::Subject subject, const UUID& me) {
  std::unique_ptr<model::AppContext> context;
  Error err = Retry([&] {
    auto [got, get_err] = factory.Get();
    context = std::move(got);
    return get_err;
  });
  if (err) return Report("open a context for " + subject.Name, err);
  model::AppContext& ctx = *context;

  // Update with an identifier of our own stores the subject once, however
  // often it is tried.
  subject.ID = NewTimeUUID();
  subject.Modified = model::Time::Now();
  if (Error e = Retry([&] { return ctx.SubjectRepo().Update(subject); })) {
    return Report("store subject " + subject.Name, e);
  }

  std::vector<model::Check> checks;
  err = Retry([&] {
    auto [found, find_err] = ctx.CheckRepo().ForRoles(subject.Roles);
    checks = std::move(found);
    return find_err;
  });
  if (err == model::ErrNotFound) {
    std::printf("%s: no check applies\n", subject.Name.c_str());
  } else if (err) {
    return Report("checks for " + subject.Name, err);
  }

  for (const auto& check : checks) {
    const model::SubjectCheckID pair{subject.ID, check.ID};
    const CheckStatus status = Outcome(subject.Name, check.Name);
    // A result is history, stored under a new identifier: not retried, so
    // that a write cut after the server took it is not stored twice.
    model::CheckResult result{.SubjectCheckID = pair, .Time = model::Time::Now(), .Status = status};
    if (Error e = ctx.CheckResultRepo().Create(result)) {
      Report("record a result of " + check.Name + " on " + subject.Name, e);
    }
    model::CheckState state{.ID = pair, .StatusChanged = result.Time, .Updated = result.Time,
                            .Status = status, .Roles = subject.Roles, .Type = check.Type,
                            .Owner = me};
    if (Error e = Retry([&] { return ctx.CheckStateRepo().Upsert(state); })) {
      Report("store the state of " + check.Name + " on " + subject.Name, e);
      continue;
    }
    std::printf("%s / %s: %s\n", subject.Name.c_str(), check.Name.c_str(),
                model::String(status).c_str());
  }
  if (Error e = context->Close()) Report("close the context of " + subject.Name, e);
}

// The worst status per subject over the states that hold every role. A
// server that refuses the query is not a failure of the network.
void PrintSummary(model::AppContext& ctx, const model::Strings& roles) {
  model::StatusSummary sum;
  Error err = Retry([&] {
    auto [got, sum_err] = ctx.CheckStateRepo().CountInRolesByStatus(roles);
    sum = got;
    return sum_err;
  });
  if (err.kind() == Error::Kind::kRefused) {
    std::printf("status summary of %s: refused by this server: %s\n", Join(roles).c_str(),
                Describe(err).c_str());
    return;
  }
  if (err) return Report("status summary of " + Join(roles), err);
  std::printf("status summary of %s: %lld ok, %lld warning, %lld critical\n", Join(roles).c_str(),
              (long long)sum.Ok, (long long)sum.Warning, (long long)sum.Critical);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CONNECTION_STRING\n", argv[0]);
    return 2;
  }
  // The driver's warnings and errors go to standard error with ours; its
  // chatter (a monitor's lines while a server is down) goes nowhere.
  mongo::SetDriverLog([](mongo::DriverLogLevel level, std::string_view domain,
                         std::string_view text) {
    if (level > mongo::DriverLogLevel::kWarning) return;
    std::fprintf(stderr, "driver %s (%.*s): %.*s\n", mongo::String(level).c_str(),
                 (int)domain.size(), domain.data(), (int)text.size(), text.data());
  });

  mongo::ConnectOptions options;
  options.on_wait = [](const mongo::WaitReport& r) {
    std::fprintf(stderr, "still waiting for %s: %s\n", r.hosts.c_str(), r.reason.c_str());
  };
  options.wait_limit = std::chrono::minutes(1);
  // An empty database: the one the connection string names.
  auto [factory, err] = mongo::InitConnection(argv[1], "", "", "", options);
  if (err) {
    Report("connect", err);
    return 1;
  }
  auto [context, get_err] = factory->Get();
  if (get_err) {
    Report("open a context", get_err);
    return 1;
  }
  model::AppContext& ctx = *context;
  // Once at start: the indexes the queries below need. Safe to repeat.
  if (Error e = Retry([&] { return mongo::EnsureIndexes(ctx); })) {
    Report("make the indexes", e);
    return 1;
  }
  const UUID me = NewTimeUUID();  // this coordinator

  std::vector<model::Check> checks = {
      {.Name = "front page", .Type = model::CheckType::HTTP, .Interval = 60, .Roles = {"web"}},
      {.Name = "disk space", .Type = model::CheckType::Disk, .Interval = 300, .Roles = {"linux"}}};
  for (auto& check : checks) {
    check.ID = NewTimeUUID();
    check.Modified = model::Time::Now();  // stored as given: the caller stamps it
    if (Error e = Retry([&] { return ctx.CheckRepo().Update(check); })) {
      Report("store check " + check.Name, e);
      return 1;
    }
  }

  const std::vector<model::Subject> subjects = {{.Name = "web-01", .Roles = {"web", "linux"}},
                                                {.Name = "db-01", .Roles = {"db", "linux"}},
                                                {.Name = "mail-01", .Roles = {"mail"}}};
  std::vector<std::thread> threads;
  for (const auto& subject : subjects) {
    threads.emplace_back(RunSubject, std::ref(*factory), subject, me);
  }
  for (auto& t : threads) t.join();

  // A state counts only when it holds every role asked for.
  for (const model::Strings& roles : {model::Strings{"linux"}, model::Strings{"web", "linux"}}) {
    PrintSummary(ctx, roles);
  }

  model::CoordinatorLoad load;
  err = Retry([&] {
    auto [got, load_err] = ctx.CheckStateRepo().CoordinatorWorkload();
    load = std::move(got);
    return load_err;
  });
  if (err) Report("workload", err);
  for (const auto& [coordinator, states] : load) {
    std::printf("coordinator %s%s owns %lld check states\n", coordinator.String().c_str(),
                coordinator == me ? " (this one)" : "", (long long)states);
  }

  std::vector<model::CheckState> critical;
  err = Retry([&] {
    auto [got, bad_err] = ctx.CheckStateRepo().InStatusRoles({CheckStatus::Critical}, {});
    critical = std::move(got);
    return bad_err;
  });
  if (err && err != model::ErrNotFound) Report("critical states", err);
  std::printf("critical check states: %zu\n", critical.size());

  if (Error e = context->Close()) Report("close the context", e);
  (void)factory->Close();
  // Lines the driver logs while the process ends go nowhere.
  mongo::SilenceDriverLog();
  return failed ? 1 : 0;
}
