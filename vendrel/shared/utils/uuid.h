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

// Ordered and compared byte by byte; the default value is all zero.
struct UUID {
  std::array<uint8_t, 16> bytes{};

  // Whether all 16 bytes are zero: no identifier set.
  bool IsZero() const;
  // Lower-case hex in groups of 8-4-4-4-12.
  std::string String() const;

  auto operator<=>(const UUID&) const = default;
};

// What ParseUUID found wrong with a text. Its errors are of the kind
// InvalidArgument and carry this as their detail.
enum class UUIDFault {
  kNone,       // not an error of ParseUUID
  kTooShort,   // fewer characters than a UUID has
  kTooLong,    // characters left after a whole UUID
  kFormat,     // a group not followed by '-'
  kCharacter,  // a character that is not a hex digit
};

// Accepts the text form in either case, the same between braces, and the
// same behind "urn:uuid:".
Result<UUID> ParseUUID(std::string_view text);

// The fault behind an error of ParseUUID; kNone for any other error.
UUIDFault UUIDFaultOf(const Error& err);

}  // namespace vendrel
