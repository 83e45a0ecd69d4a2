// What a driver should warn about in a connection string's options, said
// through ConnectOptions::on_warning. The driver's log is left to the
// program (driver_log.h); options the driver does not know are kept out of
// the text it parses, so it has nothing of its own to say about them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vendrel::mongo {

// One option as the driver reads it: the text up to the first "=" is the
// name, the rest the value. A backslash hides the character after it from
// both splits, and the name is not unescaped: "a%41" is not "aA".
struct UriOption {
  std::string_view name;   // as written
  std::string key;         // the name in ASCII lower case, as the driver keys it
  std::string_view value;  // as written; empty also when there is no "="
  bool has_value = false;  // an "=" was there
};

// The options text (after "?", with or without it) split as the driver
// splits it: at each "&" that no backslash hides. A trailing "&" adds no
// option. Takes time in proportion to the text.
std::vector<UriOption> SplitOptions(std::string_view options);

// The options text (after "?") without the options the driver does not
// know, each of the rest as written and in its place. The driver would only
// ignore them, after a search through all the options before each one; with
// them gone, thousands of options cost it no more than a few. A pair with no
// "=", which the driver refuses, is kept. Takes time in proportion to the
// text.
std::string WithoutUnknownOptions(std::string_view options);

// The most warnings returned; one more line then says how many were left.
constexpr size_t kMaxOptionWarnings = 20;

// The warnings about the options of a connection string, read as
// SplitOptions reads them: unknown, repeated and empty options, and an old
// name given beside its replacement. One text per option and kind, naming
// the option as written and never its value; empty when nothing is amiss.
// Repeated and empty readPreferenceTags are fallbacks by design, not faults.
// An unknown option that follows an option holding a secret (a password,
// authMechanismProperties) with no known option between may be part of
// that secret cut at an "&": it is reported without its name. At most
// kMaxOptionWarnings texts, then one saying how many more there were.
// Takes time in proportion to the text.
std::vector<std::string> OptionWarnings(std::string_view options);

}  // namespace vendrel::mongo
