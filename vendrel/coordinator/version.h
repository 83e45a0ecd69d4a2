// The coordinator's version texts and its banner.
#pragma once

#include <string>

namespace vendrel::coordinator {

// The release number.
extern const char* const Version;
// Eight lower-case hex digits of the built revision; set by the build.
extern const char* const Build;

// Three lines: name and version, copyright, tool-chain and platform. The
// caller adds one more line end when printing it.
std::string VersionInfo();

}  // namespace vendrel::coordinator
