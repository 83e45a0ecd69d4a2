/*
 * Connects, opens one context, fills the database through it and closes both, logging waits,
 * warnings and failures on the way. The callbacks must be in place before Init, which does the
 * connecting.
 */
#include "vendrel/coordinator/cmd/sample-loader/load_run.h"

#include <cstdlib>
#include <string>

#include "vendrel/coordinator/database/sample_data.h"
#include "vendrel/shared/utils/internal/log.h"

namespace vendrel::loader {

namespace {

// Closes the factory however the run returns.
struct CloseFactory {
  model::AppContextFactory& factory;
  ~CloseFactory() { (void)factory.Close(); }
};

}  // namespace

void RunLoad(config::Configuration config) {
  mongo::ConnectOptions options;
  options.on_wait = [](const mongo::WaitReport& report) {
    std::string line = "still waiting for the MongoDB server at " + OutsideText(report.hosts);
    if (!report.reason.empty()) line += " (" + OutsideText(report.reason) + ")";
    Log(line);
  };
  options.on_warning = [](const std::string& warning) { Log(OutsideText(warning)); };
  config.Init(options);
  // Must follow Init, which sets ContextFactory. The destructor runs at the end of the function,
  // so the factory closes after the context.
  CloseFactory closer{*config.ContextFactory};

  auto [context, err] = config.ContextFactory->Get();
  if (err) {
    Log(OutsideText(err.Text()));
    std::exit(1);
  }
  database::FillSampleData(*context, [](const std::string& line) { Log(line); });
  (void)context->Close();
}

}  // namespace vendrel::loader
