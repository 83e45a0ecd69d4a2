#include "coordinator/database/mongo/connection.h"

#include <mongoc/mongoc.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <charconv>
#include <mutex>

#include "coordinator/database/mongo/app_context.h"
#include "coordinator/database/mongo/pool.h"

namespace vendrel::mongo {

namespace {

constexpr uint16_t kDefaultPort = 27017;

void InitDriver() {
  static std::once_flag once;
  std::call_once(once, [] {
    mongoc_init();
    // The driver's own log lines would mix with ours on standard error.
    mongoc_log_set_handler(nullptr, nullptr);
  });
}

// A host name, an IPv4 address or a bracketed IPv6 address. Anything else
// could carry URI syntax ("@", "/", "?", ",") into the connection string.
bool ValidHost(std::string_view h) {
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') {
    std::string_view inner = h.substr(1, h.size() - 2);
    if (inner.empty()) return false;
    for (char c : inner) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') {
        return false;
      }
    }
    return true;
  }
  if (h.empty()) return false;
  for (char c : h) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' &&
        c != '_') {
      return false;
    }
  }
  return true;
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
    return {seed, Error::New("invalid port in MongoDB host")};
  }
  seed.port = static_cast<uint16_t>(value);
  if (!ValidHost(seed.host)) return {seed, Error::New("invalid MongoDB host name")};
  return {seed, Error()};
}

Result<std::unique_ptr<mongoc_uri_t, UriDeleter>> BuildURI(
    const Seed& seed, const std::string& database, const std::string& user,
    const std::string& password) {
  // The driver takes C strings: a NUL would cut the text short, and the
  // data would go to another database, or a shorter password would pass.
  if (database.find('\0') != std::string::npos) {
    return {nullptr, Error::New("invalid MongoDB database name")};
  }
  if (!user.empty() && (user.find('\0') != std::string::npos ||
                        password.find('\0') != std::string::npos)) {
    return {nullptr, Error::New("invalid MongoDB credentials")};
  }
  std::unique_ptr<mongoc_uri_t, UriDeleter> uri(
      mongoc_uri_new_for_host_port(seed.host.c_str(), seed.port));
  if (!uri) return {nullptr, Error::New("invalid MongoDB host name")};

  // The seed is a seed, not a direct connection; no time limit to find a
  // server, and no deadline on an established connection.
  mongoc_uri_set_option_as_int32(uri.get(), MONGOC_URI_SERVERSELECTIONTIMEOUTMS,
                                 INT32_MAX);
  mongoc_uri_set_option_as_int32(uri.get(), MONGOC_URI_SOCKETTIMEOUTMS,
                                 INT32_MAX);

  const std::string db = database.empty() ? "test" : database;
  if (!mongoc_uri_set_database(uri.get(), db.c_str())) {
    return {nullptr, Error::New("invalid MongoDB database name")};
  }
  if (!user.empty()) {
    if (!mongoc_uri_set_username(uri.get(), user.c_str()) ||
        !mongoc_uri_set_password(uri.get(), password.c_str())) {
      return {nullptr, Error::New("invalid MongoDB credentials")};
    }
    const std::string source = database.empty() ? "admin" : database;
    if (!mongoc_uri_set_auth_source(uri.get(), source.c_str())) {
      return {nullptr, Error::New("invalid MongoDB database name")};
    }
  }
  return {std::move(uri), Error()};
}

}  // namespace

std::string WithDefaultPort(std::string_view host) {
  size_t last = host.find_last_of(":]");
  std::string out(host);
  if (last == std::string_view::npos || host[last] == ']') out += ":27017";
  return out;
}

Error Ping(mongoc_client_t* client) {
  bson_t cmd = BSON_INITIALIZER;
  BSON_APPEND_INT32(&cmd, "ping", 1);
  bson_t reply;
  bson_error_t error;
  bool ok = mongoc_client_command_simple(client, "admin", &cmd, nullptr,
                                         &reply, &error);
  bson_destroy(&cmd);
  bson_destroy(&reply);
  return ok ? Error() : Error::New(error.message);
}

Result<std::shared_ptr<model::AppContextFactory>> InitConnection(
    const std::string& host, const std::string& database,
    const std::string& user, const std::string& password) {
  InitDriver();
  auto [seed, err] = ParseSeed(WithDefaultPort(host));
  if (err) return {nullptr, err};
  auto [uri, uri_err] = BuildURI(seed, database, user, password);
  if (uri_err) return {nullptr, uri_err};

  bson_error_t error;
  mongoc_client_pool_t* raw = mongoc_client_pool_new_with_error(uri.get(), &error);
  if (!raw) return {nullptr, Error::New(error.message)};
  auto pool = std::make_shared<Pool>(raw);
  mongoc_client_pool_set_error_api(pool->get(), MONGOC_ERROR_API_VERSION_2);
  // A context takes a client at its first operation and keeps it until its
  // Close, so the clients in use are the open contexts that have worked. At
  // the driver's default limit of 100 the next take would wait for a Close,
  // which on one thread never comes. So the pool is given no practical
  // limit: every take is immediate, at the cost of one socket per open,
  // working context (the process's open-file limit is then the real bound,
  // and running into it is a connection error, not a hang). Taking at the
  // first operation rather than in Get keeps an open, idle context from
  // holding a socket. Clients given back stay open in the pool for the next
  // context until the factory closes.
  mongoc_client_pool_max_size(pool->get(), UINT32_MAX);

  {
    PooledClient client(pool);
    if (Error ping = Ping(client.get())) return {nullptr, ping};
  }
  return {std::make_shared<AppContextFactory>(std::move(pool), database),
          Error()};
}

}  // namespace vendrel::mongo
