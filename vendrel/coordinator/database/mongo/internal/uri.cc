// Builds the driver's URI from the MongoDB settings; see uri.h.
#include "vendrel/coordinator/database/mongo/internal/uri.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <charconv>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "vendrel/coordinator/database/mongo/internal/database_name.h"
#include "vendrel/coordinator/database/mongo/internal/driver.h"
#include "vendrel/coordinator/database/mongo/internal/option_warnings.h"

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

bool ValidUtf8(std::string_view s) {
  return bson_utf8_validate(s.data(), s.size(), false);
}

// A name as a connection string may write it: ASCII letters, digits, "-",
// "." and "_", and internationalised names in UTF-8 (the resolver gets them
// as written). No blank, no control character, no URI syntax.
bool ValidStringHostName(std::string_view h) {
  auto ok = [](unsigned char c) { return NameChar(c) || c >= 0x80; };
  return AllOf(h, +ok) && ValidUtf8(h);
}

// A socket path, relative or absolute, may hold blanks and anything
// printable; a control character could forge a log line.
bool ValidSocketPath(std::string_view h) {
  auto ok = [](unsigned char c) { return c >= 0x20 && c != 0x7f; };
  return AllOf(h, +ok) && ValidUtf8(h);
}

// A host the driver read from a connection string.
bool ValidParsedHost(const mongoc_host_list_t& h) {
  switch (h.family) {
    case AF_INET6:
      return AllOf(h.host, IPv6Char);
    case AF_UNIX:
      return ValidSocketPath(h.host);
    default:
      return ValidStringHostName(h.host);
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

// The database for the records: the setting's, else the one the string
// names, else the driver's.
std::string RecordsDatabase(const std::string& setting, const char* named) {
  if (!setting.empty()) return setting;
  return named != nullptr && *named != '\0' ? named : kDefaultDatabase;
}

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

  const std::string db = RecordsDatabase(database, nullptr);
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
  Target target;
  target.uri = std::move(uri);
  target.database = db;
  target.hosts = seed.host + ":" + std::to_string(seed.port);
  return {std::move(target), Error()};
}

constexpr char kAmbiguousUserInfo[] =
    "ambiguous user information in MongoDB connection string: write \"/\", \":\" and \"@\" "
    "in the user and password as %2F, %3A and %40";

// The string as written, split where the user information ends: at the last
// "@" before the options, which start at the first "?" after a "/". The
// driver splits at the first "/" instead, so an unescaped "/" in a password
// would make a host of the user and a database of the rest.
struct RawString {
  std::string_view scheme;    // "mongodb://" or "mongodb+srv://"
  bool has_userinfo = false;
  std::string_view userinfo;  // before the "@"
  std::string_view hosts_and_database;  // after it, up to the options
  bool has_options = false;
  std::string_view options;   // after the "?"
};

RawString SplitRaw(std::string_view text) {
  RawString raw;
  raw.scheme = text.substr(0, text.find("://") + 3);
  std::string_view after = text.substr(raw.scheme.size());
  const size_t slash = after.find('/');
  const size_t options = slash == std::string_view::npos ? slash : after.find('?', slash);
  if (options != std::string_view::npos) {
    raw.has_options = true;
    raw.options = after.substr(options + 1);
    after = after.substr(0, options);
  }
  const size_t at = after.rfind('@');
  if (at != std::string_view::npos) {
    raw.has_userinfo = true;
    raw.userinfo = after.substr(0, at);
  }
  raw.hosts_and_database = at == std::string_view::npos ? after : after.substr(at + 1);
  return raw;
}

bool HexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)); }

bool Port(std::string_view s) {
  return !s.empty() && s.size() <= 5 && s.find_first_not_of("0123456789") == std::string_view::npos;
}

int HexValue(char c) {
  return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

std::string Unescaped(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) && HexDigit(s[i + 2])) {
      out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Each host names its port in digits, or none. The driver unescapes a
// host, reads a name up to its first ":" and a port from the digits that
// start the rest, so "a:4x:1" (or "a%3A4x") would dial port 4 of "a"; and
// it drops the port after a socket path.
bool PlainPorts(std::string_view hosts) {
  for (;;) {
    const size_t comma = hosts.find(',');
    const std::string one = Unescaped(hosts.substr(0, comma));
    size_t colon = one.find(':');
    if (one.starts_with('[')) {
      const size_t close = one.find(']');
      colon = close == std::string::npos || close + 1 == one.size() ? std::string::npos
                                                                     : close + 1;
      if (colon != std::string::npos && one[colon] != ':') return false;
    }
    if (colon != std::string::npos) {
      if (one.find('/') < colon || !Port(std::string_view(one).substr(colon + 1))) return false;
    }
    if (comma == std::string_view::npos) return true;
    hosts.remove_prefix(comma + 1);
  }
}

// User information that reads only one way: "user" or "user:password",
// with every reserved character escaped and every escape whole.
bool PlainUserInfo(std::string_view ui) {
  int colons = 0;
  for (size_t i = 0; i < ui.size(); i++) {
    switch (ui[i]) {
      case ':':
        if (++colons > 1) return false;
        break;
      // The driver takes a backslash to hide the character after it from
      // its own splits at "@", ":" and "/", and keeps it in the name.
      case '/': case '?': case '#': case '[': case ']': case '@': case '\\':
        return false;
      case '%':
        if (i + 2 >= ui.size() || !HexDigit(ui[i + 1]) || !HexDigit(ui[i + 2])) return false;
        i += 2;
        break;
      default:
        break;
    }
  }
  return true;
}

std::string PercentEscaped(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return out;
}

Result<Target> FromConnectionString(const std::string& text, const std::string& database,
                                    const std::string& user, const std::string& password) {
  // The driver refuses a text that is not UTF-8 as a whole; options left
  // out below must not make it pass.
  if (!ValidUtf8(text)) {
    return {Target{}, Error::InvalidSettings("invalid MongoDB connection string")};
  }
  // Checked on the text as written, before the driver has split it.
  const RawString raw = SplitRaw(text);
  if (raw.has_userinfo && !PlainUserInfo(raw.userinfo)) {
    return {Target{}, Error::InvalidSettings(kAmbiguousUserInfo)};
  }
  // Nor may one move the driver's "/" or "?" among the hosts and the
  // database: no host name, address or database holds a backslash.
  if (raw.hosts_and_database.find('\\') != std::string_view::npos) {
    return {Target{}, Error::InvalidSettings("invalid MongoDB connection string")};
  }
  if (Error nul = CheckNuls(database, user, password)) return {Target{}, nul};
  if (!user.empty() && (!ValidUtf8(user) || !ValidUtf8(password))) {
    return {Target{}, Error::InvalidSettings("invalid MongoDB credentials")};
  }

  // The settings' user and password go into the text, so that the driver
  // judges the auth options (a mechanism needs a user) with them in place.
  // An empty password is left out: MONGODB-X509 refuses any.
  std::string parsed(raw.scheme);
  if (!user.empty()) {
    parsed += PercentEscaped(user) + (password.empty() ? "" : ":" + PercentEscaped(password)) + "@";
  } else if (raw.has_userinfo) {
    parsed += std::string(raw.userinfo) + "@";
  }
  parsed += raw.hosts_and_database;
  // Options the driver does not know are warned about below and left out.
  if (raw.has_options) parsed += "?" + WithoutUnknownOptions(raw.options);
  // The driver's own words about a string it refuses quote the string,
  // which may hold a password; they are not passed on.
  bson_error_t ignored;
  UriPtr uri(mongoc_uri_new_with_error(parsed.c_str(), &ignored));
  if (!uri) return {Target{}, Error::InvalidSettings("invalid MongoDB connection string")};
  // Where the driver saw user information the text does not plainly hold
  // (an unescaped "?" in a password), the two readings differ.
  const bool has_user = mongoc_uri_get_username(uri.get()) != nullptr;
  if (has_user != (raw.has_userinfo || !user.empty())) {
    return {Target{}, Error::InvalidSettings(kAmbiguousUserInfo)};
  }
  if (!user.empty()) {
    const char* got_user = mongoc_uri_get_username(uri.get());
    const char* got_password = mongoc_uri_get_password(uri.get());
    if (user != got_user || password != (got_password ? got_password : "")) {
      return {Target{}, Error::InvalidSettings("invalid MongoDB credentials")};
    }
    // The other mechanisms take an empty password as given, as a plain
    // host does.
    const char* mechanism = mongoc_uri_get_auth_mechanism(uri.get());
    if (!got_password && !(mechanism && std::string_view(mechanism) == "MONGODB-X509")) {
      if (Error cred = SetCredentials(uri.get(), user, password)) return {Target{}, cred};
    }
  }

  std::string hosts;
  if (const char* srv = mongoc_uri_get_srv_hostname(uri.get())) {
    if (!ValidStringHostName(srv)) {
      return {Target{}, Error::InvalidSettings("invalid host in MongoDB connection string")};
    }
    hosts = srv;
  } else {
    const mongoc_host_list_t* h = mongoc_uri_get_hosts(uri.get());
    if (!h || !PlainPorts(raw.hosts_and_database.substr(0, raw.hosts_and_database.find('/')))) {
      return {Target{}, Error::InvalidSettings("invalid host in MongoDB connection string")};
    }
    for (; h; h = h->next) {
      if (!ValidParsedHost(*h)) {
        return {Target{}, Error::InvalidSettings("invalid host in MongoDB connection string")};
      }
      hosts += (hosts.empty() ? "" : ",") + std::string(h->host_and_port);
    }
  }

  if (!database.empty() && !mongoc_uri_set_database(uri.get(), database.c_str())) {
    return {Target{}, Error::InvalidSettings("invalid MongoDB database name")};
  }
  Target target;
  target.database = RecordsDatabase(database, mongoc_uri_get_database(uri.get()));
  ApplyDefaultOptions(uri.get());
  if (raw.has_options) target.warnings = OptionWarnings(raw.options);
  target.uri = std::move(uri);
  target.hosts = std::move(hosts);
  return {std::move(target), Error()};
}

}  // namespace

std::string WithDefaultPort(std::string_view host) {
  size_t last = host.find_last_of(":]");
  std::string out(host);
  if (last == std::string_view::npos || host[last] == ']') {
    out += ":" + std::to_string(kDefaultPort);
  }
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

bool HoldsSecret(std::string_view text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    if (!secret.empty() && text.find(secret) != std::string_view::npos) return true;
  }
  return false;
}

Result<Target> BuildURI(const std::string& host, const std::string& database,
                        const std::string& user, const std::string& password) {
  const bool connection_string = IsConnectionString(host);
  if (connection_string && HasNul(host)) {
    return {Target{}, Error::InvalidSettings("invalid MongoDB connection string")};
  }
  auto [target, err] = connection_string ? FromConnectionString(host, database, user, password)
                                         : FromHost(host, database, user, password);
  // The setting's database, or else the string's, known only once parsed.
  if (!err) err = CheckDatabaseName(target.database);
  if (err) return {Target{}, err};
  target.form = connection_string ? Target::Form::kConnectionString : Target::Form::kPlainHost;
  target.secrets = {password};
  if (const char* in_uri = mongoc_uri_get_password(target.uri.get())) {
    target.secrets.emplace_back(in_uri);
  }
  return {std::move(target), Error()};
}

}  // namespace vendrel::mongo
