// Runs tests/peers/replica_set.py, a scripted three-member replica set, and
// reads back what its members were sent.
#pragma once

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vendrel/shared/utils/error.h"
#include "vendrel/tests/peers/wire_peer.h"
#include "vendrel/tests/support/paths.h"
#include "vendrel/tests/support/process.h"

namespace vendrel::testpeers {

class ReplicaSet {
 public:
  // Starts the set with the given options and waits until all three
  // members listen.
  static Result<std::unique_ptr<ReplicaSet>> Start(const std::vector<std::string>& options) {
    testsupport::ProcessOptions opts;
    opts.argv = {PeerPython(), testsupport::SourceDir() + "/tests/peers/replica_set.py"};
    opts.argv.insert(opts.argv.end(), options.begin(), options.end());
    auto [child, err] = testsupport::ChildProcess::Start(opts);
    if (err) return {nullptr, err};
    auto set = std::make_unique<ReplicaSet>(std::move(child));
    // A safety net only: the set is up in well under a second.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (true) {
      const std::string out = set->child_->Stdout();
      if (size_t end = out.find('\n'); end != std::string::npos) {
        std::istringstream line(out.substr(0, end));
        std::string word;
        line >> word;
        for (int port; word == "ports" && line >> port;) set->ports_.push_back(port);
        if (set->ports_.size() != 3) return {nullptr, Error::New("replica set said: " + out)};
        return {std::move(set), Error()};
      }
      if (!set->child_->Running() || std::chrono::steady_clock::now() > give_up) {
        return {nullptr, Error::New("replica set did not start: " +
                                    set->child_->Stop().Describe())};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Member 0, 1 or 2 as "127.0.0.1:port".
  std::string host(int member) const { return "127.0.0.1:" + std::to_string(ports_.at(member)); }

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

  // Its standard output and error, for failure messages.
  std::string Log() const { return child_->Stdout() + child_->Stderr(); }

  explicit ReplicaSet(std::unique_ptr<testsupport::ChildProcess> child)
      : child_(std::move(child)) {}

 private:
  std::unique_ptr<testsupport::ChildProcess> child_;
  std::vector<int> ports_;
};

}  // namespace vendrel::testpeers
