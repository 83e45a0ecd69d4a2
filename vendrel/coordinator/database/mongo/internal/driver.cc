// Starts the driver once per process.
#include "vendrel/coordinator/database/mongo/internal/driver.h"

#include <sys/mman.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace vendrel::mongo {

namespace {

// The driver keeps its counters in shared memory, /dev/shm/mongoc-<pid>,
// from its library constructor on, and removes the file only at a normal
// exit: a program killed by a signal would leave it behind. Its name goes
// at once instead; the mapping stays the driver's, and nothing outside
// reads the counters.
void RemoveCountersFile() {
  const std::string name = "/mongoc-" + std::to_string(getpid());
  shm_unlink(name.c_str());
}

// At the program's start, before main: the driver's constructor has run.
[[maybe_unused]] const bool kCountersFileRemoved = (RemoveCountersFile(), true);

}  // namespace

void InitDriver() {
  static std::once_flag once;
  std::call_once(once, [] {
    mongoc_init();
    // mongoc_init makes the file when the driver was built without its
    // constructor.
    RemoveCountersFile();
  });
}

}  // namespace vendrel::mongo
