/*
 * Turns command-line words into an Options record and renders the option listing, both driven by
 * one static table. ParseFlags goes through the words from left to right and treats each as
 * positional, as a long option or as a group of one-letter options. The first error ends parsing
 * and returns a fresh Options with the message, so nothing gathered before it survives. A repeated
 * option overwrites its earlier value.
 */
#include "vendrel/coordinator/cmd/sample-loader/flags.h"

#include <algorithm>

#include "vendrel/shared/utils/internal/quote.h"
#include "vendrel/shared/utils/internal/utf8.h"

namespace vendrel::loader {

namespace {

// A row with is_bool false takes a value, which ParseFlags stores in Options::config without
// looking at the name; a second such row would need a branch there.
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

// Any name but "help" sets version, so a further boolean row needs its own branch here.
void SetBool(Options& o, const Flag& f, bool value) {
  if (std::string_view(f.name) == "help") {
    o.help = value;
  } else {
    o.version = value;
  }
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
  // Intended as it stands, prefix and all: other tools match this text.
  return {false, Error::New("strconv.ParseBool: parsing " + Quote(s) +
                            ": invalid syntax")};
}

Result<Options> Fail(std::string message) {
  return {Options(), Error::New(std::move(message))};
}

}  // namespace

Result<Options> ParseFlags(const std::vector<std::string>& words,
                           const std::string& default_config) {
  Options o;
  o.config = default_config;
  for (size_t i = 0; i < words.size(); i++) {
    const std::string& w = words[i];
    // An empty word and a lone "-" are positional. The length test also guards the reads of w[1]
    // below. Options after a positional word are still parsed.
    if (w.size() < 2 || w[0] != '-') {
      o.args.push_back(w);
      continue;
    }
    if (w == "--") {
      o.args.insert(o.args.end(), words.begin() + static_cast<long>(i) + 1,
                    words.end());
      break;
    }

    if (w[1] == '-') {
      // w[2] exists, because a bare "--" was handled above.
      if (w[2] == '-' || w[2] == '=') return Fail("bad flag syntax: " + w);
      std::string_view body = std::string_view(w).substr(2);
      size_t eq = body.find('=');
      // Without a "=", eq is npos and the whole body is the name. Only the first "=" splits:
      // "--config=a=b" gives the value "a=b".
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
      pos += len;
      if (f->is_bool) {
        SetBool(o, *f, true);
        continue;
      }
      // The value uses up the rest of the group, hence the break below: "-hcpath" sets help, then
      // config to "path". Otherwise the next word is taken even if it starts with "-", and ++i
      // keeps the outer loop from parsing it again.
      if (pos < group.size()) {
        o.config = std::string(group.substr(pos));
      } else if (i + 1 < words.size()) {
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
  // Sorting pointers leaves the table in its own order; the views compare the names' text, not
  // their addresses.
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
    // Booleans carry "false" and so show no default; an empty default_config shows none either.
    if (!def.empty() && def != "0" && def != "false") {
      out += " (default " + Quote(def) + ")";
    }
    out += "\n";
  }
  return out;
}

}  // namespace vendrel::loader
