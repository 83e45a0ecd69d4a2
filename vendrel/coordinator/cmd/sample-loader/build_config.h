// The loader's start: command line, informational options, configuration.
#pragma once

#include <string>
#include <vector>

#include "vendrel/coordinator/config/config.h"

namespace vendrel::loader {

// Parses argv (argv[0] is the program name) and returns the configuration
// to run with. Ends the process itself for --version and --help (status 0)
// and for command-line errors (status 2). A configuration file error is
// logged unless the file is the one at the default path.
config::Configuration buildConfig(const std::vector<std::string>& argv);

}  // namespace vendrel::loader
