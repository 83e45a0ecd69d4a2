// Making the client pool, and the ping that proves a client.
#include "vendrel/coordinator/database/mongo/internal/pool.h"

#include <cstdint>
#include <string>

#include "vendrel/coordinator/database/mongo/internal/driver_error.h"

namespace vendrel::mongo {

Error Pool::NoneFree() const {
  return Error::Make(Error::Kind::kTimedOut,
                     "no MongoDB client free within waitQueueTimeoutMS=" +
                         std::to_string(wait_ms_) + " (maxPoolSize=" + std::to_string(cap_) +
                         " reached: that many contexts are working)");
}

Result<std::shared_ptr<Pool>> NewPool(const mongoc_uri_t* uri) {
  // 0 reads as no cap, as MongoDB's connection string options define it.
  const int32_t cap = mongoc_uri_get_option_as_int32(uri, MONGOC_URI_MAXPOOLSIZE, 0);
  const int32_t wait_ms = mongoc_uri_get_option_as_int32(uri, MONGOC_URI_WAITQUEUETIMEOUTMS, 0);
  if (cap < 0 || wait_ms < 0) {
    return {nullptr, Error::InvalidSettings(
                         "maxPoolSize and waitQueueTimeoutMS must not be negative")};
  }
  bson_error_t error;
  mongoc_client_pool_t* raw = mongoc_client_pool_new_with_error(uri, &error);
  if (!raw) {
    Error err = DriverError(error);
    if (err.kind() == Error::Kind::kOther) {
      err = Error::Make(Error::Kind::kInvalidSettings, err.Text(), err.ServerCode());
    }
    return {nullptr, err};
  }
  auto pool = std::make_shared<Pool>(raw, uri, cap, wait_ms);
  mongoc_client_pool_set_error_api(pool->get(), MONGOC_ERROR_API_VERSION_2);
  // A context takes a client at its first operation and keeps it until its
  // Close, so the clients in use are the open contexts that have worked.
  // With a cap, a take past it waits for another context's Close, and on a
  // thread that itself holds the working contexts that Close never comes.
  // So a cap is the operator's choice alone (maxPoolSize): without one the
  // pool is given no practical limit rather than the driver's default of
  // 100, every take is immediate, and each open, working context holds one
  // socket (the process's open-file limit is then the real bound, and
  // running into it is a connection error, not a hang). Taking at the first
  // operation rather than in Get keeps an open, idle context from holding a
  // socket. Clients given back stay open in the pool for the next context
  // until the factory closes: the driver has no idle timeout.
  mongoc_client_pool_max_size(pool->get(), cap > 0 ? static_cast<uint32_t>(cap) : UINT32_MAX);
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
