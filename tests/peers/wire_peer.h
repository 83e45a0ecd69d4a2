// Runs tests/peers/wire_peer.py, the scripted MongoDB-wire peer, for tests
// that need a server to fail on cue, and reads back what it was sent.
#pragma once

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "vendrel/shared/utils/error.h"
#include "tests/peers/peer_process.h"

namespace vendrel::testpeers {

class WirePeer {
 public:
  // Starts the peer with the given options and waits until it listens.
  static Result<std::unique_ptr<WirePeer>> Start(const std::vector<std::string>& options) {
    auto [process, err] = PeerProcess::Start("wire_peer.py", options);
    if (err) return {nullptr, err};
    const std::string first = process->FirstLine();
    int port = first.starts_with("port ") ? std::atoi(first.c_str() + 5) : 0;
    if (port <= 0) return {nullptr, Error::New("wire peer said: " + first)};
    return {std::unique_ptr<WirePeer>(new WirePeer(std::move(process), port)), Error()};
  }

  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  // Every event reported so far, in order; kind filters on "event".
  std::vector<nlohmann::json> Events(const std::string& kind = "") const {
    return process_->Events(kind);
  }

  // Its standard error, for failure messages.
  std::string Log() const { return process_->Stderr(); }

 private:
  WirePeer(std::unique_ptr<PeerProcess> process, int port)
      : process_(std::move(process)), port_(port) {}

  std::unique_ptr<PeerProcess> process_;
  int port_;
};

}  // namespace vendrel::testpeers
