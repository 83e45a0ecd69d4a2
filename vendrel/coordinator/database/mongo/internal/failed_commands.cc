// The command-failed callback behind RanOutOfSocketTimeout. See
// failed_commands.h.
#include "vendrel/coordinator/database/mongo/internal/failed_commands.h"

#include <cstring>

namespace vendrel::mongo {

namespace {

// The driver's poll rounds its wait down to whole milliseconds, so a
// timeout may come this much before the bound.
constexpr int64_t kRoundingUs = 2000;

// The last failed command of this thread. The driver calls back on the
// thread that ran the command, and hands the error to that thread's caller
// right after, so a thread's note is about its own operation.
struct Note {
  bool held = false;
  bool ran_out = false;
  char text[sizeof(bson_error_t{}.message)] = {};
};

thread_local Note last_failure;

// Called by the driver: nothing here may throw or allocate.
void OnCommandFailed(const mongoc_apm_command_failed_t* event) {
  const auto* bound =
      static_cast<const SocketBound*>(mongoc_apm_command_failed_get_context(event));
  bson_error_t error;
  mongoc_apm_command_failed_get_error(event, &error);
  Note& note = last_failure;
  note.held = true;
  note.ran_out =
      bound->us > 0 && mongoc_apm_command_failed_get_duration(event) >= bound->us - kRoundingUs;
  bson_strncpy(note.text, error.message, sizeof note.text);
}

}  // namespace

SocketBound SocketBoundOf(const mongoc_uri_t* uri) {
  const int32_t ms =
      mongoc_uri_get_option_as_int32(uri, MONGOC_URI_SOCKETTIMEOUTMS, MONGOC_DEFAULT_SOCKETTIMEOUTMS);
  return SocketBound{ms > 0 ? int64_t{ms} * 1000 : 0};
}

void WatchFailedCommands(mongoc_client_pool_t* pool, const SocketBound* bound) {
  mongoc_apm_callbacks_t* callbacks = mongoc_apm_callbacks_new();
  mongoc_apm_set_command_failed_cb(callbacks, OnCommandFailed);
  // The pool copies the callbacks; the context is kept as given.
  mongoc_client_pool_set_apm_callbacks(pool, callbacks, const_cast<SocketBound*>(bound));
  mongoc_apm_callbacks_destroy(callbacks);
}

bool RanOutOfSocketTimeout(const bson_error_t& error) {
  Note& note = last_failure;
  const bool ran_out = note.held && note.ran_out && std::strcmp(note.text, error.message) == 0;
  note.held = false;
  return ran_out;
}

}  // namespace vendrel::mongo
