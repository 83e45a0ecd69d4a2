// The built-in sample checks and alerts, and the loader that stores a fresh
// copy of each through an application context.
#pragma once

#include <vector>

#include "vendrel/shared/model/records.h"
#include "vendrel/shared/model/repos.h"

namespace vendrel::database {

// The templates, in the order they are stored. ID and Modified are zero.
const std::vector<model::Check>& SampleChecks();
const std::vector<model::Alert>& SampleAlerts();

// Stores every sample check, then every sample alert, each under a new
// identifier and stamped with the current time, logging one line per
// record. A record that fails is logged and the rest are still stored.
void FillSampleData(model::AppContext& context);

}  // namespace vendrel::database
