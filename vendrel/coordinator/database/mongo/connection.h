// Opens the process's one MongoDB connection from the four settings of the
// configuration, proved by a ping, and hands out application contexts.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "vendrel/shared/model/repos.h"
#include "vendrel/shared/utils/error.h"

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

// Connects to host (a seed, port optional, or a full "mongodb://" or
// "mongodb+srv://" connection string) and proves the connection with a ping
// to "admin". An empty database means the database the connection string
// names, or "test" when it names none (always so for a plain host);
// credentials are given only with a non-empty user and are checked against
// the database, or against "admin" when it is empty. Waits for an
// unreachable server without a time limit (unless the string sets
// serverSelectionTimeoutMS) and says nothing while it waits. Writes
// nothing to standard output or error and leaves the driver's log handler
// as the program set it. The error, never holding a password, has a kind a
// caller can branch on:
//   kInvalidSettings  the settings cannot be used as given (a database name
//                     MongoDB refuses among them);
//   kTls              a TLS file cannot be read, a handshake was refused
//                     (a certificate, a protocol or version), or the
//                     server speaks TLS and the settings do not, or the
//                     reverse (checked while waiting: a server that
//                     answers the other way but not ours); a handshake
//                     whose connection was closed, reset or timed out is
//                     waited for instead;
//   kAuthentication   the server refused the credentials (the text names
//                     the database they were checked against);
//   kTimedOut         serverSelectionTimeoutMS or socketTimeoutMS of the
//                     string, or wait_limit, ran out;
//   kUnavailable      the server answered the wait but the connection then
//                     failed;
//   kRefused          the server refused the ping, with its code;
//   kOther            a thread or memory that could not be had, a
//                     callback of options that threw, or anything else,
//                     with the driver's text.
// Nothing of the library's runs on once this returns, however it returns:
// the threads that probed for a server have ended and their sockets are
// closed, so the program may exit at once.
// The caller decides what to do with it (Configuration::Init, for the
// loader, ends the process).
//
// Each context of the factory takes one client (a socket to the server it
// works with) from a pool at its first operation and keeps it until its
// Close. A connection string's maxPoolSize caps the clients out at once;
// none, or 0, sets no practical cap. At the cap a context's first
// operation waits for a client given back, without end unless
// waitQueueTimeoutMS bounds the wait, and then fails with kind kTimedOut
// naming both settings; Get then leaves its ping out rather than wait.
// Negative values of either are kInvalidSettings.
Result<std::shared_ptr<model::AppContextFactory>> InitConnection(
    const std::string& host, const std::string& database,
    const std::string& user, const std::string& password);

// The same, reporting and bounding the wait as options say; a bound that
// runs out is an error of kind kTimedOut. The probe in flight when the
// bound runs out is bounded by it too, so the return follows the bound
// closely; when a callback throws, the return waits for the probe in
// flight (at most 10 s before the first report, else the string's
// connectTimeoutMS).
Result<std::shared_ptr<model::AppContextFactory>> InitConnection(
    const std::string& host, const std::string& database,
    const std::string& user, const std::string& password,
    const ConnectOptions& options);

}  // namespace vendrel::mongo
