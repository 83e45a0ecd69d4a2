// The driver's shared-memory counters file, and its one remover. Free of
// the driver's headers, so that a program's main can call it.
#pragma once

namespace vendrel::mongo {

// The driver keeps its counters in shared memory, /dev/shm/mongoc-<pid>,
// from its library constructor on (or from mongoc_init when it was built
// without one), and removes the file only at a normal exit: a process
// killed by a signal would leave it behind. This removes its name at once;
// the mapping stays the driver's, and nothing outside reads the counters.
// Harmless when the file is already gone. The library calls it before main
// and again after mongoc_init.
void RemoveDriverCountersFile();

}  // namespace vendrel::mongo
