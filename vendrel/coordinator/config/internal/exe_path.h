// The default configuration path, from the executable's own location.
#pragma once

#include <string>
#include <string_view>

namespace vendrel::config {

// Lexically shortest path equal to path: repeated "/", "." elements and
// ".." elements with their parent removed; "" becomes ".".
std::string CleanPath(std::string_view path);

// The default configuration path for an executable at exe_path (as the OS
// gives it); empty exe_path means the location is unknown.
std::string DefaultConfigFilePathFor(std::string_view exe_path);

}  // namespace vendrel::config
