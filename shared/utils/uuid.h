// The 16-byte identifier of every record, its 36-character text form and
// its parser.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "vendrel/shared/utils/error.h"

namespace vendrel {

struct UUID {
  std::array<uint8_t, 16> bytes{};

  bool IsZero() const;
  // Lower-case hex in groups of 8-4-4-4-12.
  std::string String() const;

  auto operator<=>(const UUID&) const = default;
};

// Accepts the text form in either case, the same between braces, and the
// same behind "urn:uuid:".
std::pair<UUID, Error> ParseUUID(std::string_view text);

}  // namespace vendrel
