// Opens the process's one MongoDB connection from the four settings of the
// configuration, proved by a ping, and hands out application contexts.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "shared/model/repos.h"
#include "shared/utils/error.h"

namespace vendrel::mongo {

// The host text with ":27017" appended unless it already names a port: a
// port is named when the last ":" or "]" in the text is a ":".
std::string WithDefaultPort(std::string_view host);

// Connects to host (a seed, port optional) and proves the connection with a
// ping to "admin". An empty database means "test"; credentials are given
// only with a non-empty user and are checked against the database, or
// against "admin" when it is empty. Waits for an unreachable server without
// a time limit. A failure is returned as the driver's error, unchanged, and
// nothing is logged: the caller decides (Configuration::Init, for the
// loader, ends the process instead).
Result<std::shared_ptr<model::AppContextFactory>> InitConnection(
    const std::string& host, const std::string& database,
    const std::string& user, const std::string& password);

}  // namespace vendrel::mongo
