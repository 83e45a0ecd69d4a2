// The coordinator's version texts and its banner.
#pragma once

#include <string>

namespace vendrel::coordinator {

extern const char* const Version;
extern const char* const Build;

// Three lines: name and version, copyright, tool-chain and platform.
std::string VersionInfo();

}  // namespace vendrel::coordinator
