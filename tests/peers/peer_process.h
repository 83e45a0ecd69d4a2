// A scripted peer's process: a Python script under tests/peers/ whose first
// line of standard output says where it listens and each later line is one
// JSON event.
#pragma once

#include <chrono>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vendrel/shared/utils/error.h"
#include "tests/support/paths.h"
#include "tests/support/process.h"

namespace vendrel::testpeers {

// The first Python 3 that has mockupdb: $VENDREL_PYTHON, Debian's own
// interpreter (where python3-mockupdb installs), or python3 from PATH.
inline std::string PeerPython() {
  static const std::string python = [] {
    std::vector<std::string> candidates;
    if (const char* env = std::getenv("VENDREL_PYTHON"); env != nullptr && *env != '\0') {
      candidates.emplace_back(env);
    }
    candidates.emplace_back("/usr/bin/python3");
    candidates.emplace_back("python3");
    for (const std::string& candidate : candidates) {
      testsupport::ProcessOptions opts;
      opts.argv = {candidate, "-c", "import mockupdb"};
      if (testsupport::RunProcess(opts).Exited(0)) return candidate;
    }
    return std::string("python3");
  }();
  return python;
}

class PeerProcess {
 public:
  // Starts tests/peers/<script> with the options and waits for its first
  // line.
  static Result<std::unique_ptr<PeerProcess>> Start(
      const std::string& script, const std::vector<std::string>& options) {
    testsupport::ProcessOptions opts;
    opts.argv = {PeerPython(), testsupport::SourceDir() + "/tests/peers/" + script};
    opts.argv.insert(opts.argv.end(), options.begin(), options.end());
    auto [child, err] = testsupport::ChildProcess::Start(opts);
    if (err) return {nullptr, err};
    std::unique_ptr<PeerProcess> peer(new PeerProcess(std::move(child)));
    // A safety net only: a peer is up in well under a second.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (true) {
      const std::string out = peer->child_->Stdout();
      if (size_t end = out.find('\n'); end != std::string::npos) {
        peer->first_line_ = out.substr(0, end);
        return {std::move(peer), Error()};
      }
      if (!peer->child_->Running() || std::chrono::steady_clock::now() > give_up) {
        return {nullptr,
                Error::New(script + " did not start: " + peer->child_->Stop().Describe())};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Where it listens, as it said it.
  const std::string& FirstLine() const { return first_line_; }

  // Every event reported so far, in order; kind filters on "event".
  std::vector<nlohmann::json> Events(const std::string& kind = "") const {
    std::vector<nlohmann::json> events;
    const std::string out = child_->Stdout();
    size_t start = out.find('\n') + 1;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
      nlohmann::json event = nlohmann::json::parse(out.substr(start, end - start));
      if (kind.empty() || event.value("event", "") == kind) events.push_back(std::move(event));
    }
    return events;
  }

  std::string Stdout() const { return child_->Stdout(); }
  std::string Stderr() const { return child_->Stderr(); }

 private:
  explicit PeerProcess(std::unique_ptr<testsupport::ChildProcess> child)
      : child_(std::move(child)) {}

  std::unique_ptr<testsupport::ChildProcess> child_;
  std::string first_line_;
};

}  // namespace vendrel::testpeers
