/*
 * Turns identifiers into text and back. The parser strips an optional prefix, then reads five
 * dash-separated groups into one running byte position, and stops at the first fault. Each fault
 * travels as the detail number of an InvalidArgument error, which UUIDFaultOf turns back into the
 * enum.
 */
#include "vendrel/shared/utils/uuid.h"

#include <cstdio>

#include "vendrel/shared/utils/internal/utf8.h"

namespace vendrel {

namespace {

const char kHex[] = "0123456789abcdef";

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// rest must start at the offending byte and not be empty. The whole character is decoded, so a
// multi-byte one is shown intact; a byte that starts no valid character appears as U+FFFD.
Error BadCharacter(std::string_view rest) {
  char32_t rune = DecodeRune(rest).first;
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(rune));
  std::string shown;
  AppendRune(shown, rune);
  return Error::InvalidArgument(
      "uuid: invalid character " + std::string(code) + " '" + shown + "'",
      static_cast<int>(UUIDFault::kCharacter));
}

// Whether s holds at least n characters; a byte that starts no UTF-8
// character counts as one.
bool HasCharacters(std::string_view s, size_t n) {
  for (size_t count = 0; count < n; count++) {
    // DecodeRune reads the first byte unconditionally, so the empty check has to come before it.
    if (s.empty()) return false;
    s.remove_prefix(DecodeRune(s).second);
  }
  return true;
}

}  // namespace

bool UUID::IsZero() const {
  for (uint8_t b : bytes) {
    if (b != 0) return false;
  }
  return true;
}

std::string UUID::String() const {
  std::string s;
  s.reserve(36);
  for (size_t i = 0; i < 16; i++) {
    // i counts bytes, not digits: the dashes fall after 8, 12, 16 and 20 hex digits, which makes
    // 32 + 4 = 36 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(kHex[bytes[i] >> 4]);
    s.push_back(kHex[bytes[i] & 0x0F]);
  }
  return s;
}

Result<UUID> ParseUUID(std::string_view text) {
  UUID u;
  const auto too_short = [&] {
    return Error::InvalidArgument("uuid: UUID string too short: " + std::string(text),
                                  static_cast<int>(UUIDFault::kTooShort));
  };
  // Lengths are in characters, as the messages say, not in bytes.
  if (!HasCharacters(text, 32)) return {UUID{}, too_short()};

  std::string_view rest = text;
  bool braced = false;
  if (rest.starts_with("urn:uuid:")) {
    rest.remove_prefix(9);
  } else if (rest.starts_with("{")) {
    rest.remove_prefix(1);
    braced = true;
  }

  static const size_t kGroupBytes[] = {4, 2, 2, 2, 6};
  size_t pos = 0;
  for (size_t g = 0; g < 5; g++) {
    if (g > 0) {
      if (rest.empty() || rest[0] != '-') {
        return {UUID{}, Error::InvalidArgument("uuid: invalid string format",
                                               static_cast<int>(UUIDFault::kFormat))};
      }
      rest.remove_prefix(1);
    }
    size_t digits = kGroupBytes[g] * 2;
    // The first length check also counted any prefix and dashes, so each group is checked again. A
    // character takes at least one byte, which keeps rest[0] and rest[1] below within bounds.
    if (!HasCharacters(rest, digits)) return {UUID{}, too_short()};
    for (size_t i = 0; i < kGroupBytes[g]; i++) {
      int hi = HexValue(rest[0]);
      if (hi < 0) return {UUID{}, BadCharacter(rest)};
      int lo = HexValue(rest[1]);
      if (lo < 0) return {UUID{}, BadCharacter(rest.substr(1))};
      // "4f" gives hi = 4 and lo = 15, stored as 0x4F.
      u.bytes[pos++] = static_cast<uint8_t>(hi << 4 | lo);
      rest.remove_prefix(2);
    }
  }
  if (!rest.empty() && !(braced && rest == "}")) {
    return {UUID{}, Error::InvalidArgument("uuid: UUID string too long: " + std::string(text),
                                           static_cast<int>(UUIDFault::kTooLong))};
  }
  return {u, Error()};
}

UUIDFault UUIDFaultOf(const Error& err) {
  if (!err.IsInvalidArgument()) return UUIDFault::kNone;
  // Only the four listed faults pass; a detail of 0, the default of InvalidArgument, ends as
  // kNone.
  switch (static_cast<UUIDFault>(err.Detail())) {
    case UUIDFault::kTooShort:
    case UUIDFault::kTooLong:
    case UUIDFault::kFormat:
    case UUIDFault::kCharacter:
      return static_cast<UUIDFault>(err.Detail());
    default:
      return UUIDFault::kNone;
  }
}

}  // namespace vendrel
