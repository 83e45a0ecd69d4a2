// BuildURI from any connection settings: the input is the host, the
// database and the user, one per line, then the password (the rest).
// Checks that errors are only our fixed texts, so no setting (and no
// password) is ever repeated; that a plain host gives exactly one host and
// no option beyond the loader's own; that credentials go in as given; and
// that the hosts named in messages hold no user information.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "vendrel/coordinator/database/mongo/driver.h"
#include "vendrel/coordinator/database/mongo/uri.h"
#include "fuzz/check.h"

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
    "invalid MongoDB credentials",
    "invalid MongoDB connection string",
    "invalid host in MongoDB connection string",
};

std::string_view Line(std::string_view& rest) {
  size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return line;
}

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

bool HostsTextIsPlain(std::string_view hosts) {
  for (char c : hosts) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_' || c == ':' || c == ',' || c == '[' ||
                    c == ']' || c == '/';
    if (!ok) return false;
  }
  return !hosts.empty();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vendrel::mongo::InitDriver();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string host(Line(rest));
  const std::string database(Line(rest));
  const std::string user(Line(rest));
  const std::string password(rest);

  auto [target, err] = BuildURI(host, database, user, password);
  if (err) {
    Check(kErrors.count(err.Text()) == 1, "an error text that is not one of ours");
    Check(target.uri == nullptr, "a URI together with an error");
    return 0;
  }
  const mongoc_uri_t* uri = target.uri.get();
  Check(uri != nullptr, "no URI and no error");
  Check(HostsTextIsPlain(target.hosts), "user information or options in the hosts text");

  if (!user.empty()) {
    Check(Same(mongoc_uri_get_username(uri), user), "the user did not go in as given");
    Check(Same(mongoc_uri_get_password(uri), password), "the password did not go in as given");
  }
  if (!database.empty()) {
    Check(Same(mongoc_uri_get_database(uri), database), "the database did not go in as given");
    Check(target.database == database, "the records go to another database");
  }

  if (IsConnectionString(host)) return 0;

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
