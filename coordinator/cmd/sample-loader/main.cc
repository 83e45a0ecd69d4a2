// The sample-data loader: stores the sample checks and alerts in the
// database that the coordinator's configuration names.

#include <mongoc/mongoc.h>
#include <sasl/sasl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "coordinator/cmd/sample-loader/build_config.h"
#include "coordinator/cmd/sample-loader/load_run.h"
#include "coordinator/version.h"

namespace {

// libmongoc initialises itself from its library constructor, before main.
// This runs earlier still, before any library constructor:
//  - The driver's own log lines would mix with ours on standard error; its
//    start-up may already warn (say, about its shared-memory counters).
//  - Cyrus SASL would load every plugin it finds, Berkeley DB included:
//    about 0.6 MB resident. Those plugins only serve GSSAPI, which the
//    loader never configures; libmongoc does SCRAM itself. An empty plugin
//    path loads none. A SASL_PATH in the environment still wins.
void BeforeLibraries(int, char**, char**) {
  mongoc_log_set_handler(nullptr, nullptr);
  static char empty[] = "";
  sasl_set_path(SASL_PATH_TYPE_PLUGIN, empty);
}

[[gnu::section(".preinit_array"), gnu::used]] void (*const kBeforeLibraries)(
    int, char**, char**) = BeforeLibraries;

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  vendrel::config::Configuration config = vendrel::loader::buildConfig(args);

  std::string banner = vendrel::coordinator::VersionInfo() + "\n";
  std::fwrite(banner.data(), 1, banner.size(), stdout);
  std::fflush(stdout);

  vendrel::loader::RunLoad(config);
  return 0;
}
