// Routes the driver's log lines to the program's handler.
#include "vendrel/coordinator/database/mongo/driver_log.h"

#include <mongoc/mongoc.h>

#include <mutex>
#include <utility>

namespace vendrel::mongo {

namespace {

struct Route {
  std::mutex changing;  // one change of route at a time
  std::mutex calling;   // held while the program's handler runs
  DriverLogHandler handler;
};

// Never destroyed: the driver may log from its own threads, or while the
// process exits, after static objects are gone.
Route& TheRoute() {
  union Kept {
    Route route;
    Kept() : route() {}
    ~Kept() {}
  };
  static Kept kept;
  return kept.route;
}

DriverLogLevel LevelOf(mongoc_log_level_t level) {
  switch (level) {
    case MONGOC_LOG_LEVEL_ERROR: return DriverLogLevel::kError;
    case MONGOC_LOG_LEVEL_CRITICAL: return DriverLogLevel::kCritical;
    case MONGOC_LOG_LEVEL_WARNING: return DriverLogLevel::kWarning;
    case MONGOC_LOG_LEVEL_MESSAGE: return DriverLogLevel::kMessage;
    case MONGOC_LOG_LEVEL_INFO: return DriverLogLevel::kInfo;
    case MONGOC_LOG_LEVEL_DEBUG: return DriverLogLevel::kDebug;
    case MONGOC_LOG_LEVEL_TRACE: return DriverLogLevel::kTrace;
  }
  return DriverLogLevel::kError;
}

void Deliver(mongoc_log_level_t level, const char* domain, const char* message, void*) {
  Route& route = TheRoute();
  std::lock_guard<std::mutex> lock(route.calling);
  if (!route.handler) return;
  route.handler(LevelOf(level), domain ? domain : "", message ? message : "");
}

// The driver's handler is set outside our calling lock: the driver may hold
// its own log lock while it calls Deliver, which then takes ours. The
// handler replaced goes outside the calling lock, in case its captures log.
void Change(mongoc_log_func_t func, DriverLogHandler handler) {
  Route& route = TheRoute();
  std::lock_guard<std::mutex> change(route.changing);
  DriverLogHandler old;
  if (handler) {
    {
      std::lock_guard<std::mutex> lock(route.calling);
      old = std::exchange(route.handler, std::move(handler));
    }
    mongoc_log_set_handler(func, nullptr);
    return;
  }
  mongoc_log_set_handler(func, nullptr);
  // Waits for a line still in the old handler.
  std::lock_guard<std::mutex> lock(route.calling);
  old = std::exchange(route.handler, nullptr);
}

}  // namespace

std::string String(DriverLogLevel level) {
  switch (level) {
    case DriverLogLevel::kError: return "Error";
    case DriverLogLevel::kCritical: return "Critical";
    case DriverLogLevel::kWarning: return "Warning";
    case DriverLogLevel::kMessage: return "Message";
    case DriverLogLevel::kInfo: return "Info";
    case DriverLogLevel::kDebug: return "Debug";
    case DriverLogLevel::kTrace: return "Trace";
  }
  return "Error";
}

void SetDriverLog(DriverLogHandler handler) {
  if (!handler) {
    SilenceDriverLog();
    return;
  }
  Change(Deliver, std::move(handler));
}

void SilenceDriverLog() { Change(nullptr, nullptr); }

void RestoreDriverLog() { Change(mongoc_log_default_handler, nullptr); }

}  // namespace vendrel::mongo
