// The driver's errors as ours. See driver_error.h.
#include "vendrel/coordinator/database/mongo/internal/driver_error.h"

#include <strings.h>

#include <cstring>

#include "vendrel/coordinator/database/mongo/internal/failed_commands.h"

namespace vendrel::mongo {

namespace {

// The server's code for refused credentials.
constexpr int kAuthenticationFailed = 18;

// With the version 2 error codes that pools and probes set, the server's
// own code comes in these two domains only; elsewhere the code is the
// driver's.
bool FromServer(const bson_error_t& error) {
  return error.domain == MONGOC_ERROR_SERVER || error.domain == MONGOC_ERROR_WRITE_CONCERN;
}

// What a caller can do about the error.
Error::Kind KindOf(const bson_error_t& error) {
  if ((error.domain == MONGOC_ERROR_CLIENT && error.code == MONGOC_ERROR_CLIENT_AUTHENTICATE) ||
      (FromServer(error) && error.code == kAuthenticationFailed)) {
    return Error::Kind::kAuthentication;
  }
  if (std::strstr(error.message, "TLS handshake failed") != nullptr) return Error::Kind::kTls;
  if (FromServer(error)) return Error::Kind::kRefused;
  switch (error.domain) {
    case MONGOC_ERROR_SERVER_SELECTION:
      // A pool looks for a server until serverSelectionTimeoutMS runs out,
      // and its words say so; a single try does not wait.
      if (error.code != MONGOC_ERROR_SERVER_SELECTION_FAILURE) return Error::Kind::kOther;
      return strcasestr(error.message, "serverSelectionTimeoutMS") != nullptr
                 ? Error::Kind::kTimedOut
                 : Error::Kind::kUnavailable;
    case MONGOC_ERROR_STREAM:
      // A name not resolved, a connection refused, closed or reset, or no
      // answer within socketTimeoutMS, which the driver words as it does a
      // closed connection.
      return RanOutOfSocketTimeout(error) ? Error::Kind::kTimedOut : Error::Kind::kUnavailable;
    default:
      return Error::Kind::kOther;
  }
}

}  // namespace

Error DriverError(const bson_error_t& error) {
  const int code = FromServer(error) ? static_cast<int>(error.code) : 0;
  return Error::Make(KindOf(error), error.message, code);
}

}  // namespace vendrel::mongo
