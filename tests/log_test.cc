// How texts from outside the program (a server's error, a path) show in a
// log line: always one line that cannot pass for another, never empty.
#include <gtest/gtest.h>

#include <string>

#include "vendrel/shared/utils/internal/log.h"

namespace vendrel {
namespace {

struct Case {
  std::string what;
  std::string text;
  std::string shown;
};

TEST(OutsideTextTest, EscapesWhatDoesNotPrint) {
  const std::string forged =
      "E11000\n2026/12/16 09:00:00 Created check Test OK with ID "
      "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
  const Case cases[] = {
      {"empty", "", "(no error text)"},
      {"plain", "Authentication failed.", "Authentication failed."},
      {"quotes stay", "key \"a\" refused", "key \"a\" refused"},
      {"printable non-ASCII stays", "d\xC3\xA9j\xC3\xA0 \xE6\x97\xA5", "d\xC3\xA9j\xC3\xA0 \xE6\x97\xA5"},
      {"line feed", "first\nsecond", "first\\nsecond"},
      {"a forged log line", forged,
       "E11000\\n2026/12/16 09:00:00 Created check Test OK with ID "
       "6ba7b810-9dad-11d1-80b4-00c04fd430c8"},
      {"carriage return", "ok\rCreated", "ok\\rCreated"},
      {"terminal escape sequences", "\x1b[2J\x1b[31mred", "\\x1b[2J\\x1b[31mred"},
      {"tab and bell", "a\tb\a", "a\\tb\\a"},
      {"NUL", std::string("a\0b", 3), "a\\x00b"},
      {"DEL", "a\x7f", "a\\x7f"},
      {"backslash, so that escapes read back", "C:\\n", "C:\\\\n"},
      {"next line, U+0085", "a\xC2\x85" "b", "a\\u0085b"},
      {"line separator, U+2028", "a\xE2\x80\xA8" "b", "a\\u2028b"},
      {"right-to-left override, U+202E", "\xE2\x80\xAE" "abc", "\\u202eabc"},
      {"a byte that is no UTF-8", "a\xFF" "b", "a\\xffb"},
      {"a cut UTF-8 sequence", "a\xE2\x80", "a\\xe2\\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(OutsideText(c.text), c.shown);
  }
}

// Whatever byte a text holds, what it shows has no control character.
TEST(OutsideTextTest, NoByteEndsOrBendsTheLine) {
  for (int b = 0; b < 256; b++) {
    const std::string shown = OutsideText("<" + std::string(1, static_cast<char>(b)) + ">");
    SCOPED_TRACE(b);
    for (unsigned char c : shown) {
      EXPECT_TRUE(c >= 0x20 && c != 0x7F) << shown;
    }
  }
}

}  // namespace
}  // namespace vendrel
