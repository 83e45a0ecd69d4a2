// Runs tests/peers/replica_set.py, a scripted three-member replica set, and
// reads back what its members were sent.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "vendrel/shared/utils/error.h"
#include "tests/peers/peer_process.h"

namespace vendrel::testpeers {

class ReplicaSet {
 public:
  // Starts the set with the given options and waits until all three
  // members listen.
  static Result<std::unique_ptr<ReplicaSet>> Start(const std::vector<std::string>& options) {
    auto [process, err] = PeerProcess::Start("replica_set.py", options);
    if (err) return {nullptr, err};
    const std::string first = process->FirstLine();
    std::vector<int> ports;
    std::istringstream line(first);
    std::string word;
    line >> word;
    for (int port; word == "ports" && line >> port;) ports.push_back(port);
    if (ports.size() != 3) return {nullptr, Error::New("replica set said: " + first)};
    return {std::unique_ptr<ReplicaSet>(new ReplicaSet(std::move(process), std::move(ports))),
            Error()};
  }

  // Member 0, 1 or 2 as "127.0.0.1:port".
  std::string host(int member) const { return "127.0.0.1:" + std::to_string(ports_.at(member)); }

  // Every event reported so far, in order; kind filters on "event".
  std::vector<nlohmann::json> Events(const std::string& kind = "") const {
    return process_->Events(kind);
  }

  // Its standard output and error, for failure messages.
  std::string Log() const { return process_->Stdout() + process_->Stderr(); }

 private:
  ReplicaSet(std::unique_ptr<PeerProcess> process, std::vector<int> ports)
      : process_(std::move(process)), ports_(std::move(ports)) {}

  std::unique_ptr<PeerProcess> process_;
  std::vector<int> ports_;
};

}  // namespace vendrel::testpeers
