// The records a loader run stores and logs, in that order, taken from the
// built-in samples, for tests that follow each record through a run. The
// names themselves are checked literally by the loader's own tests.
#pragma once

#include <string>
#include <vector>

#include "vendrel/coordinator/database/sample_data.h"

namespace vendrel::testsupport {

struct Sample {
  std::string kind;  // "check" or "alert", as the log says
  std::string name;
};

// Every sample check, then every sample alert.
inline const std::vector<Sample>& Samples() {
  static const std::vector<Sample> samples = [] {
    std::vector<Sample> all;
    for (const auto& c : database::SampleChecks()) all.push_back({"check", c.Name});
    for (const auto& a : database::SampleAlerts()) all.push_back({"alert", a.Name});
    return all;
  }();
  return samples;
}

}  // namespace vendrel::testsupport
