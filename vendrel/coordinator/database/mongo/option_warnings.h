// What a driver should warn about in a connection string's options. The
// driver's own log, where it would say some of it, is silenced.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vendrel::mongo {

// The warnings about the options of a connection string (the text after
// "?", with or without it): unknown, repeated and empty options, and an old
// name given beside its replacement. One text per option and kind, naming
// the option as written and never its value; empty when nothing is amiss.
// Repeated and empty readPreferenceTags are fallbacks by design, not faults.
std::vector<std::string> OptionWarnings(std::string_view options);

}  // namespace vendrel::mongo
