// BuildURI from any connection settings: the input is the host, the
// database and the user, one per line, then the password (the rest).
// Checks that errors are only our fixed texts, so no setting (and no
// password) is ever repeated; that a plain host gives exactly one host and
// no option beyond the loader's own; that credentials go in as given; that
// the hosts named in messages hold no user information; and that the
// driver reads the user, password, hosts and options of an accepted string
// as one plain reading of it does.
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vendrel/coordinator/database/mongo/internal/driver.h"
#include "vendrel/coordinator/database/mongo/internal/option_warnings.h"
#include "vendrel/coordinator/database/mongo/internal/uri.h"
#include "fuzz/check.h"
#include "fuzz/pieces.h"

using vendrel::fuzz::Check;
using vendrel::mongo::ApplyDefaultOptions;
using vendrel::mongo::BuildURI;
using vendrel::mongo::IsConnectionString;
using vendrel::mongo::kDefaultDatabase;
using vendrel::mongo::UriPtr;
using vendrel::mongo::WithDefaultPort;

namespace {

const std::set<std::string> kErrors = {
    "invalid port in MongoDB host",
    "invalid MongoDB host name",
    "invalid MongoDB database name",
    "invalid MongoDB database name: longer than 63 bytes",
    "invalid MongoDB database name: it may hold no slash, backslash, dot, double quote, dollar "
    "sign, blank or NUL",
    "invalid MongoDB credentials",
    "invalid MongoDB connection string",
    "invalid host in MongoDB connection string",
    "ambiguous user information in MongoDB connection string: write \"/\", \":\" and \"@\" "
    "in the user and password as %2F, %3A and %40",
};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The option keys of a URI, lower case as the driver keeps them.
std::set<std::string> OptionKeys(const mongoc_uri_t* uri) {
  std::set<std::string> keys;
  bson_iter_t it;
  const bson_t* options = mongoc_uri_get_options(uri);
  if (options && bson_iter_init(&it, options)) {
    while (bson_iter_next(&it)) keys.insert(Lower(bson_iter_key(&it)));
  }
  return keys;
}

// The options a plain host may carry: the loader's own and nothing else.
const std::set<std::string>& LoaderOptions() {
  static const std::set<std::string> keys = [] {
    UriPtr uri(mongoc_uri_new("mongodb://localhost"));
    ApplyDefaultOptions(uri.get());
    return OptionKeys(uri.get());
  }();
  return keys;
}

bool Same(const char* got, const std::string& want) { return got && want == got; }

// Socket paths may hold blanks and names may be UTF-8; nothing may break
// the line a message stands on.
bool HostsTextIsPrintable(std::string_view hosts) {
  for (char c : hosts) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
  }
  return !hosts.empty();
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Decoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Whether some three characters of secret appear in shown but nowhere in
// allowed (as written or unescaped), letter case aside.
bool LeaksFragment(const std::string& secret, const std::string& shown,
                   std::string_view allowed) {
  const std::string s = Lower(secret), in = Lower(shown);
  const std::string ok_raw = Lower(allowed), ok_decoded = Lower(Decoded(allowed));
  for (size_t i = 0; i + 3 <= s.size(); i++) {
    const std::string w = s.substr(i, 3);
    if (in.find(w) != std::string::npos && ok_raw.find(w) == std::string::npos &&
        ok_decoded.find(w) == std::string::npos) {
      return true;
    }
  }
  return false;
}

// A connection string's password as written, and the text after it: the
// password runs from the first ":" after the scheme to the last "@" before
// the options; when the settings name a user, that is the password.
void CheckNoPasswordFragment(const std::string& host, const std::string& user,
                             const std::string& password, const std::string& database,
                             const vendrel::mongo::Target& target) {
  std::string_view rest(host);
  rest.remove_prefix(rest.find("://") + 3);
  const size_t at = rest.substr(0, rest.find('?')).rfind('@');
  std::vector<std::string> secrets;
  if (!user.empty()) secrets.push_back(password);
  if (at != std::string_view::npos) {
    std::string_view userinfo = rest.substr(0, at);
    if (size_t colon = userinfo.find(':'); colon != std::string_view::npos) {
      secrets.emplace_back(userinfo.substr(colon + 1));
      secrets.push_back(Decoded(userinfo.substr(colon + 1)));
    }
    rest.remove_prefix(at + 1);
  }
  for (const std::string& secret : secrets) {
    // Each host by its name: the port may be the default one or written
    // with leading zeros, and commas join the hosts.
    std::string_view hosts(target.hosts);
    while (!hosts.empty()) {
      const size_t comma = hosts.find(',');
      std::string_view name = hosts.substr(0, comma);
      hosts = comma == std::string_view::npos ? std::string_view() : hosts.substr(comma + 1);
      const size_t colon = name.rfind(':');
      if (colon != std::string_view::npos && colon + 1 < name.size() &&
          name.find_first_not_of("0123456789", colon + 1) == std::string_view::npos) {
        name = name.substr(0, colon);
      }
      Check(!LeaksFragment(secret, std::string(name), rest),
            "a password fragment in the hosts text");
    }
    // With no database named anywhere the records go to the driver's.
    if (database.empty() && target.database != kDefaultDatabase) {
      Check(!LeaksFragment(secret, target.database, rest),
            "a password fragment in the database");
    }
    // A warning's own words are fixed; only the option it names comes from
    // the settings.
    for (const std::string& warning : target.warnings) {
      std::string_view name(warning);
      // These name no option of the string.
      if (name.find(": an option after ") != std::string_view::npos ||
          name.find(": and ") != std::string_view::npos) {
        continue;
      }
      const size_t option = name.find("option ");
      Check(option != std::string_view::npos, "a warning that names no option");
      name.remove_prefix(option + 7);
      name = name.substr(0, std::min(name.find(" is "), name.find(" has ")));
      Check(!LeaksFragment(secret, std::string(name), rest), "a password fragment in a warning");
    }
  }
}

const char* Or(const char* s, const char* none) { return s ? s : none; }

// The string read the one plain way: the authority ends at the first "/";
// the user information is what stands before its last "@", the user up to
// the first ":" in it and the password after; the hosts are split at ",",
// each unescaped. The driver must read the same user, password and hosts,
// and no option that the warnings did not read.
void CheckReadOneWay(const std::string& host, const std::string& user,
                     const mongoc_uri_t* uri) {
  std::string_view rest(host);
  rest.remove_prefix(rest.find("://") + 3);
  const size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view options;
  if (slash != std::string_view::npos) {
    const size_t question = rest.find('?', slash);
    if (question != std::string_view::npos) options = rest.substr(question + 1);
  }
  const size_t at = authority.rfind('@');
  if (user.empty()) {
    std::string want_user = "(none)", want_password = "(none)";
    if (at != std::string_view::npos) {
      std::string_view info = authority.substr(0, at);
      const size_t colon = info.find(':');
      want_user = Decoded(info.substr(0, colon));
      if (colon != std::string_view::npos) want_password = Decoded(info.substr(colon + 1));
    }
    Check(want_user == Or(mongoc_uri_get_username(uri), "(none)"),
          "the driver reads another user");
    Check(want_password == Or(mongoc_uri_get_password(uri), "(none)"),
          "the driver reads another password");
  }
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);

  if (const char* srv = mongoc_uri_get_srv_hostname(uri)) {
    Check(Lower(Decoded(authority)) == Lower(srv), "the driver looks up another SRV name");
  } else {
    // Each host once, as the driver keeps them: a name and a port, or a
    // socket path (port 0). A port written in other than digits is -1.
    std::vector<std::pair<std::string, long>> ours, drivers;
    for (const mongoc_host_list_t* h = mongoc_uri_get_hosts(uri); h; h = h->next) {
      drivers.emplace_back(Lower(h->host), h->family == AF_UNIX ? 0 : h->port);
    }
    while (true) {
      const size_t comma = authority.find(',');
      std::string name = Decoded(authority.substr(0, comma));
      long port = 0;
      if (name.find('/') == std::string::npos) {
        port = 27017;
        const size_t colon = name.rfind(':');
        if (colon != std::string::npos && name.find(']', colon) == std::string::npos) {
          const std::string digits = name.substr(colon + 1);
          port = !digits.empty() && digits.size() <= 5 &&
                         digits.find_first_not_of("0123456789") == std::string::npos
                     ? std::stol(digits)
                     : -1;
          name = name.substr(0, colon);
        }
        if (name.starts_with('[') && name.ends_with(']')) name = name.substr(1, name.size() - 2);
      }
      std::pair<std::string, long> host(Lower(name), port);
      if (std::find(ours.begin(), ours.end(), host) == ours.end()) ours.push_back(host);
      if (comma == std::string_view::npos) break;
      authority.remove_prefix(comma + 1);
    }
    Check(ours == drivers, "the driver dials other hosts or ports");
  }

  // Every option the driver holds is one the warnings read, with the value
  // read there; or one of the loader's own.
  std::map<std::string, std::string> read;
  for (const vendrel::mongo::UriOption& o : vendrel::mongo::SplitOptions(options)) {
    read[o.key] = Decoded(o.value);
  }
  bson_iter_t it;
  const bson_t* held = mongoc_uri_get_options(uri);
  if (held && bson_iter_init(&it, held)) {
    while (bson_iter_next(&it)) {
      const std::string key = Lower(bson_iter_key(&it));
      auto found = read.find(key);
      if (found == read.end()) {
        Check(LoaderOptions().count(key) == 1 || key == "tls" ||
                  key == MONGOC_URI_TLSCERTIFICATEKEYFILEPASSWORD ||
                  key == MONGOC_URI_TLSCERTIFICATEKEYFILE || key == MONGOC_URI_TLSCAFILE ||
                  key == MONGOC_URI_TLSALLOWINVALIDCERTIFICATES ||
                  key == MONGOC_URI_TLSALLOWINVALIDHOSTNAMES,
              "the driver holds an option the warnings did not read");
        continue;
      }
      // Free texts, which the driver keeps as written, unescaped.
      if (BSON_ITER_HOLDS_UTF8(&it) &&
          (key == MONGOC_URI_APPNAME || key == MONGOC_URI_TLSCERTIFICATEKEYFILEPASSWORD)) {
        Check(found->second == bson_iter_utf8(&it, nullptr),
              "the driver holds another value than the warnings read");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vendrel::mongo::InitDriver();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vendrel::fuzz::Pieces lines(data, size, '\n');
  const std::string host = lines.Next();
  const std::string database = lines.Next();
  const std::string user = lines.Next();
  const std::string password = lines.Rest();

  auto [target, err] = BuildURI(host, database, user, password);
  if (err) {
    Check(kErrors.count(err.Text()) == 1, "an error text that is not one of ours");
    Check(target.uri == nullptr, "a URI together with an error");
    return 0;
  }
  const mongoc_uri_t* uri = target.uri.get();
  Check(uri != nullptr, "no URI and no error");
  Check(HostsTextIsPrintable(target.hosts), "a control character in the hosts text");

  if (!user.empty()) {
    Check(Same(mongoc_uri_get_username(uri), user), "the user did not go in as given");
    // X.509 takes no password at all, and an empty one is left out.
    const char* mechanism = mongoc_uri_get_auth_mechanism(uri);
    if (password.empty() && mechanism && std::string_view(mechanism) == "MONGODB-X509") {
      Check(mongoc_uri_get_password(uri) == nullptr, "a password for X.509");
    } else {
      Check(Same(mongoc_uri_get_password(uri), password), "the password did not go in as given");
    }
  }
  if (!database.empty()) {
    Check(Same(mongoc_uri_get_database(uri), database), "the database did not go in as given");
    Check(target.database == database, "the records go to another database");
  }

  if (IsConnectionString(host)) {
    CheckNoPasswordFragment(host, user, password, database, target);
    CheckReadOneWay(host, user, uri);
    return 0;
  }
  Check(target.warnings.empty(), "a warning about a plain host");

  // A plain host: one seed, the one named, and nothing else from the text.
  // The port as a number: "027018" names port 27018.
  const std::string named = WithDefaultPort(host);
  const size_t colon = named.rfind(':');
  const std::string want = Lower(named.substr(0, colon)) + ":" +
                           std::to_string(std::stoul(named.substr(colon + 1)));
  const mongoc_host_list_t* hosts = mongoc_uri_get_hosts(uri);
  Check(hosts != nullptr && hosts->next == nullptr, "not exactly one host");
  Check(Lower(hosts->host_and_port) == want, "another host than named");
  Check(Lower(target.hosts) == want, "the hosts text names another host");
  Check(OptionKeys(uri) == LoaderOptions(), "an option came in with the host");
  Check(!mongoc_uri_get_tls(uri), "TLS from a plain host");
  Check(mongoc_uri_get_replica_set(uri) == nullptr, "a replica set from a plain host");
  Check(Same(mongoc_uri_get_database(uri), database.empty() ? kDefaultDatabase : database),
        "data would go to another database");
  if (user.empty()) {
    Check(mongoc_uri_get_username(uri) == nullptr, "credentials without a user");
  } else {
    Check(Same(mongoc_uri_get_auth_source(uri), database.empty() ? "admin" : database),
          "credentials checked against another database");
  }
  return 0;
}
