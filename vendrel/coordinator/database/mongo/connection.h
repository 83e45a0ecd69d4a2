// Opens the process's one MongoDB connection from the four settings of the
// configuration, proved by a ping, and hands out application contexts.
#pragma once

#include <memory>
#include <string>

#include "vendrel/coordinator/database/mongo/connect_options.h"
#include "vendrel/shared/model/repos.h"
#include "vendrel/shared/utils/error.h"

namespace vendrel::mongo {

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
