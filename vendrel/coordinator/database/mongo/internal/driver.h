// The driver's process-wide start, and the database it uses when none is
// named. The driver's log handler is the program's to choose, not ours
// (driver_log.h).
#pragma once

#include <mongoc/mongoc.h>

namespace vendrel::mongo {

// The database of a connection that names none, as the driver has it.
inline constexpr char kDefaultDatabase[] = "test";

// Starts the driver once per process (mongoc_init) and removes the name of
// its shared counters file (counters_file.h); the log handler is left alone.
void InitDriver();

}  // namespace vendrel::mongo
