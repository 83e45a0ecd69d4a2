// The peer record of a configuration: what a coordinator knows about the
// other coordinators. One record is shared by all copies of a configuration.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "vendrel/shared/utils/uuid.h"

namespace vendrel::config {

struct Configuration;

// Coordinator identity to its endpoint text.
using PeerSet = std::map<UUID, std::string>;

// Client for talking to peers. The loader makes one but never sends a
// request, so it carries only the default settings.
struct HTTPClient {
  int64_t Timeout = 0;  // nanoseconds; 0 means no limit
};

// Filled by Configure from a configuration; the sets stay empty in the
// loader, which talks to no peer.
struct Peers {
  PeerSet knownPeers;
  PeerSet alivePeers;
  std::shared_ptr<std::mutex> checkMutex;
  std::shared_ptr<HTTPClient> httpClient;
  int64_t PeerCheckDuration = 0;   // nanoseconds
  int64_t PeerUpdateDuration = 0;  // nanoseconds
  UUID myID;
  std::string myEndpoint;

  // Takes the durations (the intervals' seconds as nanoseconds), the
  // identity and the endpoint from the configuration.
  void Configure(const Configuration& config);
};

// A complete record with empty sets, a fresh lock and a fresh client.
std::shared_ptr<Peers> NewPeers();

}  // namespace vendrel::config
