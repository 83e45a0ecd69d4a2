// DecodeConfig over the defaults with any text. Besides crashes, it checks
// that no error text repeats a string from the file: the file may hold
// passwords, and errors reach the log.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vendrel/coordinator/config/config.h"
#include "vendrel/coordinator/config/internal/json_reader.h"
#include "vendrel/coordinator/config/load_config.h"
#include "fuzz/check.h"

using vendrel::Error;
using vendrel::config::Configuration;
using vendrel::fuzz::Check;

namespace {

// Shorter strings match the decoder's own words too often to mean anything.
constexpr size_t kMinSecret = 8;

// Collects the string values of a JSON text as the decoder's reader hands
// them on (escapes resolved, lone surrogates replaced). Keys are left out:
// an error names a field by its own spelling, which a key may well equal.
class Strings : public vendrel::config::JsonHandler {
 public:
  std::vector<std::string> values;

  bool Scalar(const vendrel::config::JsonValue& v) override {
    if (v.text != nullptr && v.text->size() >= kMinSecret) values.push_back(*v.text);
    return true;
  }
  void Open(vendrel::config::JsonKind) override {}
  void Close(vendrel::config::JsonKind) override {}
  void Key(const std::string&) override {}
};

// Every error text the decoder can give for a file that is JSON. A string
// from the file that shows in one of these may have come from the
// decoder's own words; in any other text it came from the file.
std::set<std::string> KnownTexts() {
  std::vector<std::string> fields;
  vendrel::config::VisitConfigFields([&](const char* name, auto) { fields.push_back(name); });
  vendrel::config::VisitPeerFields(
      [&](const char* name, auto) { fields.push_back(std::string("Peers.") + name); });
  static const char* const kNeeds[] = {
      "needs a UUID string", "needs true or false", "needs an object",
      "can only be null", "needs an integer", "needs a string",
      "needs an array of strings"};
  static const char* const kGot[] = {
      "null", "bool", "number", "string", "object", "array", "binary",
      "number with a fraction", "number out of range",
      "array holding other values"};
  static const char* const kUUIDFaults[] = {
      "uuid: UUID string too short", "uuid: UUID string too long",
      "uuid: invalid string format", "uuid: invalid character",
      "uuid: invalid UUID"};
  std::set<std::string> texts;
  for (const char* got : kGot) {
    texts.insert(std::string("config: needs a JSON object, got ") + got);
  }
  for (const std::string& field : fields) {
    std::string name = "config: \"" + field + "\"";
    for (const char* needs : kNeeds) {
      for (const char* got : kGot) {
        texts.insert(name + " " + needs + ", got " + got);
      }
    }
    for (const char* fault : kUUIDFaults) texts.insert(name + ": " + fault);
  }
  texts.insert("config: cannot decode the file");
  return texts;
}

// "config: malformed JSON at line N, column M" and nothing more.
bool IsPosition(std::string_view message) {
  const std::string_view kLine = "config: malformed JSON at line ";
  const std::string_view kColumn = ", column ";
  if (!message.starts_with(kLine)) return false;
  message.remove_prefix(kLine.size());
  const auto digits = [&] {
    size_t n = 0;
    while (n < message.size() && message[n] >= '0' && message[n] <= '9') n++;
    message.remove_prefix(n);
    return n > 0;
  };
  if (!digits() || !message.starts_with(kColumn)) return false;
  message.remove_prefix(kColumn.size());
  return digits() && message.empty();
}

Configuration base;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // New() looks up the machine's address; once is enough.
  base = vendrel::config::New();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Configuration config = base;
  // Copies share the peer record; each run gets its own.
  config.Peers = std::make_shared<vendrel::config::Peers>(*base.Peers);
  Error err = DecodeConfig(text, config);
  if (!err) return 0;
  const std::string& message = err.Text();
  Check(message.starts_with("config: "), "an error without the config prefix");

  Strings strings;
  Error read_err;
  try {
    read_err = vendrel::config::ReadJson(text, strings);
  } catch (const std::exception&) {
    return 0;  // out of memory; the decoder said so in its own words
  }
  if (read_err) {
    // Not JSON: the error gives a position only, which holds no string.
    Check(message == "config: unexpected end of JSON input" || IsPosition(message),
          "a text that is not JSON gives another error");
    return 0;
  }
  for (const std::string& s : strings.values) {
    if (message.find(s) == std::string::npos) continue;
    static const std::set<std::string> known = KnownTexts();
    Check(known.contains(message), "an error text repeats a string from the file");
  }
  return 0;
}
