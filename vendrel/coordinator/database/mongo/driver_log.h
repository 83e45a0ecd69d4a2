// Where the MongoDB C driver's own log lines go: to a callback of the
// program's, nowhere, or back to the driver's default, without the
// program including the driver's headers.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vendrel::mongo {

// The driver's levels, most severe first.
enum class DriverLogLevel {
  kError,
  kCritical,
  kWarning,
  kMessage,
  kInfo,
  kDebug,
  kTrace,
};

// The level's name without its "k": "Error", "Warning", ...
std::string String(DriverLogLevel level);

// Takes one line: its level, the driver's domain ("mongoc", "cluster",
// "stream", ...) and its text, without a line end. Both views are valid
// only during the call.
using DriverLogHandler =
    std::function<void(DriverLogLevel level, std::string_view domain, std::string_view text)>;

// The library never calls these itself: the driver's log stays as the
// program leaves it. Each sets the route for the whole process, and any
// thread may call them at any time; the last call wins.

// Sends every later driver line to handler; an empty handler is
// SilenceDriverLog. The handler runs on whichever thread the driver logs
// from: the caller's during an operation, or the driver's own background
// threads (server monitors, the pool's closing) at any time, including
// while the program exits. Calls come one at a time. The handler must not
// throw: the driver, in C, calls it. Nor may it call back into the
// library, the driver or these functions: that deadlocks. Once a call to
// SetDriverLog, SilenceDriverLog or RestoreDriverLog returns, the previous
// handler is not running and is never called again, so what it used may
// then go.
void SetDriverLog(DriverLogHandler handler);

// Drops every later driver line unformatted: nothing reaches standard
// output, standard error or any handler.
void SilenceDriverLog();

// Gives the driver its own default back: errors, critical lines and
// warnings on standard error, the rest on standard output.
void RestoreDriverLog();

}  // namespace vendrel::mongo
