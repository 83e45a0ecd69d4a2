// The driver's errors as ours: what the pool, the ping, the collections and
// the indexes hand back when the driver fails.
#pragma once

#include <mongoc/mongoc.h>

#include "vendrel/shared/utils/error.h"

namespace vendrel::mongo {

// Turns a driver error into our error value: the driver's text, the
// server's code when the server gave one, and a kind:
//   kAuthentication  the credentials were refused, in the handshake or by
//                    an operation (server code 18);
//   kTls             the TLS handshake failed;
//   kRefused         the server answered and refused (any other code, a
//                    write concern error among them);
//   kTimedOut        serverSelectionTimeoutMS ran out, or socketTimeoutMS
//                    did on a pool's client;
//   kUnavailable     no server could be selected at once, or the
//                    connection could not be made, or closed or failed
//                    mid-operation;
//   kOther           anything else (a reply the driver cannot read, ...).
Error DriverError(const bson_error_t& error);

}  // namespace vendrel::mongo
