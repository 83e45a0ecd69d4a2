// The built-in sample checks and alerts, and the loader that stores a fresh
// copy of each through an application context.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "vendrel/shared/model/records.h"
#include "vendrel/shared/model/repos.h"

namespace vendrel::database {

// The templates, in the order they are stored. ID and Modified are zero.
const std::vector<model::Check>& SampleChecks();
const std::vector<model::Alert>& SampleAlerts();

// Stores every sample check, then every sample alert, each under a new
// identifier and stamped with the current time. For each record it hands
// say one line: "Created check NAME with ID ID" (or alert), or the error,
// escaped as OutsideText does; a record that fails does not stop the
// rest. Writes nothing itself; a null say hears nothing.
void FillSampleData(model::AppContext& context,
                    const std::function<void(const std::string&)>& say = nullptr);

}  // namespace vendrel::database
