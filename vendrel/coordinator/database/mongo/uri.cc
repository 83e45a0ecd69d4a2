// Builds the driver's URI from the MongoDB settings; see uri.h.
#include "vendrel/coordinator/database/mongo/uri.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <charconv>
#include <climits>

#include "vendrel/coordinator/database/mongo/driver.h"

namespace vendrel::mongo {

namespace {

constexpr uint16_t kDefaultPort = 27017;

bool AllOf(std::string_view s, bool (*ok)(unsigned char)) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!ok(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool NameChar(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_';
}
bool IPv6Char(unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; }
bool PathChar(unsigned char c) { return NameChar(c) || c == '/'; }

// A host name, an IPv4 address or a bracketed IPv6 address. Anything else
// could carry URI syntax ("@", "/", "?", ",") into the connection string.
// Brackets must hold a real IPv6 address: the driver drops them from
// anything else and would connect to the name inside.
bool ValidHost(std::string_view h) {
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') {
    const std::string inner(h.substr(1, h.size() - 2));
    in6_addr addr;
    return AllOf(inner, IPv6Char) && inet_pton(AF_INET6, inner.c_str(), &addr) == 1;
  }
  return AllOf(h, NameChar);
}

// A host the driver read from a connection string. A password with an
// unescaped "@" ends up in the host part, so only plain names pass.
bool ValidParsedHost(const mongoc_host_list_t& h) {
  switch (h.family) {
    case AF_INET6:
      return AllOf(h.host, IPv6Char);
    case AF_UNIX:
      return h.host[0] == '/' && AllOf(h.host, PathChar);
    default:
      return ValidHost(h.host);
  }
}

struct Seed {
  std::string host;  // brackets kept for IPv6
  uint16_t port = kDefaultPort;
};

Result<Seed> ParseSeed(const std::string& text) {
  Seed seed;
  size_t colon = text.rfind(':');
  seed.host = text.substr(0, colon);
  std::string_view port = std::string_view(text).substr(colon + 1);
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (ec != std::errc() || end != port.data() + port.size() || value == 0 ||
      value > 65535) {
    return {seed, Error::InvalidSettings("invalid port in MongoDB host")};
  }
  seed.port = static_cast<uint16_t>(value);
  if (!ValidHost(seed.host)) return {seed, Error::InvalidSettings("invalid MongoDB host name")};
  return {seed, Error()};
}

bool HasNul(const std::string& s) { return s.find('\0') != std::string::npos; }

// The driver takes C strings: a NUL would cut the text short, and the data
// would go to another database, or a shorter password would pass.
Error CheckNuls(const std::string& database, const std::string& user,
                const std::string& password) {
  if (HasNul(database)) return Error::InvalidSettings("invalid MongoDB database name");
  if (!user.empty() && (HasNul(user) || HasNul(password))) {
    return Error::InvalidSettings("invalid MongoDB credentials");
  }
  return Error();
}

// The credentials go through the driver's setters, never into the text.
Error SetCredentials(mongoc_uri_t* uri, const std::string& user,
                     const std::string& password) {
  if (!mongoc_uri_set_username(uri, user.c_str()) ||
      !mongoc_uri_set_password(uri, password.c_str())) {
    return Error::InvalidSettings("invalid MongoDB credentials");
  }
  return Error();
}

void SetInt32UnlessGiven(mongoc_uri_t* uri, const char* option, int32_t value) {
  if (!mongoc_uri_has_option(uri, option)) {
    mongoc_uri_set_option_as_int32(uri, option, value);
  }
}

Result<Target> FromHost(const std::string& host, const std::string& database,
                        const std::string& user, const std::string& password) {
  auto [seed, err] = ParseSeed(WithDefaultPort(host));
  if (err) return {Target{}, err};
  if (Error nul = CheckNuls(database, user, password)) return {Target{}, nul};
  UriPtr uri(mongoc_uri_new_for_host_port(seed.host.c_str(), seed.port));
  if (!uri) return {Target{}, Error::InvalidSettings("invalid MongoDB host name")};

  const std::string db = database.empty() ? kDefaultDatabase : database;
  if (!mongoc_uri_set_database(uri.get(), db.c_str())) {
    return {Target{}, Error::InvalidSettings("invalid MongoDB database name")};
  }
  if (!user.empty()) {
    if (Error cred = SetCredentials(uri.get(), user, password)) return {Target{}, cred};
    const std::string source = database.empty() ? "admin" : database;
    if (!mongoc_uri_set_auth_source(uri.get(), source.c_str())) {
      return {Target{}, Error::InvalidSettings("invalid MongoDB database name")};
    }
  }
  ApplyDefaultOptions(uri.get());
  Target target{std::move(uri), database, seed.host + ":" + std::to_string(seed.port)};
  return {std::move(target), Error()};
}

Result<Target> FromConnectionString(const std::string& text, const std::string& database,
                                    const std::string& user, const std::string& password) {
  // The driver's own words about a string it refuses quote the string,
  // which may hold a password; they are not passed on.
  bson_error_t ignored;
  UriPtr uri(mongoc_uri_new_with_error(text.c_str(), &ignored));
  if (!uri) return {Target{}, Error::InvalidSettings("invalid MongoDB connection string")};

  std::string hosts;
  if (const char* srv = mongoc_uri_get_srv_hostname(uri.get())) {
    if (!ValidHost(srv)) {
      return {Target{}, Error::InvalidSettings("invalid host in MongoDB connection string")};
    }
    hosts = srv;
  } else {
    const mongoc_host_list_t* h = mongoc_uri_get_hosts(uri.get());
    if (!h) return {Target{}, Error::InvalidSettings("invalid host in MongoDB connection string")};
    for (; h; h = h->next) {
      if (!ValidParsedHost(*h)) {
        return {Target{}, Error::InvalidSettings("invalid host in MongoDB connection string")};
      }
      hosts += (hosts.empty() ? "" : ",") + std::string(h->host_and_port);
    }
  }
  if (Error nul = CheckNuls(database, user, password)) return {Target{}, nul};

  std::string db = database;
  if (!database.empty()) {
    if (!mongoc_uri_set_database(uri.get(), database.c_str())) {
      return {Target{}, Error::InvalidSettings("invalid MongoDB database name")};
    }
  } else if (const char* named = mongoc_uri_get_database(uri.get())) {
    db = named;
  }
  if (!user.empty()) {
    if (Error cred = SetCredentials(uri.get(), user, password)) return {Target{}, cred};
  }
  ApplyDefaultOptions(uri.get());
  Target target{std::move(uri), db, hosts};
  return {std::move(target), Error()};
}

}  // namespace

std::string WithDefaultPort(std::string_view host) {
  size_t last = host.find_last_of(":]");
  std::string out(host);
  if (last == std::string_view::npos || host[last] == ']') out += ":27017";
  return out;
}

bool IsConnectionString(std::string_view host) {
  return host.starts_with("mongodb://") || host.starts_with("mongodb+srv://");
}

void ApplyDefaultOptions(mongoc_uri_t* uri) {
  SetInt32UnlessGiven(uri, MONGOC_URI_SERVERSELECTIONTIMEOUTMS, INT32_MAX);
  SetInt32UnlessGiven(uri, MONGOC_URI_SOCKETTIMEOUTMS, INT32_MAX);
  // Nor on opening a connection: the driver's 10 s also bound the reply to
  // the handshake on its monitoring links, so a link slower than ~25 bytes
  // per second never connected. A refused connection still fails at once
  // and is retried as before.
  SetInt32UnlessGiven(uri, MONGOC_URI_CONNECTTIMEOUTMS, INT32_MAX);
  // Without this the driver talks to a lone seed directly, even when it is
  // a secondary. Reads and writes keep the driver's defaults: the primary,
  // acknowledged.
  if (!mongoc_uri_has_option(uri, MONGOC_URI_DIRECTCONNECTION)) {
    mongoc_uri_set_option_as_bool(uri, MONGOC_URI_DIRECTCONNECTION, false);
  }
}

Result<Target> BuildURI(const std::string& host, const std::string& database,
                        const std::string& user, const std::string& password) {
  if (IsConnectionString(host)) {
    if (HasNul(host)) {
      return {Target{}, Error::InvalidSettings("invalid MongoDB connection string")};
    }
    return FromConnectionString(host, database, user, password);
  }
  return FromHost(host, database, user, password);
}

}  // namespace vendrel::mongo
