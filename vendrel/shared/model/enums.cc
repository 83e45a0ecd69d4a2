/*
 * Maps enumeration values to their display names, one overload per type. The switches have no
 * default case, so a compiler can warn when a new enumerator lacks a name.
 */
#include "vendrel/shared/model/enums.h"

namespace vendrel::model {

std::string String(CheckType t) {
  switch (t) {
    case CheckType::Exec: return "Exec";
    case CheckType::HTTP: return "HTTP";
    case CheckType::Port: return "Port";
    case CheckType::AgentDown: return "AgentDown";
    case CheckType::Memory: return "Memory";
    case CheckType::CPU: return "CPU";
    case CheckType::Disk: return "Disk";
  }
  return "None";
}

std::string String(CheckStatus s) {
  switch (s) {
    case CheckStatus::Failed: return "Failed";
    case CheckStatus::OK: return "OK";
    case CheckStatus::Warning: return "Warning";
    case CheckStatus::Critical: return "Critical";
  }
  // Zero lands here too: a default-constructed CheckResult or CheckState has status 0 and reads
  // "None".
  return "None";
}

std::string String(AlertType t) {
  switch (t) {
    case AlertType::Exec: return "Exec";
    case AlertType::Email: return "Email";
    case AlertType::PagerDuty: return "PagerDuty";
  }
  return "None";
}

}  // namespace vendrel::model
