// The driver's process-wide settings: its start, its log, and the database
// it uses when none is named.
#pragma once

#include <mongoc/mongoc.h>

namespace vendrel::mongo {

// The database of a connection that names none, as the driver has it.
inline constexpr char kDefaultDatabase[] = "test";

// The driver's own log lines would mix with ours on standard error.
inline void SilenceDriverLog() { mongoc_log_set_handler(nullptr, nullptr); }

// mongoc_init and SilenceDriverLog, once per process.
void InitDriver();

}  // namespace vendrel::mongo
