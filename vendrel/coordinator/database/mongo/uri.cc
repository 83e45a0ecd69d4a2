// Builds the driver's URI from the MongoDB settings; see uri.h.
#include "vendrel/coordinator/database/mongo/uri.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <charconv>
#include <climits>
#include <string>
#include <utility>
#include <vector>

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
    return {seed, Error::New("invalid port in MongoDB host")};
  }
  seed.port = static_cast<uint16_t>(value);
  if (!ValidHost(seed.host)) return {seed, Error::New("invalid MongoDB host name")};
  return {seed, Error()};
}

bool HasNul(const std::string& s) { return s.find('\0') != std::string::npos; }

// The driver takes C strings: a NUL would cut the text short, and the data
// would go to another database, or a shorter password would pass.
Error CheckNuls(const std::string& database, const std::string& user,
                const std::string& password) {
  if (HasNul(database)) return Error::New("invalid MongoDB database name");
  if (!user.empty() && (HasNul(user) || HasNul(password))) {
    return Error::New("invalid MongoDB credentials");
  }
  return Error();
}

// The credentials go through the driver's setters, never into the text.
Error SetCredentials(mongoc_uri_t* uri, const std::string& user,
                     const std::string& password) {
  if (!mongoc_uri_set_username(uri, user.c_str()) ||
      !mongoc_uri_set_password(uri, password.c_str())) {
    return Error::New("invalid MongoDB credentials");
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
  if (!uri) return {Target{}, Error::New("invalid MongoDB host name")};

  const std::string db = database.empty() ? kDefaultDatabase : database;
  if (!mongoc_uri_set_database(uri.get(), db.c_str())) {
    return {Target{}, Error::New("invalid MongoDB database name")};
  }
  if (!user.empty()) {
    if (Error cred = SetCredentials(uri.get(), user, password)) return {Target{}, cred};
    const std::string source = database.empty() ? "admin" : database;
    if (!mongoc_uri_set_auth_source(uri.get(), source.c_str())) {
      return {Target{}, Error::New("invalid MongoDB database name")};
    }
  }
  ApplyDefaultOptions(uri.get());
  Target target{std::move(uri), database, seed.host + ":" + std::to_string(seed.port), {}};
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
  std::string_view rest;      // the hosts, database and options
};

RawString SplitRaw(std::string_view text) {
  RawString raw;
  raw.scheme = text.substr(0, text.find("://") + 3);
  std::string_view after = text.substr(raw.scheme.size());
  const size_t slash = after.find('/');
  const size_t options = slash == std::string_view::npos ? slash : after.find('?', slash);
  const size_t at = after.substr(0, options).rfind('@');
  if (at == std::string_view::npos) {
    raw.rest = after;
  } else {
    raw.has_userinfo = true;
    raw.userinfo = after.substr(0, at);
    raw.rest = after.substr(at + 1);
  }
  return raw;
}

bool HexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)); }
int HexValue(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return std::isdigit(u) ? c - '0' : std::tolower(u) - 'a' + 10;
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
      case '/': case '?': case '#': case '[': case ']': case '@':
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

std::string PercentDecoded(std::string_view s) {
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

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Every option libmongoc 1.23 knows, in its lower case.
bool KnownOption(const std::string& key) {
  static const char* const kKnown[] = {
      MONGOC_URI_APPNAME, MONGOC_URI_AUTHMECHANISM, MONGOC_URI_AUTHMECHANISMPROPERTIES,
      MONGOC_URI_AUTHSOURCE, MONGOC_URI_CANONICALIZEHOSTNAME, MONGOC_URI_CONNECTTIMEOUTMS,
      MONGOC_URI_COMPRESSORS, MONGOC_URI_DIRECTCONNECTION, MONGOC_URI_GSSAPISERVICENAME,
      MONGOC_URI_HEARTBEATFREQUENCYMS, MONGOC_URI_JOURNAL, MONGOC_URI_LOADBALANCED,
      MONGOC_URI_LOCALTHRESHOLDMS, MONGOC_URI_MAXIDLETIMEMS, MONGOC_URI_MAXPOOLSIZE,
      MONGOC_URI_MAXSTALENESSSECONDS, MONGOC_URI_MINPOOLSIZE, MONGOC_URI_READCONCERNLEVEL,
      MONGOC_URI_READPREFERENCE, MONGOC_URI_READPREFERENCETAGS, MONGOC_URI_REPLICASET,
      MONGOC_URI_RETRYREADS, MONGOC_URI_RETRYWRITES, MONGOC_URI_SAFE,
      MONGOC_URI_SERVERSELECTIONTIMEOUTMS, MONGOC_URI_SERVERSELECTIONTRYONCE,
      MONGOC_URI_SLAVEOK, MONGOC_URI_SOCKETCHECKINTERVALMS, MONGOC_URI_SOCKETTIMEOUTMS,
      MONGOC_URI_SRVSERVICENAME, MONGOC_URI_SRVMAXHOSTS, MONGOC_URI_TLS,
      MONGOC_URI_TLSCERTIFICATEKEYFILE, MONGOC_URI_TLSCERTIFICATEKEYFILEPASSWORD,
      MONGOC_URI_TLSCAFILE, MONGOC_URI_TLSALLOWINVALIDCERTIFICATES,
      MONGOC_URI_TLSALLOWINVALIDHOSTNAMES, MONGOC_URI_TLSINSECURE,
      MONGOC_URI_TLSDISABLECERTIFICATEREVOCATIONCHECK, MONGOC_URI_TLSDISABLEOCSPENDPOINTCHECK,
      MONGOC_URI_W, MONGOC_URI_WAITQUEUEMULTIPLE, MONGOC_URI_WAITQUEUETIMEOUTMS,
      MONGOC_URI_WTIMEOUTMS, MONGOC_URI_ZLIBCOMPRESSIONLEVEL, MONGOC_URI_SSL,
      MONGOC_URI_SSLCLIENTCERTIFICATEKEYFILE, MONGOC_URI_SSLCLIENTCERTIFICATEKEYPASSWORD,
      MONGOC_URI_SSLCERTIFICATEAUTHORITYFILE, MONGOC_URI_SSLALLOWINVALIDCERTIFICATES,
      MONGOC_URI_SSLALLOWINVALIDHOSTNAMES,
  };
  for (const char* known : kKnown) {
    if (key == known) return true;
  }
  return false;
}

// The old TLS names and the names that replaced them.
const char* Replacement(const std::string& key) {
  static const std::pair<const char*, const char*> kAliases[] = {
      {MONGOC_URI_SSL, "tls"},
      {MONGOC_URI_SSLCLIENTCERTIFICATEKEYFILE, "tlsCertificateKeyFile"},
      {MONGOC_URI_SSLCLIENTCERTIFICATEKEYPASSWORD, "tlsCertificateKeyFilePassword"},
      {MONGOC_URI_SSLCERTIFICATEAUTHORITYFILE, "tlsCAFile"},
      {MONGOC_URI_SSLALLOWINVALIDCERTIFICATES, "tlsAllowInvalidCertificates"},
      {MONGOC_URI_SSLALLOWINVALIDHOSTNAMES, "tlsAllowInvalidHostnames"},
  };
  for (const auto& [alias, replacement] : kAliases) {
    if (key == alias) return replacement;
  }
  return nullptr;
}

// What the driver would only mention in its own log, which is silenced:
// unknown, repeated and empty options, and an old name beside its
// replacement. One text per option and kind, naming the option as written
// and never its value.
std::vector<std::string> OptionWarnings(std::string_view rest) {
  std::vector<std::string> warnings;
  size_t q = rest.find('?');
  if (q == std::string_view::npos) return warnings;
  std::string_view options = rest.substr(q + 1);

  struct Option {
    std::string name, key;
    bool empty;
  };
  std::vector<Option> given;
  while (!options.empty()) {
    size_t amp = options.find('&');
    std::string_view pair = options.substr(0, amp);
    options = amp == std::string_view::npos ? std::string_view() : options.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string name = PercentDecoded(pair.substr(0, eq));
    given.push_back({name, Lower(name), eq == std::string_view::npos || eq + 1 == pair.size()});
  }

  auto warn = [&warnings](std::string text) {
    for (const std::string& w : warnings) {
      if (w == text) return;
    }
    warnings.push_back(std::move(text));
  };
  const std::string prefix = "MongoDB connection string: option ";
  for (size_t i = 0; i < given.size(); i++) {
    const Option& o = given[i];
    if (!KnownOption(o.key)) {
      warn("MongoDB connection string: unknown option " + o.name + " is ignored");
      continue;
    }
    // Tags repeat by design, each a fallback of the one before, and an
    // empty set means any member.
    const bool tags = o.key == MONGOC_URI_READPREFERENCETAGS;
    if (o.empty && !tags) warn(prefix + o.name + " has an empty value");
    if (!tags) {
      for (size_t j = 0; j < i; j++) {
        if (given[j].key == o.key) {
          warn(prefix + o.name + " is given more than once; the last value counts");
          break;
        }
      }
    }
    if (const char* replacement = Replacement(o.key)) {
      const std::string lower = Lower(replacement);
      for (const Option& other : given) {
        if (other.key == lower) {
          warn(prefix + o.name + " is an old name of " + replacement + ", which is given too");
          break;
        }
      }
    }
  }
  return warnings;
}

Result<Target> FromConnectionString(const std::string& text, const std::string& database,
                                    const std::string& user, const std::string& password) {
  // Checked on the text as written, before the driver has split it.
  const RawString raw = SplitRaw(text);
  if (raw.has_userinfo && !PlainUserInfo(raw.userinfo)) {
    return {Target{}, Error::New(kAmbiguousUserInfo)};
  }
  if (Error nul = CheckNuls(database, user, password)) return {Target{}, nul};
  if (!user.empty() && (!ValidUtf8(user) || !ValidUtf8(password))) {
    return {Target{}, Error::New("invalid MongoDB credentials")};
  }

  // The settings' user and password go into the text, so that the driver
  // judges the auth options (a mechanism needs a user) with them in place.
  // An empty password is left out: MONGODB-X509 refuses any.
  std::string parsed = text;
  if (!user.empty()) {
    parsed = std::string(raw.scheme) + PercentEscaped(user) +
             (password.empty() ? "" : ":" + PercentEscaped(password)) + "@" +
             std::string(raw.rest);
  }
  // The driver's own words about a string it refuses quote the string,
  // which may hold a password; they are not passed on.
  bson_error_t ignored;
  UriPtr uri(mongoc_uri_new_with_error(parsed.c_str(), &ignored));
  if (!uri) return {Target{}, Error::New("invalid MongoDB connection string")};
  // Where the driver saw user information the text does not plainly hold
  // (an unescaped "?" in a password), the two readings differ.
  const bool has_user = mongoc_uri_get_username(uri.get()) != nullptr;
  if (has_user != (raw.has_userinfo || !user.empty())) {
    return {Target{}, Error::New(kAmbiguousUserInfo)};
  }
  if (!user.empty()) {
    const char* got_user = mongoc_uri_get_username(uri.get());
    const char* got_password = mongoc_uri_get_password(uri.get());
    if (user != got_user || password != (got_password ? got_password : "")) {
      return {Target{}, Error::New("invalid MongoDB credentials")};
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
      return {Target{}, Error::New("invalid host in MongoDB connection string")};
    }
    hosts = srv;
  } else {
    const mongoc_host_list_t* h = mongoc_uri_get_hosts(uri.get());
    if (!h) return {Target{}, Error::New("invalid host in MongoDB connection string")};
    for (; h; h = h->next) {
      if (!ValidParsedHost(*h)) {
        return {Target{}, Error::New("invalid host in MongoDB connection string")};
      }
      hosts += (hosts.empty() ? "" : ",") + std::string(h->host_and_port);
    }
  }

  std::string db = database;
  if (!database.empty()) {
    if (!mongoc_uri_set_database(uri.get(), database.c_str())) {
      return {Target{}, Error::New("invalid MongoDB database name")};
    }
  } else if (const char* named = mongoc_uri_get_database(uri.get())) {
    db = named;
  }
  ApplyDefaultOptions(uri.get());
  Target target{std::move(uri), db, hosts, OptionWarnings(raw.rest)};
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

Result<Target> BuildURI(const std::string& host, const std::string& database,
                        const std::string& user, const std::string& password) {
  if (IsConnectionString(host)) {
    if (HasNul(host)) return {Target{}, Error::New("invalid MongoDB connection string")};
    return FromConnectionString(host, database, user, password);
  }
  return FromHost(host, database, user, password);
}

}  // namespace vendrel::mongo
