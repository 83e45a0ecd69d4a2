// Loading the configuration file over the defaults, and the one list of the
// keys a file can set.
#pragma once

#include <string>
#include <string_view>

#include "vendrel/coordinator/config/config.h"
#include "vendrel/shared/utils/error.h"

namespace vendrel::config {

// The defaults overlaid with the JSON file at path. Always returns a
// configuration, also together with an error; reports nothing itself.
// Error texts name keys and kinds but never a value from the file.
Result<Configuration> LoadConfig(const std::string& path);

// Decodes JSON text over config; LoadConfig without the file. On an error
// config holds what the keys applied so far left in it.
Error DecodeConfig(std::string_view json, Configuration& config);

// Calls v(name, &Configuration::member) for each key a file can set, named
// as its field, in the order of the fields. The decoder reads keys through
// this list; the tests and the fuzz target take the names from it too.
template <class V>
void VisitConfigFields(V&& v) {
  v("ID", &Configuration::ID);
  v("Up", &Configuration::Up);
  v("Peers", &Configuration::Peers);
  v("ContextFactory", &Configuration::ContextFactory);
  v("Port", &Configuration::Port);
  v("Address", &Configuration::Address);
  v("UIFilePath", &Configuration::UIFilePath);
  v("UIWebPath", &Configuration::UIWebPath);
  v("UIPort", &Configuration::UIPort);
  v("AllowCors", &Configuration::AllowCors);
  v("AgentUpdateInterval", &Configuration::AgentUpdateInterval);
  v("PeerUpdateInterval", &Configuration::PeerUpdateInterval);
  v("PeerCheckInterval", &Configuration::PeerCheckInterval);
  v("RemoteCheckUpdateInterval", &Configuration::RemoteCheckUpdateInterval);
  v("RemoteCheckAssignInterval", &Configuration::RemoteCheckAssignInterval);
  v("MongoHost", &Configuration::MongoHost);
  v("MongoDatabase", &Configuration::MongoDatabase);
  v("MongoUser", &Configuration::MongoUser);
  v("MongoPassword", &Configuration::MongoPassword);
  v("BootstrapPeers", &Configuration::BootstrapPeers);
  v("SMTPHost", &Configuration::SMTPHost);
  v("SMTPPort", &Configuration::SMTPPort);
  v("SMTPUser", &Configuration::SMTPUser);
  v("SMTPPassword", &Configuration::SMTPPassword);
  v("EmailFrom", &Configuration::EmailFrom);
}

// The same for the only members of "Peers" that a file can set.
template <class V>
void VisitPeerFields(V&& v) {
  v("PeerCheckDuration", &Peers::PeerCheckDuration);
  v("PeerUpdateDuration", &Peers::PeerUpdateDuration);
}

}  // namespace vendrel::config
