// The driver's client pool and the clients taken from it, shared by the
// factory and the contexts it opens.
#pragma once

#include <mongoc/mongoc.h>

#include <cstdint>
#include <memory>
#include <string>

#include "vendrel/coordinator/database/mongo/internal/failed_commands.h"
#include "vendrel/coordinator/database/mongo/internal/handles.h"
#include "vendrel/shared/utils/error.h"

namespace vendrel::mongo {

// Owns the pool. Contexts hold it by shared_ptr, so the pool outlives every
// client taken from it.
class Pool {
 public:
  // pool was made from uri and has given out no client yet; cap and
  // wait_ms as Cap and WaitMs report them.
  Pool(mongoc_client_pool_t* pool, const mongoc_uri_t* uri, int32_t cap, int32_t wait_ms)
      : bound_(SocketBoundOf(uri)), pool_(pool), cap_(cap), wait_ms_(wait_ms) {
    WatchFailedCommands(pool_.get(), &bound_);
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  mongoc_client_pool_t* get() const { return pool_.get(); }

  // The most clients out at once, from the connection string's maxPoolSize;
  // 0 when it names none (or 0), and the pool then has no practical cap.
  int32_t Cap() const { return cap_; }
  // How long a take at the cap waits for a client given back, from the
  // connection string's waitQueueTimeoutMS; 0 when it waits without end.
  int32_t WaitMs() const { return wait_ms_; }
  // The error of a take that waited WaitMs at the cap and got no client:
  // kind kTimedOut, naming both settings.
  Error NoneFree() const;

 private:
  // Before pool_, which holds its address, so that it outlives it.
  const SocketBound bound_;
  PoolPtr pool_;
  int32_t cap_;
  int32_t wait_ms_;
};

// A pool for the URI, as the loader and the contexts use it: version 2
// error codes; at most maxPoolSize clients out at once when the URI names
// it, else no practical limit (see pool.cc for why). The error is the
// driver's text, of kind kInvalidSettings unless the driver says more (see
// DriverError in driver_error.h).
Result<std::shared_ptr<Pool>> NewPool(const mongoc_uri_t* uri);

// Sends {"ping": 1} to "admin"; the error is the driver's, as DriverError
// makes it. client must not be null.
Error Ping(mongoc_client_t* client);

// A client popped from the pool; pushed back when released.
class PooledClient {
 public:
  enum class Take {
    kWait,    // at the cap, wait for a client given back (up to WaitMs)
    kIfFree,  // at the cap, take none
  };

  explicit PooledClient(std::shared_ptr<Pool> pool, Take take = Take::kWait)
      : pool_(std::move(pool)),
        client_(take == Take::kWait ? mongoc_client_pool_pop(pool_->get())
                                    : mongoc_client_pool_try_pop(pool_->get())) {}
  PooledClient(const PooledClient&) = delete;
  PooledClient& operator=(const PooledClient&) = delete;
  ~PooledClient() { Release(); }

  // Null when no client came: the wait ran out, or none was free.
  mongoc_client_t* get() const { return client_; }
  void Release() {
    if (client_) mongoc_client_pool_push(pool_->get(), client_);
    client_ = nullptr;
  }

 private:
  std::shared_ptr<Pool> pool_;
  mongoc_client_t* client_;
};

// A context's own connection: nothing until its first operation, then one
// client popped from the pool and kept, so that every later operation of the
// context runs on it, until Release gives it back. Used by one thread at a
// time, like its context.
class Session {
 public:
  explicit Session(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() { Release(); }

  // The session's client, taken at the first call. At the pool's cap that
  // call waits for a client given back; when waitQueueTimeoutMS runs out
  // first, the client is null, the error is Pool::NoneFree, and the next
  // call waits again.
  Result<mongoc_client_t*> Client() {
    if (!client_) {
      auto taken = std::make_unique<PooledClient>(pool_);
      if (!taken->get()) return {nullptr, pool_->NoneFree()};
      client_ = std::move(taken);
    }
    return {client_->get(), Error()};
  }
  void Release() { client_.reset(); }

 private:
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<PooledClient> client_;
};

}  // namespace vendrel::mongo
