#include <cstdio>
#include <cstdlib>

#include "coordinator/config/config.h"
#include "coordinator/database/mongo/connection.h"
#include "shared/utils/log.h"

namespace vendrel::config {

void Configuration::Init() {
  // A configuration always has its peer record; decoding keeps the default
  // one when the file says "Peers": null.
  if (!Peers) Peers = NewPeers();
  Peers->Configure(*this);

  auto [factory, err] = mongo::InitConnection(MongoHost, MongoDatabase,
                                              MongoUser, MongoPassword);
  if (err) {
    Log("failed to establish Mongo connection" + err.Text());
    std::fprintf(stderr, "panic: %s\n", err.Text().c_str());
    std::fflush(stderr);
    std::exit(2);
  }
  ContextFactory = std::move(factory);
}

}  // namespace vendrel::config
