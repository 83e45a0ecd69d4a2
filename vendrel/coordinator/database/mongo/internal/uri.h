// Turns the four MongoDB settings into a Target: the driver's URI (a plain
// host[:port] or a full connection string, with the credentials set through
// the driver) and what else the connection needs to know about them,
// decided here once.
#pragma once

#include <mongoc/mongoc.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vendrel/coordinator/database/mongo/internal/handles.h"
#include "vendrel/shared/utils/error.h"

namespace vendrel::mongo {

// The host text with the default port, 27017, appended unless it already
// names a port: a port is named when the last ":" or "]" in the text is a ":".
std::string WithDefaultPort(std::string_view host);

// Whether the host setting is a full connection string.
bool IsConnectionString(std::string_view host);

// Whether text holds one of the non-empty secrets.
bool HoldsSecret(std::string_view text, const std::vector<std::string>& secrets);

// What was decided about the settings, once, for every step that follows:
// the wait, the pool, the ping and the texts of their errors.
struct Target {
  // How the host setting was written.
  enum class Form {
    kPlainHost,         // host[:port]
    kConnectionString,  // "mongodb://..." or "mongodb+srv://..."
  };
  Form form = Form::kPlainHost;
  UriPtr uri;
  // The database for the records: the setting's, else the connection
  // string's, else the driver's "test".
  std::string database;
  // The servers to name in messages: hosts and ports, or the SRV name.
  // Never a user, a password or an option.
  std::string hosts;
  // What a driver should warn about in a connection string: one text per
  // unknown, repeated or empty option and per old name given beside its
  // replacement. Each names the option as written, never its value.
  std::vector<std::string> warnings;
  // The passwords that no text may repeat: the setting's, and the one the
  // URI holds (the connection string's when the settings name no user).
  std::vector<std::string> secrets;

  // Whether text repeats one of the secrets.
  bool Reveals(std::string_view text) const { return HoldsSecret(text, secrets); }
};

// Builds the URI from the settings. A plain host must be one host name or
// address with an optional port. A connection string is refused when its
// user information can be read more than one way (an unescaped "/", "?",
// "@", backslash or second ":" before the last "@" ahead of the options), and
// when a backslash stands among its hosts or database; otherwise
// the driver parses it, and its hosts may be names (internationalised ones
// too), IPv4 and IPv6 addresses and Unix socket paths. A non-empty user
// replaces the credentials of a connection string before the driver judges
// its auth options; a non-empty database replaces its database. The options of ApplyDefaultOptions are
// set unless the string sets them. Error texts are fixed and never repeat
// any part of the settings.
// The database, the setting's or else the string's, must pass
// CheckDatabaseName (database_name.h).
Result<Target> BuildURI(const std::string& host, const std::string& database,
                        const std::string& user, const std::string& password);

// The loader's own option values, each set only when the URI has none:
// no time limit to find a server, to open a connection or on an established
// one, and the address is a seed rather than a direct connection.
void ApplyDefaultOptions(mongoc_uri_t* uri);

}  // namespace vendrel::mongo
