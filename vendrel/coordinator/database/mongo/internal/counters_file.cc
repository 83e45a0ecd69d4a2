// Removing the driver's counters file. See counters_file.h.
#include "vendrel/coordinator/database/mongo/internal/counters_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <string>

namespace vendrel::mongo {

namespace {

// At the program's start, before main: the driver's constructor has run.
[[maybe_unused]] const bool kCountersFileRemoved = (RemoveDriverCountersFile(), true);

}  // namespace

void RemoveDriverCountersFile() {
  const std::string name = "/mongoc-" + std::to_string(getpid());
  shm_unlink(name.c_str());
}

}  // namespace vendrel::mongo
