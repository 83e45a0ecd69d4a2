// Paths: lexical cleaning, and the default configuration path worked out
// for a given executable path. DefaultConfigFilePath (config.h) applies it
// to this program's own path, read once at start-up.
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
