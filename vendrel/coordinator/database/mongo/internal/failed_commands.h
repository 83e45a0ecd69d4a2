// Telling socketTimeoutMS running out from a connection that failed. The
// driver words both alike ("Failed to read 4 bytes: socket error or
// timeout"); only the failed command's duration, which the driver hands to
// a command-failed callback, tells them apart.
#pragma once

#include <mongoc/mongoc.h>

#include <cstdint>

namespace vendrel::mongo {

// A pool's socketTimeoutMS in the driver's unit for durations,
// microseconds; 0 for none.
struct SocketBound {
  int64_t us = 0;
};

// The bound that uri sets: its socketTimeoutMS, none when it is 0 or less.
SocketBound SocketBoundOf(const mongoc_uri_t* uri);

// Notes each command that fails on the clients of pool, for
// RanOutOfSocketTimeout. Call before the first client is taken; bound must
// outlive the pool.
void WatchFailedCommands(mongoc_client_pool_t* pool, const SocketBound* bound);

// Whether the last command that failed on this thread, failing with
// error's text, lasted as long as its pool's socketTimeoutMS. Answers once
// for each failure: the note is dropped.
bool RanOutOfSocketTimeout(const bson_error_t& error);

}  // namespace vendrel::mongo
