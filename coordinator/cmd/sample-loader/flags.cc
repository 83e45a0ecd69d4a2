/*
 * Turns command-line words into Options and renders the help text, both from one static table.
 * ParseFlags walks the words once from left to right, so a repeated option keeps its last value,
 * and the first bad word ends the walk with an error. Long options are found by name and short
 * ones by letter, and both write into the same Options. Quote and QuoteRune share one escaper,
 * which serves the error messages and the default shown in the help.
 */
#include "coordinator/cmd/sample-loader/flags.h"

#include <algorithm>
#include <cstdio>

#include "shared/utils/utf8.h"

namespace vendrel::loader {

namespace {

struct Flag {
  const char* name;
  char32_t shorthand;
  bool is_bool;
  const char* usage;
};

// In the order the options are defined.
const Flag kFlags[] = {
    {"config", U'c', false, "Configuration file path"},
    {"help", U'h', true, "Print usage information"},
    {"version", U'v', true, "Print version information and exit"},
};

// Matches the whole name, case included, so an abbreviation such as "conf" finds nothing.
const Flag* ByName(std::string_view name) {
  for (const Flag& f : kFlags) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

const Flag* ByShorthand(char32_t c) {
  for (const Flag& f : kFlags) {
    if (c == f.shorthand) return &f;
  }
  return nullptr;
}

// Any boolean option not named "help" lands in version, so a new one in the table needs its own
// branch here.
void SetBool(Options& o, const Flag& f, bool value) {
  if (std::string_view(f.name) == "help") {
    o.help = value;
  } else {
    o.version = value;
  }
}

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
  // The mask catches the last two code points of every plane: 0x1FFFF & 0xFFFE is 0xFFFE.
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

void AppendEscaped(std::string& out, char32_t r, char quote) {
  char buf[16];
  // Only the delimiter in use is escaped, so an apostrophe inside double quotes stays bare. This
  // has to precede the IsPrint test, which accepts quotes and the backslash.
  if (r == static_cast<char32_t>(quote) || r == U'\\') {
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

// The six spellings of each truth value; anything else is rejected.
Result<bool> ParseBool(const std::string& s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" ||
      s == "True") {
    return {true, Error()};
  }
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" ||
      s == "False") {
    return {false, Error()};
  }
  return {false, Error::New("strconv.ParseBool: parsing " + Quote(s) +
                            ": invalid syntax")};
}

// Pairs the error with fresh Options, so nothing parsed before the bad word reaches the caller.
Result<Options> Fail(std::string message) {
  return {Options(), Error::New(std::move(message))};
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    auto [r, len] = DecodeRune(s);
    // A length of 1 marks a byte that is not valid UTF-8; a real U+FFFD in the text is three bytes
    // long and is kept as it is.
    if (r == kRuneError && len == 1) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x",
                    static_cast<unsigned>(static_cast<unsigned char>(s[0])));
      // The cast through unsigned char above keeps a byte such as 0xFF from being sign-extended to
      // ffffffff.
      out += buf;
    } else {
      AppendEscaped(out, r, '"');
    }
    s.remove_prefix(len);
  }
  out.push_back('"');
  return out;
}

std::string QuoteRune(char32_t r) {
  std::string out = "'";
  AppendEscaped(out, r, '\'');
  out.push_back('\'');
  return out;
}

Result<Options> ParseFlags(const std::vector<std::string>& words,
                           const std::string& default_config) {
  Options o;
  o.config = default_config;
  for (size_t i = 0; i < words.size(); i++) {
    const std::string& w = words[i];
    // An empty word and a lone "-" count as plain arguments. Past this test w[1] exists.
    if (w.size() < 2 || w[0] != '-') {
      o.args.push_back(w);
      continue;
    }
    // Everything after "--" is an argument even if it starts with a dash: "-h -- -v x" sets help
    // and leaves "-v" and "x" in args.
    if (w == "--") {
      o.args.insert(o.args.end(), words.begin() + static_cast<long>(i) + 1,
                    words.end());
      break;
    }

    if (w[1] == '-') {
      // w[2] exists here, because a bare "--" was dealt with above.
      if (w[2] == '-' || w[2] == '=') return Fail("bad flag syntax: " + w);
      std::string_view body = std::string_view(w).substr(2);
      size_t eq = body.find('=');
      // Without "=", eq is npos and substr takes the whole body. Otherwise the first "=" splits
      // it, so "--config=a=b" has the value "a=b".
      std::string name(body.substr(0, eq));
      const Flag* f = ByName(name);
      if (f == nullptr) return Fail("unknown flag: --" + name);
      if (eq == std::string_view::npos) {
        if (!f->is_bool) return Fail("flag needs an argument: " + w);
        SetBool(o, *f, true);
        continue;
      }
      std::string value(body.substr(eq + 1));
      if (f->is_bool) {
        auto [b, err] = ParseBool(value);
        if (err) {
          return Fail("invalid argument " + Quote(value) + " for " + w + ": " +
                      err.Text());
        }
        SetBool(o, *f, b);
      } else {
        // Reached by every option that is not boolean, with no check of the name; a second such
        // option would need one. "--config=" replaces the default with an empty path.
        o.config = value;
      }
      continue;
    }

    // A group of one-letter options: "-hv", "-cpath", "-c path".
    std::string_view group = std::string_view(w).substr(1);
    size_t pos = 0;
    while (pos < group.size()) {
      auto [c, len] = DecodeRune(group.substr(pos));
      const Flag* f = ByShorthand(c);
      if (f == nullptr) {
        return Fail("unknown shorthand flag: " + QuoteRune(c) + " in " + w);
      }
      // Stepping past the letter first lets the test below see whether text is left in the word:
      // "-hcpath" sets help, then takes "path" for c.
      pos += len;
      if (f->is_bool) {
        SetBool(o, *f, true);
        continue;
      }
      if (pos < group.size()) {
        o.config = std::string(group.substr(pos));
      } else if (i + 1 < words.size()) {
        // Advancing i consumes the next word whatever it looks like, so "-c -h" sets the path to
        // "-h" and does not ask for help.
        o.config = words[++i];
      } else {
        return Fail("flag needs an argument: " + QuoteRune(c) + " in " + w);
      }
      break;
    }
  }
  return {o, Error()};
}

std::string FlagUsages(const std::string& default_config) {
  std::vector<const Flag*> flags;
  for (const Flag& f : kFlags) flags.push_back(&f);
  // Sorts pointers, which leaves the table itself in its order of definition.
  std::sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) {
    return std::string_view(a->name) < std::string_view(b->name);
  });

  std::string out;
  for (const Flag* f : flags) {
    out += "  ";
    if (f->shorthand != 0) {
      out += "-";
      AppendRune(out, f->shorthand);
      out += ", --";
    } else {
      out += "--";
    }
    out += f->name;
    if (!f->is_bool) out += " string";
    out += "\n    \t";
    out += f->usage;
    std::string def = f->is_bool ? "false" : default_config;
    // An empty default or a false one gets no suffix, so boolean options show none.
    if (!def.empty() && def != "0" && def != "false") {
      out += " (default " + Quote(def) + ")";
    }
    out += "\n";
  }
  return out;
}

}  // namespace vendrel::loader
