// The loader's command line from any words: the input split at NUL bytes,
// which no command-line word can hold. Every word is also quoted, and the
// quoted text must read back to the word's bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vendrel/coordinator/cmd/sample-loader/flags.h"
#include "fuzz/check.h"
#include "fuzz/pieces.h"
#include "vendrel/shared/utils/internal/utf8.h"

using vendrel::fuzz::Check;
using vendrel::loader::FlagUsages;
using vendrel::loader::ParseFlags;
using vendrel::loader::Quote;
using vendrel::loader::QuoteRune;

namespace {

const char kDefaultConfig[] = "/opt/vendrel/coordinator.conf.json";

std::optional<uint32_t> HexDigits(std::string_view s, size_t n) {
  if (s.size() < n) return std::nullopt;
  uint32_t v = 0;
  for (size_t i = 0; i < n; i++) {
    char c = s[i];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                   : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  return v;
}

// Reads Quote's output back: escapes \a \b \f \n \r \t \v \\ \", \xNN for
// one byte, \uNNNN and \UNNNNNNNN for a character. Anything else, including
// a raw control byte, means the quoting is broken.
std::optional<std::string> Unquote(std::string_view q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  q = q.substr(1, q.size() - 2);
  std::string out;
  while (!q.empty()) {
    unsigned char c = static_cast<unsigned char>(q[0]);
    if (c < 0x20 || c == 0x7F || c == '"') return std::nullopt;
    if (c != '\\') {
      out.push_back(q[0]);
      q.remove_prefix(1);
      continue;
    }
    if (q.size() < 2) return std::nullopt;
    char e = q[1];
    q.remove_prefix(2);
    const char* simple = std::strchr("abfnrtv\\\"", e);
    if (e != '\0' && simple != nullptr) {
      static const char kBytes[] = "\a\b\f\n\r\t\v\\\"";
      out.push_back(kBytes[simple - "abfnrtv\\\""]);
      continue;
    }
    size_t n = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    if (n == 0) return std::nullopt;
    auto v = HexDigits(q, n);
    if (!v) return std::nullopt;
    q.remove_prefix(n);
    if (e == 'x') {
      out.push_back(static_cast<char>(*v));
    } else {
      if (*v > 0x10FFFF || (*v >= 0xD800 && *v <= 0xDFFF)) return std::nullopt;
      vendrel::AppendRune(out, *v);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words;
  for (vendrel::fuzz::Pieces pieces(data, size, '\0'); !pieces.Done();) {
    words.push_back(pieces.Next());
  }

  auto [options, err] = ParseFlags(words, kDefaultConfig);
  if (err) {
    // The offending word is echoed as given, control bytes and all, as the
    // tests expect; only the kind of message is checked.
    static const char* const kKinds[] = {
        "bad flag syntax: ", "unknown flag: --", "flag needs an argument: ",
        "invalid argument ", "unknown shorthand flag: "};
    bool known = false;
    for (const char* k : kKinds) known = known || err.Text().starts_with(k);
    Check(known, "an error message of an unknown kind");
  } else {
    Check(options.args.size() <= words.size(), "more arguments than words");
  }

  for (const std::string& w : words) {
    std::string quoted = Quote(w);
    auto back = Unquote(quoted);
    Check(back.has_value(), "Quote gave text that does not read back");
    Check(*back == w, "Quote gave text that reads back to other bytes");
  }
  if (!words.empty()) FlagUsages(words[0]);
  if (size >= 4) {
    char32_t r = static_cast<char32_t>(data[0]) |
                 static_cast<char32_t>(data[1]) << 8 |
                 static_cast<char32_t>(data[2]) << 16 |
                 static_cast<char32_t>(data[3]) << 24;
    std::string q = QuoteRune(r);
    Check(q.size() >= 3 && q.front() == '\'' && q.back() == '\'',
          "QuoteRune without its quotes");
  }
  return 0;
}
