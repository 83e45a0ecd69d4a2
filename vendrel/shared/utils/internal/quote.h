// Showing text that may hold anything (command-line words, texts from a
// server or a file) on one line: characters that do not print become
// backslash escapes.
#pragma once

#include <string>
#include <string_view>

namespace vendrel {

// Text between double quotes with backslash escapes for '\\', '"' and
// characters that do not print, e.g. "a\tb" or "\x01".
std::string Quote(std::string_view s);

// One character between single quotes, escaped as Quote does.
std::string QuoteRune(char32_t r);

// The text as Quote escapes it, without the quotes and with '"' left as it
// is: a line break or an escape sequence shows as "\n" or "\x1b", and a
// backslash as "\\", so the result is one line that reads back unchanged.
std::string Escape(std::string_view s);

}  // namespace vendrel
