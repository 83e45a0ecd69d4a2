// Starts the driver once per process.
#include "vendrel/coordinator/database/mongo/driver.h"

#include <mutex>

namespace vendrel::mongo {

void InitDriver() {
  static std::once_flag once;
  std::call_once(once, [] {
    mongoc_init();
    SilenceDriverLog();
  });
}

}  // namespace vendrel::mongo
