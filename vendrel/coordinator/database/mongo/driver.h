// The driver's process-wide start, and the database it uses when none is
// named. The driver's log handler is the program's to choose, not ours.
#pragma once

#include <mongoc/mongoc.h>

namespace vendrel::mongo {

// The database of a connection that names none, as the driver has it.
inline constexpr char kDefaultDatabase[] = "test";

// Sends the driver's log lines nowhere. For a program's main only: the
// library leaves the handler as the program set it.
inline void SilenceDriverLog() { mongoc_log_set_handler(nullptr, nullptr); }

// Starts the driver once per process (mongoc_init) and removes the name of
// its shared counters file; the log handler is left alone.
void InitDriver();

}  // namespace vendrel::mongo
