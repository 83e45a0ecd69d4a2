// Waiting for a MongoDB server to answer before the pool is made: probe
// rounds on a thread of their own, joined before the wait returns, the
// reason the last one failed, and the TLS failures that waiting would not
// cure.
#pragma once

#include <mongoc/mongoc.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "vendrel/coordinator/database/mongo/connect_options.h"
#include "vendrel/coordinator/database/mongo/internal/uri.h"
#include "vendrel/shared/utils/error.h"

namespace vendrel::mongo {

// The short reason for the driver's text of a failed attempt: "connection
// refused", "name not resolved", "timed out", "TLS handshake failed",
// "closed by the server", "server too old", "server too new", or else a
// short escaped form of the text. Several servers' reasons are joined by
// "; ". Empty for an empty text; withheld when it holds one of secrets.
std::string WaitReason(std::string_view driver_text, const std::vector<std::string>& secrets);

// The wait's own times. Only tests change them.
struct WaitTimes {
  // No server has answered for this long: the first report.
  std::chrono::milliseconds quiet{std::chrono::seconds(10)};
  // The least time between two reports.
  std::chrono::milliseconds report_gap{std::chrono::minutes(1)};
};

// Waits until a server that takes writes answers at target.uri. Ends early
// with an error when waiting cannot help (a TLS handshake that one side
// refused, or TLS on one side only: kind kTls), when the URI's
// serverSelectionTimeoutMS or options.wait_limit runs out (kind kTimedOut),
// when the driver refuses the URI, or when a thread cannot be made or
// on_wait throws (kind kOther).
// A handshake whose connection was closed, reset or timed out is waited for
// like any other failed attempt. Calls options.on_wait on this thread as
// connection.h says. target.hosts names the servers in texts; its secrets
// never appear in a reason.
//
// The probes run on threads of their own, and every one of them has ended,
// its sockets closed, when this returns. Each round's connections are
// bounded by what is left of the wait, so the round in flight ends with a
// bound that runs out; when the wait ends otherwise (an answer, a fatal
// failure or TLS on one side only, each found between rounds, or a
// callback that threw) the return waits for the round in flight, at most
// its connect bound. A round over a seed list of a thousand hosts or more
// also costs the driver CPU time that grows with the cube of their number
// (tens of seconds for 1,500), and the return waits for that too.
Error WaitForServer(const Target& target, const ConnectOptions& options,
                    const WaitTimes& times = WaitTimes());

}  // namespace vendrel::mongo
