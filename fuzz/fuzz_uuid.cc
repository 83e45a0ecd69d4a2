// ParseUUID on any text. An identifier that parses has a text form that
// parses back to it, in every spelling the parser accepts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "vendrel/shared/utils/uuid.h"

using vendrel::ParseUUID;
using vendrel::UUID;
using vendrel::fuzz::Check;

namespace {

void ParsesTo(const std::string& text, const UUID& want) {
  auto [got, err] = ParseUUID(text);
  Check(!err, "a spelling of a parsed UUID is refused");
  Check(got == want, "a spelling of a parsed UUID names another one");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto [id, err] = ParseUUID(text);
  if (err) {
    Check(id.IsZero(), "an error comes with a non-zero UUID");
    Check(err.Text().starts_with("uuid: "), "an error without the uuid prefix");
    return 0;
  }
  std::string canonical = id.String();
  Check(canonical.size() == 36, "the text form is not 36 characters");
  ParsesTo(canonical, id);
  std::string upper = canonical;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  ParsesTo(upper, id);
  ParsesTo("{" + canonical + "}", id);
  ParsesTo("urn:uuid:" + canonical, id);
  return 0;
}
