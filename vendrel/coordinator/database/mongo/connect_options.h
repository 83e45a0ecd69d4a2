// How InitConnection (connection.h) reports and bounds its wait for a
// server: the options a caller passes and the report it gets. Apart from
// connection.h so that the wait itself can take them.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace vendrel::mongo {

// What InitConnection tells its caller while no server has answered.
struct WaitReport {
  // The servers waited for: hosts and ports, or the SRV name, as the
  // settings wrote them (a name may hold any character: escape it before
  // showing it). Never a user, a password or an option.
  std::string hosts;
  // Why the last attempt failed, in a few words: "connection refused",
  // "name not resolved", "timed out", "TLS handshake failed", "closed by the
  // server", "server too old", "server too new", or else a short escaped
  // form of the driver's text; several servers' reasons joined by "; ".
  // Never a password; empty when no attempt has ended yet.
  std::string reason;
  // How long InitConnection has waited so far.
  std::chrono::milliseconds waited{0};
};

// How InitConnection reports and bounds its wait. The default says nothing
// and waits without a bound.
struct ConnectOptions {
  // Called on InitConnection's own thread when no server has answered for
  // 10 seconds, however long one attempt takes, then again only when the
  // reason changes, at most once a minute. It should not throw: an
  // exception from it ends the wait, and InitConnection returns an error of
  // kind kOther saying that on_wait threw.
  std::function<void(const WaitReport&)> on_wait;
  // Called once for each thing in a connection string that a driver should
  // warn about (an unknown, repeated or empty option, a deprecated alias
  // beside its replacement). The text names the option, never its value.
  // It should not throw: an exception from it ends InitConnection, before
  // any server is dialled, with an error of kind kOther saying that
  // on_warning threw.
  std::function<void(const std::string&)> on_warning;
  // Gives up when no server has answered for this long, with an error of
  // kind kTimedOut. Zero: no bound.
  std::chrono::milliseconds wait_limit{0};
};

}  // namespace vendrel::mongo
