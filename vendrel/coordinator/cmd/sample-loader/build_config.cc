#include "vendrel/coordinator/cmd/sample-loader/build_config.h"

#include <cstdio>
#include <cstdlib>

#include "vendrel/coordinator/cmd/sample-loader/flags.h"
#include "vendrel/coordinator/config/load_config.h"
#include "vendrel/coordinator/version.h"
#include "vendrel/shared/utils/internal/log.h"

namespace vendrel::loader {

namespace {

void Write(std::FILE* f, const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), f);
  std::fflush(f);
}

}  // namespace

config::Configuration buildConfig(const std::vector<std::string>& argv) {
  const std::string default_path = config::DefaultConfigFilePath();
  const std::string program = argv.empty() ? "" : argv[0];
  std::vector<std::string> words;
  if (!argv.empty()) words.assign(argv.begin() + 1, argv.end());

  auto [options, err] = ParseFlags(words, default_path);
  if (err) {
    Write(stderr, err.Text() + "\nUsage of " + program + ":\n" +
                      FlagUsages(default_path));
    std::exit(2);
  }
  if (options.version) {
    Write(stdout, coordinator::VersionInfo() + "\n");
    std::exit(0);
  }
  if (options.help) {
    Write(stderr, FlagUsages(default_path));
    std::exit(0);
  }

  auto [config, load_err] = config::LoadConfig(options.config);
  // A file missing or broken at the default place is the normal case of a
  // machine without one, so only a file asked for by name is reported.
  if (load_err && config::DefaultConfigFilePath() != options.config) {
    Log(OutsideText(load_err.Text()));
  }
  return config;
}

}  // namespace vendrel::loader
