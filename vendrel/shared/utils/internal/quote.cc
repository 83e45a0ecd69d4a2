#include "vendrel/shared/utils/internal/quote.h"

#include <cstdio>

#include "vendrel/shared/utils/internal/utf8.h"

namespace vendrel {

namespace {

// Controls, separators other than the ASCII space, format characters,
// private use and noncharacters do not print. Unassigned code points are
// taken as printable: no table of them is kept.
bool IsPrint(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  if (r < 0xA0 || r == 0xA0 || r == 0xAD) return false;
  if ((r >= 0x0600 && r <= 0x0605) || r == 0x061C || r == 0x06DD ||
      r == 0x070F || r == 0x08E2 || r == 0x1680 || r == 0x180E) {
    return false;
  }
  if ((r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F) ||
      (r >= 0x205F && r <= 0x206F) || r == 0x3000 || r == 0xFEFF ||
      (r >= 0xFFF9 && r <= 0xFFFB)) {
    return false;
  }
  if ((r >= 0xD800 && r <= 0xF8FF) || (r >= 0xFDD0 && r <= 0xFDEF) ||
      (r & 0xFFFE) == 0xFFFE) {
    return false;
  }
  if (r == 0x110BD || r == 0x110CD || (r >= 0x1D173 && r <= 0x1D17A) ||
      r == 0xE0001 || (r >= 0xE0020 && r <= 0xE007F) || r >= 0xF0000) {
    return false;
  }
  return true;
}

// quote is the character that closes the quoted text, or 0 for none.
void AppendEscaped(std::string& out, char32_t r, char32_t quote) {
  char buf[16];
  if ((quote != 0 && r == quote) || r == U'\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(r));
    return;
  }
  if (IsPrint(r)) {
    AppendRune(out, r);
    return;
  }
  switch (r) {
    case U'\a': out += "\\a"; return;
    case U'\b': out += "\\b"; return;
    case U'\f': out += "\\f"; return;
    case U'\n': out += "\\n"; return;
    case U'\r': out += "\\r"; return;
    case U'\t': out += "\\t"; return;
    case U'\v': out += "\\v"; return;
  }
  if (r < 0x20 || r == 0x7F) {
    std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(r));
  } else if (r < 0x10000) {
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
  } else {
    std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(r));
  }
  out += buf;
}

// Escapes s onto out; a byte that starts no UTF-8 character is "\xNN".
void AppendText(std::string& out, std::string_view s, char32_t quote) {
  while (!s.empty()) {
    auto [r, len] = DecodeRune(s);
    if (r == kRuneError && len == 1) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x",
                    static_cast<unsigned>(static_cast<unsigned char>(s[0])));
      out += buf;
    } else {
      AppendEscaped(out, r, quote);
    }
    s.remove_prefix(len);
  }
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  AppendText(out, s, U'"');
  out.push_back('"');
  return out;
}

std::string QuoteRune(char32_t r) {
  std::string out = "'";
  AppendEscaped(out, r, U'\'');
  out.push_back('\'');
  return out;
}

std::string Escape(std::string_view s) {
  std::string out;
  AppendText(out, s, 0);
  return out;
}

}  // namespace vendrel
