// Every member a configuration file can set, as one comparable text, so that
// a failed comparison of two configurations names the keys that differ.
#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "vendrel/coordinator/config/config.h"
#include "vendrel/coordinator/config/load_config.h"

namespace vendrel::testsupport {

namespace config_text {

inline std::string Show(const UUID& id) { return id.String(); }
inline std::string Show(bool b) { return b ? "true" : "false"; }
inline std::string Show(const std::shared_ptr<config::Peers>& p) {
  return p ? std::to_string(p->PeerCheckDuration) + "/" + std::to_string(p->PeerUpdateDuration)
           : "none";
}
inline std::string Show(const std::shared_ptr<model::AppContextFactory>& f) {
  return f ? "set" : "none";
}
inline std::string Show(int64_t v) { return std::to_string(v); }
// Sizes show NUL bytes that the text would hide.
inline std::string Show(const std::string& s) { return std::to_string(s.size()) + ":" + s; }
inline std::string Show(const std::vector<std::string>& texts) {
  std::string s = "[";
  for (const std::string& t : texts) s += Show(t) + ",";
  return s + "]";
}

}  // namespace config_text

// One "Key=value" line per key, in the order of the fields. Without the
// identity, which New() makes afresh each time, for comparing a loaded
// configuration with one made in the test.
inline std::string ConfigText(const config::Configuration& c, bool with_identity = true) {
  std::string s;
  config::VisitConfigFields([&](const char* name, auto member) {
    if constexpr (std::is_same_v<decltype(member), UUID config::Configuration::*>) {
      if (!with_identity) return;
    }
    s += std::string(name) + "=" + config_text::Show(c.*member) + "\n";
  });
  return s;
}

}  // namespace vendrel::testsupport
