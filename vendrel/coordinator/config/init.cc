#include <cstdio>
#include <cstdlib>

#include "vendrel/coordinator/config/config.h"
#include "vendrel/coordinator/database/mongo/connection.h"
#include "vendrel/shared/utils/internal/log.h"

namespace vendrel::config {

void Configuration::Init() { Init(mongo::ConnectOptions()); }

void Configuration::Init(const mongo::ConnectOptions& options) {
  // A configuration always has its peer record; decoding keeps the default
  // one when the file says "Peers": null.
  if (!Peers) Peers = NewPeers();
  Peers->Configure(*this);

  auto [factory, err] = mongo::InitConnection(MongoHost, MongoDatabase,
                                              MongoUser, MongoPassword, options);
  if (err) {
    // The driver's text may quote the server: escaped, as in every log line.
    const std::string shown = OutsideText(err.Text());
    // Intended as it stands, the reason straight after "connection" with
    // nothing between: other tools match this line as it is.
    Log("failed to establish Mongo connection" + shown);
    std::fprintf(stderr, "panic: %s\n", shown.c_str());
    std::fflush(stderr);
    std::exit(2);
  }
  ContextFactory = std::move(factory);
}

}  // namespace vendrel::config
