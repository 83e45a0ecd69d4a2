#include "vendrel/coordinator/config/peers.h"

#include "vendrel/coordinator/config/config.h"

namespace vendrel::config {

namespace {

constexpr uint64_t kSecond = 1000000000;

// A number of seconds as nanoseconds, the unit of the peer durations.
// Wraps on overflow instead of being undefined, as durations did in the
// coordinators that share this file format.
int64_t Nanoseconds(int64_t seconds) {
  return static_cast<int64_t>(static_cast<uint64_t>(seconds) * kSecond);
}

}  // namespace

std::shared_ptr<Peers> NewPeers() {
  auto p = std::make_shared<Peers>();
  p->checkMutex = std::make_shared<std::mutex>();
  p->httpClient = std::make_shared<HTTPClient>();
  return p;
}

void Peers::Configure(const Configuration& config) {
  PeerCheckDuration = Nanoseconds(config.PeerCheckInterval);
  PeerUpdateDuration = Nanoseconds(config.PeerUpdateInterval);
  myID = config.ID;
  myEndpoint = config.Endpoint();
}

}  // namespace vendrel::config
