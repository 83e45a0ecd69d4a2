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
  // The servers waited for: hosts and ports, or the SRV name. Never a user,
  // a password or an option.
  std::string hosts;
  // Why the last attempt failed, in a few words ("connection refused",
  // "name not resolved", "TLS handshake failed", ...); empty when unknown.
  std::string reason;
  // How long InitConnection has waited so far.
  std::chrono::milliseconds waited{0};
};

// How InitConnection reports and bounds its wait. The default says nothing
// and waits without a bound.
struct ConnectOptions {
  // Called on InitConnection's own thread when no server has answered for
  // 10 seconds, then again only when the reason changes, at most once a
  // minute.
  std::function<void(const WaitReport&)> on_wait;
  // Called once for each thing in a connection string that a driver should
  // warn about (an unknown, repeated or empty option, a deprecated alias
  // beside its replacement). The text names the option, never its value.
  std::function<void(const std::string&)> on_warning;
  // Gives up when no server has answered for this long, with an error of
  // kind kTimedOut. Zero: no bound.
  std::chrono::milliseconds wait_limit{0};
};

// Connects to host (a seed, port optional, or a full "mongodb://" or
// "mongodb+srv://" connection string) and proves the connection with a ping
// to "admin". An empty database means "test"; credentials are given only
// with a non-empty user and are checked against the database, or against
// "admin" when it is empty. Waits for an unreachable server without a time
// limit and says nothing while it waits. A failed TLS handshake ends the
// wait with an error. A failure is returned as the driver's error (a
// password never in it); nothing is written anywhere: the caller decides
// (Configuration::Init, for the loader, ends the process instead).
Result<std::shared_ptr<model::AppContextFactory>> InitConnection(
    const std::string& host, const std::string& database,
    const std::string& user, const std::string& password);

// The same, reporting and bounding the wait as options say.
Result<std::shared_ptr<model::AppContextFactory>> InitConnection(
    const std::string& host, const std::string& database,
    const std::string& user, const std::string& password,
    const ConnectOptions& options);

}  // namespace vendrel::mongo
