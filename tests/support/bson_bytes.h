// Expected BSON built byte by byte, so that a test never checks the code
// under test against itself: little-endian numbers, documents and elements.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vendrel::testsupport::bytes {

// Element types.
constexpr char kDouble = 0x01, kString = 0x02, kDocument = 0x03, kArray = 0x04,
               kBinary = 0x05, kBool = 0x08, kDate = 0x09, kNull = 0x0a,
               kInt32 = 0x10, kInt64 = 0x12;

// Writes the low 32 bits, lowest byte first: 5 becomes 05 00 00 00. Higher bits are dropped
// without a check.
inline std::string I32(int64_t v) {
  std::string s;
  for (int i = 0; i < 4; i++) s += static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}

inline std::string I64(int64_t v) {
  std::string s;
  for (int i = 0; i < 8; i++) {
    s += static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xff);
  }
  return s;
}

// A document around the bytes of its elements.
inline std::string Doc(const std::string& body) {
  // The length counts itself (4 bytes) and the closing zero (1), so an empty body gives 05 00 00
  // 00 00.
  return I32(static_cast<int64_t>(body.size()) + 5) + body + '\0';
}

// One element: type, key, value.
inline std::string El(char type, std::string_view key, const std::string& value) {
  // The zero that ends the key is added as a char; a "\0" literal would add nothing.
  return std::string(1, type) + std::string(key) + '\0' + value;
}

// The length includes the final zero: "ab" is written with length 3.
inline std::string Str(std::string_view key, std::string_view v) {
  return El(kString, key, I32(static_cast<int64_t>(v.size()) + 1) + std::string(v) + '\0');
}

// Here the length covers the data alone, not the subtype byte that follows it.
inline std::string Bin(std::string_view key, char subtype, std::string_view data) {
  return El(kBinary, key, I32(static_cast<int64_t>(data.size())) + subtype + std::string(data));
}

inline std::string Date(std::string_view key, int64_t ms) { return El(kDate, key, I64(ms)); }
inline std::string Int32(std::string_view key, int32_t v) { return El(kInt32, key, I32(v)); }
inline std::string Int64(std::string_view key, int64_t v) { return El(kInt64, key, I64(v)); }

inline std::string Double(std::string_view key, double v) {
  // The bits are copied unchanged, not converted: 1.0 ends in the bytes f0 3f.
  uint64_t bits;
  static_assert(sizeof bits == sizeof v);
  std::memcpy(&bits, &v, sizeof v);
  return El(kDouble, key, I64(static_cast<int64_t>(bits)));
}

// Takes bare elements joined together; Doc adds the length and the end.
inline std::string Sub(std::string_view key, const std::string& body) {
  return El(kDocument, key, Doc(body));
}

// Keys are not generated: the caller's elements must carry "0", "1" and so on.
inline std::string Arr(std::string_view key, const std::string& body) {
  return El(kArray, key, Doc(body));
}

}  // namespace vendrel::testsupport::bytes
