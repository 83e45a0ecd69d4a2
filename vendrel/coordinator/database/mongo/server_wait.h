// Waiting for a MongoDB server to answer before the pool is made: probe
// rounds on a thread of their own, the reason the last one failed, and the
// TLS mismatches that waiting would not cure.
#pragma once

#include <mongoc/mongoc.h>

#include <string>
#include <string_view>
#include <vector>

#include "vendrel/coordinator/database/mongo/connection.h"
#include "vendrel/shared/utils/error.h"

namespace vendrel::mongo {

// Whether text holds one of the non-empty secrets.
bool HoldsSecret(std::string_view text, const std::vector<std::string>& secrets);

// The short reason for the driver's text of a failed attempt: "connection
// refused", "name not resolved", "timed out", "TLS handshake failed",
// "closed by the server", "server too old", "server too new", or else a
// short escaped form of the text. Several servers' reasons are joined by
// "; ". Empty for an empty text; withheld when it holds one of secrets.
std::string WaitReason(std::string_view driver_text, const std::vector<std::string>& secrets);

// Waits until a server that takes writes answers at uri. Ends early with an
// error when waiting cannot help (a failed TLS handshake, or TLS on one
// side only: kind kTls), when the URI's serverSelectionTimeoutMS or
// options.wait_limit runs out (kind kTimedOut), or when the driver refuses
// the URI. Calls options.on_wait on this thread as connection.h says.
// hosts names the servers in texts; secrets never appear in a reason.
Error WaitForServer(const mongoc_uri_t* uri, const std::string& hosts,
                    const ConnectOptions& options, const std::vector<std::string>& secrets);

}  // namespace vendrel::mongo
