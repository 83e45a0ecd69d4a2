// The sample-data loader: stores the sample checks and alerts in the
// database that the coordinator's configuration names.

#include <cstdio>
#include <string>
#include <vector>

#include "coordinator/cmd/sample-loader/build_config.h"
#include "coordinator/cmd/sample-loader/load_run.h"
#include "coordinator/version.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  vendrel::config::Configuration config = vendrel::loader::buildConfig(args);

  std::string banner = vendrel::coordinator::VersionInfo() + "\n";
  std::fwrite(banner.data(), 1, banner.size(), stdout);
  std::fflush(stdout);

  vendrel::loader::RunLoad(config);
  return 0;
}
