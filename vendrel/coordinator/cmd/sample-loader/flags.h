// The loader's command line: its three options, their parser and the
// option listing. Parsing is pure; printing and exiting are buildConfig's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vendrel/shared/utils/error.h"
#include "vendrel/shared/utils/internal/quote.h"

namespace vendrel::loader {

struct Options {
  std::string config;                // --config, -c
  bool help = false;                 // --help, -h
  bool version = false;              // --version, -v
  std::vector<std::string> args;     // positional words; the loader ignores them
};

// Parses the words after the program name; config starts as
// default_config. An error's text is the one-line message to report.
Result<Options> ParseFlags(const std::vector<std::string>& words,
                           const std::string& default_config);

// The option listing, two lines per option, without a header line.
std::string FlagUsages(const std::string& default_config);

// The parser quotes words in its messages as Quote does.
using vendrel::Quote;
using vendrel::QuoteRune;

}  // namespace vendrel::loader
