/*
 * Supplies the defaults that a configuration starts from and formats its endpoint.
 */
#include "vendrel/coordinator/config/config.h"

#include "vendrel/coordinator/config/internal/local_ip.h"
#include "vendrel/shared/utils/timeuuid.h"

namespace vendrel::config {

Configuration New() {
  // Fields not assigned below keep the struct's own initial values; ContextFactory stays null
  // until Init.
  Configuration c;
  c.ID = NewTimeUUID();
  c.Peers = NewPeers();
  c.Port = 13100;
  // Without a usable interface the coordinator still runs, on loopback.
  auto [address, err] = getLocalIP();
  c.Address = err ? "127.0.0.1" : address;
  c.AgentUpdateInterval = 30;
  c.PeerUpdateInterval = 30;
  c.PeerCheckInterval = 5;
  c.RemoteCheckUpdateInterval = 20;
  c.RemoteCheckAssignInterval = 60;
  c.MongoHost = "localhost";
  c.MongoDatabase = "Vendrel";
  return c;
}

std::string Configuration::Endpoint() const {
  return Address + ":" + std::to_string(Port);
}

}  // namespace vendrel::config
