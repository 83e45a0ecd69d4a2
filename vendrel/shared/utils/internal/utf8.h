// Reading and writing single UTF-8 characters, for messages that name a
// character of their input.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace vendrel {

// What a byte that starts no valid character reads as.
inline constexpr char32_t kRuneError = 0xFFFD;

// The character at the front of s (not empty) and its length in bytes; a
// byte that starts no valid character is kRuneError, one byte long.
std::pair<char32_t, size_t> DecodeRune(std::string_view s);

// Appends r as UTF-8.
void AppendRune(std::string& out, char32_t r);

}  // namespace vendrel
