// Starts the driver once per process.
#include "vendrel/coordinator/database/mongo/internal/driver.h"

#include <mutex>

#include "vendrel/coordinator/database/mongo/internal/counters_file.h"

namespace vendrel::mongo {

void InitDriver() {
  static std::once_flag once;
  std::call_once(once, [] {
    mongoc_init();
    // mongoc_init makes the file when the driver was built without its
    // constructor.
    RemoveDriverCountersFile();
  });
}

}  // namespace vendrel::mongo
