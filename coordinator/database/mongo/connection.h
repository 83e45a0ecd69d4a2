// Opens the process's one MongoDB connection from the four settings of the
// configuration, proved by a ping, and hands out application contexts.
#pragma once

#include <mongoc/mongoc.h>

#include <memory>
#include <string>
#include <string_view>

#include "vendrel/coordinator/database/mongo/uri.h"
#include "vendrel/shared/model/repos.h"
#include "vendrel/shared/utils/error.h"

namespace vendrel::mongo {

// Connects to host (a seed, port optional, or a full "mongodb://" or
// "mongodb+srv://" connection string; see uri.h) and proves the connection
// with a ping to "admin". An empty database means "test"; credentials are
// given only with a non-empty user and are checked against the database, or
// against "admin" when it is empty. Waits for an unreachable server without
// a time limit, and logs one line when none has answered for 10 seconds.
// A failed TLS handshake ends the wait with an error. A failure is returned
// as the driver's error (a password never in it) and nothing else is logged:
// the caller decides (Configuration::Init, for the loader, ends the process
// instead).
Result<std::shared_ptr<model::AppContextFactory>> InitConnection(
    const std::string& host, const std::string& database,
    const std::string& user, const std::string& password);

// Sends {"ping": 1} to "admin".
Error Ping(mongoc_client_t* client);

}  // namespace vendrel::mongo
