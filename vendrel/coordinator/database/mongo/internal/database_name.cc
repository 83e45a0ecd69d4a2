// Database names. See database_name.h.
#include "vendrel/coordinator/database/mongo/internal/database_name.h"

namespace vendrel::mongo {

namespace {

// The longest name a server takes, in bytes.
constexpr size_t kMaxBytes = 63;

// A server refuses these, some servers only at the first write; others
// store into a name that no other client can reach.
constexpr std::string_view kRefused("/\\.\" $\0", 7);

}  // namespace

Error CheckDatabaseName(std::string_view name) {
  if (name.size() > kMaxBytes) {
    return Error::InvalidSettings("invalid MongoDB database name: longer than 63 bytes");
  }
  if (name.find_first_of(kRefused) != std::string_view::npos) {
    return Error::InvalidSettings(
        "invalid MongoDB database name: it may hold no slash, backslash, dot, double quote, "
        "dollar sign, blank or NUL");
  }
  return Error();
}

}  // namespace vendrel::mongo
