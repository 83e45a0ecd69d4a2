// The coordinator's configuration: defaults, the configuration file, the
// endpoint the coordinator is reached at, and Init, which opens the
// database connection and ends the process when it cannot.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vendrel/coordinator/config/peers.h"
#include "vendrel/coordinator/database/mongo/connection.h"
#include "vendrel/shared/model/repos.h"
#include "vendrel/shared/utils/error.h"
#include "vendrel/shared/utils/uuid.h"

namespace vendrel::config {

// The record a configuration file fills, by its field names. Passed by
// value; copies share one Peers record and one ContextFactory.
struct Configuration {
  UUID ID;
  bool Up = false;
  std::shared_ptr<config::Peers> Peers;
  std::shared_ptr<model::AppContextFactory> ContextFactory;  // set by Init
  int64_t Port = 0;
  std::string Address;
  std::string UIFilePath;
  std::string UIWebPath;
  int64_t UIPort = 0;
  std::string AllowCors;
  int64_t AgentUpdateInterval = 0;
  int64_t PeerUpdateInterval = 0;  // seconds
  int64_t PeerCheckInterval = 0;   // seconds
  int64_t RemoteCheckUpdateInterval = 0;
  int64_t RemoteCheckAssignInterval = 0;
  std::string MongoHost;
  std::string MongoDatabase;
  std::string MongoUser;  // empty: connect without credentials
  std::string MongoPassword;
  std::vector<std::string> BootstrapPeers;
  std::string SMTPHost;
  int64_t SMTPPort = 0;
  std::string SMTPUser;
  std::string SMTPPassword;
  std::string EmailFrom;

  // Address and Port as "%s:%d"; an IPv6 address gets no brackets.
  std::string Endpoint() const;

  // Configures the peer record and opens the database connection into
  // ContextFactory. If the connection fails it logs the error and ends the
  // process with exit status 2, as the loader needs; a library user that
  // wants the error back calls mongo::InitConnection instead. Says nothing
  // while it waits for a server.
  void Init();
  // The same, reporting and bounding the wait as options say.
  void Init(const mongo::ConnectOptions& options);
};

// The defaults, with a new ID and the machine's address.
Configuration New();

// The executable's folder followed by "/coordinator.conf.json", or
// "./coordinator.conf.json" when the executable's path is unknown.
std::string DefaultConfigFilePath();

}  // namespace vendrel::config
