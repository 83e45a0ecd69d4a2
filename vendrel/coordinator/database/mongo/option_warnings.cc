// What a connection string's options hold that a driver should warn
// about; see option_warnings.h.
#include "vendrel/coordinator/database/mongo/option_warnings.h"

#include <mongoc/mongoc.h>

#include <cctype>
#include <utility>

namespace vendrel::mongo {

namespace {

// The cast matters where char is signed: a byte above 0x7F would reach isxdigit as a negative
// number, which is undefined.
bool HexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)); }
// Expects a character that HexDigit accepts. For 'F', tolower gives 'f', and 'f' - 'a' + 10 is 15.
int HexValue(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return std::isdigit(u) ? c - '0' : std::tolower(u) - 'a' + 10;
}

std::string PercentDecoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    // Both digits must lie inside the text. An incomplete or non-hex escape is copied as it
    // stands, so "100%" and "%4" come out unchanged, while "%74ls" becomes "tls" (7 * 16 + 4 =
    // 116, 't').
    if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) && HexDigit(s[i + 2])) {
      out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
      // Steps over the two digits; the loop's own increment passes the '%'. Decoded characters are
      // not looked at again, so "%2574" gives "%74", not "t".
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
  // The comparison below is exact, so key must already be in lower case. The old TLS names belong
  // here too: without them they would be reported as unknown and never reach the check against
  // their replacements.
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
  // The right-hand names are spelled for the message, in mixed case, so they must be lowered
  // before they are compared with an option's key.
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

}  // namespace

// Works in two passes: the text is first split into a list, then each option is checked against
// that list. For "?tls=true&ssl=true&TLS=" the result is that ssl is an old name of tls, that TLS
// is empty, and that TLS is given more than once, in that order.
std::vector<std::string> OptionWarnings(std::string_view options) {
  std::vector<std::string> warnings;
  if (options.starts_with('?')) options.remove_prefix(1);

  // name keeps the letter case for messages; key is its lower-case form, used for every
  // comparison. The value itself is not kept, so no warning can repeat it.
  struct Option {
    std::string name, key;
    bool empty;
  };
  std::vector<Option> given;
  while (!options.empty()) {
    size_t amp = options.find('&');
    std::string_view pair = options.substr(0, amp);
    // Without another '&' the pair was the whole rest, and emptying options ends the loop.
    options = amp == std::string_view::npos ? std::string_view() : options.substr(amp + 1);
    // Doubled or trailing '&' leave empty pairs, which are not options.
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    // Decoding comes after the split, so an escaped '&' or '=' in a name does not act as a
    // separator. Without '=' the whole pair is the name.
    std::string name = PercentDecoded(pair.substr(0, eq));
    // Both "tls" and "tls=" count as empty.
    given.push_back({name, Lower(name), eq == std::string_view::npos || eq + 1 == pair.size()});
  }

  // Adds a text only once, keeping the order of first appearance. Texts are compared whole, so
  // repeats spelled in different letter case each get their own.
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
      // An unknown option gets this one warning; the checks for empty values and repeats are
      // skipped.
      continue;
    }
    // Tags repeat by design, each a fallback of the one before, and an
    // empty set means any member.
    const bool tags = o.key == MONGOC_URI_READPREFERENCETAGS;
    if (o.empty && !tags) warn(prefix + o.name + " has an empty value");
    if (!tags) {
      // Looks only at earlier options, so the first occurrence passes and the later ones are
      // named, each in its own spelling.
      for (size_t j = 0; j < i; j++) {
        if (given[j].key == o.key) {
          warn(prefix + o.name + " is given more than once; the last value counts");
          break;
        }
      }
    }
    if (const char* replacement = Replacement(o.key)) {
      const std::string lower = Lower(replacement);
      // Searches the whole list, not just the options before this one, so the old name is noticed
      // whether it stands before or after its replacement.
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

}  // namespace vendrel::mongo
