// What a connection string's options hold that a driver should warn
// about; see option_warnings.h.
#include "vendrel/coordinator/database/mongo/internal/option_warnings.h"

#include <mongoc/mongoc.h>

#include <string>
#include <unordered_set>
#include <utility>

namespace vendrel::mongo {

namespace {

// ASCII only, as the driver lowers its keys, whatever the caller's locale.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Bytes outside A to Z, UTF-8 ones included, pass through unchanged, so the result is as long
    // as the input.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The first c in s that no backslash hides; npos if none.
size_t FindUnescaped(std::string_view s, char c) {
  // With '&' as c, "a\&b&c" gives 4: the backslash at 1 hides the '&' at 2.
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\\') {
      // Steps over the hidden character. After a backslash that ends the text this moves i past
      // the end, and the loop stops with npos.
      i++;
    } else if (s[i] == c) {
      return i;
    }
  }
  return std::string_view::npos;
}

// Every option libmongoc 1.23 knows, in its lower case.
bool KnownOption(const std::string& key) {
  // Built once, on the first call. The views stay valid because the macros are string literals.
  // The lookup is exact, so key must already be in lower case.
  static const std::unordered_set<std::string_view> kKnown = {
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
  return kKnown.count(key) == 1;
}

// The old TLS names and the names that replaced them.
const char* Replacement(const std::string& key) {
  // The left side is compared with a lowered key; the right side is spelled for display, so a
  // caller that looks it up among keys has to lower it first.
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

// The options whose values hold secrets, by the name a warning gives them.
const char* SecretOption(const std::string& key) {
  static const std::pair<const char*, const char*> kSecrets[] = {
      {MONGOC_URI_TLSCERTIFICATEKEYFILEPASSWORD, "tlsCertificateKeyFilePassword"},
      {MONGOC_URI_SSLCLIENTCERTIFICATEKEYPASSWORD, "sslClientCertificateKeyPassword"},
      {MONGOC_URI_AUTHMECHANISMPROPERTIES, "authMechanismProperties"},
  };
  for (const auto& [secret, name] : kSecrets) {
    if (key == secret) return name;
  }
  return nullptr;
}

}  // namespace

// Each name and value is a view into options, so the caller's text must outlive the result; only
// key is a copy.
std::vector<UriOption> SplitOptions(std::string_view options) {
  std::vector<UriOption> out;
  // WithoutUnknownOptions has no such step: given "?tls=true" it would see the key "?tls" and drop
  // the option.
  if (options.starts_with('?')) options.remove_prefix(1);
  while (!options.empty()) {
    const size_t amp = FindUnescaped(options, '&');
    std::string_view pair = options.substr(0, amp);
    options = amp == std::string_view::npos ? std::string_view() : options.substr(amp + 1);
    // "a=1&&b=2" gives two options, not three.
    if (pair.empty()) continue;
    // Only the first "=" splits: "a=b=c" is the name "a" with the value "b=c". Without one,
    // substr(0, npos) makes the whole pair the name.
    const size_t eq = FindUnescaped(pair, '=');
    UriOption o;
    o.name = pair.substr(0, eq);
    o.key = Lower(o.name);
    o.has_value = eq != std::string_view::npos;
    if (o.has_value) o.value = pair.substr(eq + 1);
    out.push_back(std::move(o));
  }
  return out;
}

std::string WithoutUnknownOptions(std::string_view options) {
  std::string out;
  bool first = true;
  // Tests for the end after handling the pair, so that the empty pair behind a trailing "&" is
  // kept too: "foo=1&tls=true&" becomes "tls=true&".
  for (;;) {
    const size_t amp = FindUnescaped(options, '&');
    const std::string_view pair = options.substr(0, amp);
    const size_t eq = FindUnescaped(pair, '=');
    if (eq == std::string_view::npos || KnownOption(Lower(pair.substr(0, eq)))) {
      // A flag, not out.empty(): a kept empty pair leaves out empty, yet the next pair still needs
      // its "&", as in "&tls=true".
      if (!first) out.push_back('&');
      out.append(pair);
      first = false;
    }
    if (amp == std::string_view::npos) break;
    options.remove_prefix(amp + 1);
  }
  return out;
}

std::vector<std::string> OptionWarnings(std::string_view text) {
  const std::vector<UriOption> given = SplitOptions(text);
  // Gathered before the main loop, so that an old name is matched with its replacement whichever
  // comes first.
  std::unordered_set<std::string> keys;
  for (const UriOption& o : given) keys.insert(o.key);

  std::vector<std::string> warnings;
  std::unordered_set<std::string> said;
  size_t more = 0;
  auto warn = [&](std::string line) {
    // A repeated text is dropped before the cap is looked at, so more counts distinct texts only.
    // Names count as written: "TLS" and "tls" give two texts.
    if (!said.insert(line).second) return;
    if (warnings.size() < kMaxOptionWarnings) {
      warnings.push_back(std::move(line));
    } else {
      more++;
    }
  };
  const std::string prefix = "MongoDB connection string: option ";
  std::unordered_set<std::string> seen;
  // The secret option that the options since the last known one follow.
  const char* after_secret = nullptr;
  for (const UriOption& o : given) {
    if (!KnownOption(o.key)) {
      // An unknown option leaves after_secret set, so every piece of a cut secret stays unnamed.
      // In "tlsCertificateKeyFilePassword=a&b=1&c=2&tls=true&d=3", b and c share one nameless
      // warning, while d is named because tls cleared the pointer.
      if (after_secret) {
        warn(std::string("MongoDB connection string: an option after ") + after_secret +
             " is ignored: its name is not shown, it may be part of that value; write & in a "
             "value as %26");
      } else {
        warn("MongoDB connection string: unknown option " + std::string(o.name) +
             " is ignored");
      }
      continue;
    }
    after_secret = SecretOption(o.key);
    // Tags repeat by design, each a fallback of the one before, and an
    // empty set means any member.
    const bool tags = o.key == MONGOC_URI_READPREFERENCETAGS;
    // Compares lowered keys, so "TLS=true&tls=false" is a repeat, reported at the second.
    const bool repeated = !seen.insert(o.key).second;
    if (o.value.empty() && !tags) warn(prefix + std::string(o.name) + " has an empty value");
    if (repeated && !tags) {
      warn(prefix + std::string(o.name) + " is given more than once; the last value counts");
    }
    if (const char* replacement = Replacement(o.key)) {
      // "ssl=true&tls=true" warns here, about ssl; "ssl=true" alone does not.
      if (keys.count(Lower(replacement)) == 1) {
        warn(prefix + std::string(o.name) + " is an old name of " + replacement +
             ", which is given too");
      }
    }
  }
  // Added past warn, so the cap can't swallow it: 25 distinct texts give 20 and then this line
  // with 5.
  if (more > 0) {
    warnings.push_back("MongoDB connection string: and " + std::to_string(more) +
                       " more warnings about its options");
  }
  return warnings;
}

}  // namespace vendrel::mongo
