// What tests and benchmarks use of the internals beyond what the library
// itself needs; built into vendrel_mongo_testing, never installed.
#pragma once

#include "vendrel/coordinator/database/mongo/internal/app_context.h"
#include "vendrel/coordinator/database/mongo/internal/handles.h"
#include "vendrel/shared/utils/error.h"

namespace vendrel::mongo {

using BulkPtr = std::unique_ptr<mongoc_bulk_operation_t, Deleter>;

// Drops the context's whole database. Collection(mongoc_client_t*, ...),
// a collection on a client of the caller's, is defined here too.
Error DropDatabase(AppContext& context);

}  // namespace vendrel::mongo
