// Making the client pool, and the ping that proves a client.
#include "vendrel/coordinator/database/mongo/pool.h"

#include <cstdint>

#include "vendrel/coordinator/database/mongo/collection.h"

namespace vendrel::mongo {

Result<std::shared_ptr<Pool>> NewPool(const mongoc_uri_t* uri) {
  bson_error_t error;
  mongoc_client_pool_t* raw = mongoc_client_pool_new_with_error(uri, &error);
  if (!raw) {
    Error err = DriverError(error);
    if (err.kind() == Error::Kind::kOther) {
      err = Error::Make(Error::Kind::kInvalidSettings, err.Text(), err.ServerCode());
    }
    return {nullptr, err};
  }
  auto pool = std::make_shared<Pool>(raw, uri);
  mongoc_client_pool_set_error_api(pool->get(), MONGOC_ERROR_API_VERSION_2);
  // A context takes a client at its first operation and keeps it until its
  // Close, so the clients in use are the open contexts that have worked. At
  // the driver's default limit of 100 the next take would wait for a Close,
  // which on one thread never comes. So the pool is given no practical
  // limit: every take is immediate, at the cost of one socket per open,
  // working context (the process's open-file limit is then the real bound,
  // and running into it is a connection error, not a hang). Taking at the
  // first operation rather than in Get keeps an open, idle context from
  // holding a socket. Clients given back stay open in the pool for the next
  // context until the factory closes.
  mongoc_client_pool_max_size(pool->get(), UINT32_MAX);
  return {std::move(pool), Error()};
}

Error Ping(mongoc_client_t* client) {
  StackBson cmd;
  BSON_APPEND_INT32(cmd.get(), "ping", 1);
  StackBson reply;
  bson_error_t error;
  bool ok = mongoc_client_command_simple(client, "admin", cmd.get(), nullptr,
                                         reply.get(), &error);
  return ok ? Error() : DriverError(error);
}

}  // namespace vendrel::mongo
