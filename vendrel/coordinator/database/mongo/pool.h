// The driver's client pool and the clients taken from it, shared by the
// factory and the contexts it opens.
#pragma once

#include <mongoc/mongoc.h>

#include <memory>
#include <string>

#include "vendrel/coordinator/database/mongo/failed_commands.h"
#include "vendrel/coordinator/database/mongo/handles.h"
#include "vendrel/shared/utils/error.h"

namespace vendrel::mongo {

// Owns the pool. Contexts hold it by shared_ptr, so the pool outlives every
// client taken from it.
class Pool {
 public:
  // pool was made from uri and has given out no client yet.
  Pool(mongoc_client_pool_t* pool, const mongoc_uri_t* uri)
      : bound_(SocketBoundOf(uri)), pool_(pool) {
    WatchFailedCommands(pool_.get(), &bound_);
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  mongoc_client_pool_t* get() const { return pool_.get(); }

 private:
  // Before pool_, which holds its address, so that it outlives it.
  const SocketBound bound_;
  PoolPtr pool_;
};

// A pool for the URI, as the loader and the contexts use it: version 2
// error codes and no practical limit on the clients taken at once. The
// error is the driver's text, of kind kInvalidSettings unless the driver
// says more (see DriverError).
Result<std::shared_ptr<Pool>> NewPool(const mongoc_uri_t* uri);

// Sends {"ping": 1} to "admin"; the error is the driver's, as DriverError
// makes it.
Error Ping(mongoc_client_t* client);

// A client popped from the pool; pushed back when released.
class PooledClient {
 public:
  explicit PooledClient(std::shared_ptr<Pool> pool)
      : pool_(std::move(pool)), client_(mongoc_client_pool_pop(pool_->get())) {}
  PooledClient(const PooledClient&) = delete;
  PooledClient& operator=(const PooledClient&) = delete;
  ~PooledClient() { Release(); }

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

  mongoc_client_t* Client() {
    if (!client_) client_ = std::make_unique<PooledClient>(pool_);
    return client_->get();
  }
  void Release() { client_.reset(); }

 private:
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<PooledClient> client_;
};

}  // namespace vendrel::mongo
