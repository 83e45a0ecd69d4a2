// Reading the configuration file. Keys are applied in file order, duplicates
// included, so decoding runs on the parser's event stream rather than on a
// parsed document. Error texts never carry a value from the file: it may
// hold passwords.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vendrel/coordinator/config/config.h"

namespace vendrel::config {

namespace {

using nlohmann::json;

// "No such file or directory" -> "no such file or directory".
std::string OSReason(int err) {
  char buf[256];
  std::string s = strerror_r(err, buf, sizeof buf);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

// A configuration is a few hundred bytes; even one with long peer lists
// stays far below this. Decoding holds about four times the file in
// memory, so the limit keeps a run well under 100 MB whatever the path
// names (/dev/zero, a huge file, an endless pipe).
constexpr size_t kMaxConfigSize = 16 << 20;

Result<std::string> ReadFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {"", Error::New("open " + path + ": " + OSReason(errno))};
  const auto fail = [&](const std::string& op, int err) {
    close(fd);
    return Result<std::string>{"", Error::New(op + " " + path + ": " + OSReason(err))};
  };
  // A regular file that says it is too large is refused unread; for the
  // rest (pipes, devices, files that grow) the count of bytes read decides.
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<uintmax_t>(st.st_size) > kMaxConfigSize) {
    return fail("read", EFBIG);
  }
  std::string data;
  char buf[16384];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      if (data.size() + static_cast<size_t>(n) > kMaxConfigSize) return fail("read", EFBIG);
      data.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return fail("read", errno);
    }
  }
  close(fd);
  return {data, Error()};
}

// Case-insensitive equality of a key from the file with an ASCII field
// name. Besides ASCII, Unicode folds two letters onto ASCII ones: the
// Kelvin sign onto "k" and the long s onto "s".
bool EqualFold(std::string_view key, std::string_view name) {
  size_t k = 0;
  for (char c : name) {
    char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (k < key.size()) {
      char kc = key[k];
      if (kc >= 'A' && kc <= 'Z') kc = static_cast<char>(kc - 'A' + 'a');
      if (kc == lower) {
        k++;
        continue;
      }
    }
    std::string_view rest = key.substr(k);
    if (lower == 'k' && rest.starts_with("\xE2\x84\xAA")) {
      k += 3;
    } else if (lower == 's' && rest.starts_with("\xC5\xBF")) {
      k += 2;
    } else {
      return false;
    }
  }
  return k == key.size();
}

enum class Kind { kID, kBool, kPeers, kFactory, kInt, kText, kTexts };

struct Field {
  const char* name;
  Kind kind;
  int64_t Configuration::*integer = nullptr;
  std::string Configuration::*text = nullptr;
};

const Field kFields[] = {
    {"ID", Kind::kID},
    {"Up", Kind::kBool},
    {"Peers", Kind::kPeers},
    {"ContextFactory", Kind::kFactory},
    {"Port", Kind::kInt, &Configuration::Port},
    {"Address", Kind::kText, nullptr, &Configuration::Address},
    {"UIFilePath", Kind::kText, nullptr, &Configuration::UIFilePath},
    {"UIWebPath", Kind::kText, nullptr, &Configuration::UIWebPath},
    {"UIPort", Kind::kInt, &Configuration::UIPort},
    {"AllowCors", Kind::kText, nullptr, &Configuration::AllowCors},
    {"AgentUpdateInterval", Kind::kInt, &Configuration::AgentUpdateInterval},
    {"PeerUpdateInterval", Kind::kInt, &Configuration::PeerUpdateInterval},
    {"PeerCheckInterval", Kind::kInt, &Configuration::PeerCheckInterval},
    {"RemoteCheckUpdateInterval", Kind::kInt,
     &Configuration::RemoteCheckUpdateInterval},
    {"RemoteCheckAssignInterval", Kind::kInt,
     &Configuration::RemoteCheckAssignInterval},
    {"MongoHost", Kind::kText, nullptr, &Configuration::MongoHost},
    {"MongoDatabase", Kind::kText, nullptr, &Configuration::MongoDatabase},
    {"MongoUser", Kind::kText, nullptr, &Configuration::MongoUser},
    {"MongoPassword", Kind::kText, nullptr, &Configuration::MongoPassword},
    {"BootstrapPeers", Kind::kTexts},
    {"SMTPHost", Kind::kText, nullptr, &Configuration::SMTPHost},
    {"SMTPPort", Kind::kInt, &Configuration::SMTPPort},
    {"SMTPUser", Kind::kText, nullptr, &Configuration::SMTPUser},
    {"SMTPPassword", Kind::kText, nullptr, &Configuration::SMTPPassword},
    {"EmailFrom", Kind::kText, nullptr, &Configuration::EmailFrom},
};

// What a field takes, for error texts.
const char* Needs(Kind k) {
  switch (k) {
    case Kind::kID: return "needs a UUID string";
    case Kind::kBool: return "needs true or false";
    case Kind::kPeers: return "needs an object";
    case Kind::kFactory: return "can only be null";
    case Kind::kInt: return "needs an integer";
    case Kind::kText: return "needs a string";
    case Kind::kTexts: return "needs an array of strings";
  }
  return "needs another value";
}

// The only members of "Peers" that the file can set.
struct PeerField {
  const char* name;
  int64_t Peers::*integer;
};

const PeerField kPeerFields[] = {
    {"PeerCheckDuration", &Peers::PeerCheckDuration},
    {"PeerUpdateDuration", &Peers::PeerUpdateDuration},
};

// An exact match wins over a case-insensitive one.
template <class T, size_t N>
const T* Lookup(const T (&table)[N], std::string_view key) {
  for (const T& f : table) {
    if (key == f.name) return &f;
  }
  for (const T& f : table) {
    if (EqualFold(key, f.name)) return &f;
  }
  return nullptr;
}

// Reads a JSON number token as an int64 exactly: "1e3" and "9000.0" are
// integers, "0.5" and "1e19" are not. Returns why it is none, or null.
const char* ExactInteger(const std::string& token, int64_t& value) {
  const char* const kFraction = "number with a fraction";
  const char* const kRange = "number out of range";
  size_t i = 0;
  bool negative = false;
  if (i < token.size() && token[i] == '-') {
    negative = true;
    i++;
  }
  std::string digits;
  int64_t exp = 0;
  while (i < token.size() && token[i] >= '0' && token[i] <= '9') {
    digits.push_back(token[i++]);
  }
  if (i < token.size() && token[i] == '.') {
    i++;
    while (i < token.size() && token[i] >= '0' && token[i] <= '9') {
      digits.push_back(token[i++]);
      exp--;
    }
  }
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    i++;
    bool exp_negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
      exp_negative = token[i++] == '-';
    }
    int64_t e = 0;
    while (i < token.size() && token[i] >= '0' && token[i] <= '9') {
      // Capped past any length a text can have, so the digits it shifts
      // are never more than it.
      if (e < 1'000'000'000'000'000) e = e * 10 + (token[i] - '0');
      i++;
    }
    exp += exp_negative ? -e : e;
  }
  if (i != token.size()) return kFraction;  // not from the parser
  // Trailing zeros move into the exponent; leading zeros carry nothing.
  while (!digits.empty() && digits.back() == '0') {
    digits.pop_back();
    exp++;
  }
  size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) {
    value = 0;
    return nullptr;
  }
  digits.erase(0, first);
  if (exp < 0) return kFraction;
  if (static_cast<int64_t>(digits.size()) + exp > 19) return kRange;
  digits.append(static_cast<size_t>(exp), '0');
  // Accumulate as a negative number, which reaches INT64_MIN.
  int64_t v = 0;
  for (char c : digits) {
    int d = c - '0';
    if (v < (std::numeric_limits<int64_t>::min() + d) / 10) return kRange;
    v = v * 10 - d;
  }
  if (!negative) {
    if (v == std::numeric_limits<int64_t>::min()) return kRange;
    v = -v;
  }
  value = v;
  return nullptr;
}

// A parsed value as the decoder sees it: its JSON kind, and for numbers
// whether it is an integer that fits.
struct Value {
  const char* kind;  // "null", "bool", "number", "string", "object", "array"
  bool boolean = false;
  bool is_int = false;
  const char* not_int = nullptr;  // why a number is no int64
  int64_t integer = 0;
  const std::string* text = nullptr;
};

// Applies parser events to a configuration. Containers that nothing reads
// are skipped by depth.
class Decoder : public nlohmann::json_sax<json> {
 public:
  explicit Decoder(Configuration& config) : config_(config) {}

  Error Result() const { return stop_ ? stop_ : first_; }

  bool null() override { return Scalar(Value{"null"}); }
  bool boolean(bool b) override {
    Value v{"bool"};
    v.boolean = b;
    return Scalar(v);
  }
  bool number_integer(number_integer_t n) override {
    Value v{"number"};
    v.is_int = true;
    v.integer = n;
    return Scalar(v);
  }
  bool number_unsigned(number_unsigned_t n) override {
    Value v{"number"};
    if (n <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      v.is_int = true;
      v.integer = static_cast<int64_t>(n);
    } else {
      v.not_int = "number out of range";
    }
    return Scalar(v);
  }
  bool number_float(number_float_t, const string_t& token) override {
    Value v{"number"};
    v.not_int = ExactInteger(token, v.integer);
    v.is_int = v.not_int == nullptr;
    return Scalar(v);
  }
  bool string(string_t& s) override {
    Value v{"string"};
    v.text = &s;
    return Scalar(v);
  }
  bool binary(binary_t&) override { return Scalar(Value{"binary"}); }

  bool start_object(std::size_t) override { return Open(true); }
  bool start_array(std::size_t) override { return Open(false); }

  bool key(string_t& k) override {
    if (frames_.back() == Frame::kTop) {
      field_ = Lookup(kFields, k);
    } else if (frames_.back() == Frame::kPeers) {
      peer_field_ = Lookup(kPeerFields, k);
    }
    return true;
  }

  bool end_object() override {
    frames_.pop_back();
    return true;
  }

  bool end_array() override {
    Frame f = frames_.back();
    frames_.pop_back();
    if (f == Frame::kTexts) {
      if (texts_ok_) {
        config_.BootstrapPeers = texts_;
      } else {
        WrongKind(Name("BootstrapPeers") + " " + Needs(Kind::kTexts),
                  "array holding other values");
      }
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception&) override {
    return false;  // the text was checked before decoding began
  }

 private:
  enum class Frame { kNone, kTop, kPeers, kTexts, kSkip };

  Frame Where() const {
    return frames_.empty() ? Frame::kNone : frames_.back();
  }

  // Decides whether the contents of a container that opens are read or
  // skipped.
  bool Open(bool object) {
    const char* kind = object ? "object" : "array";
    Frame f = Frame::kSkip;
    switch (Where()) {
      case Frame::kNone:
        if (object) {
          f = Frame::kTop;
        } else {
          WrongKind("config: needs a JSON object", kind);
        }
        break;
      case Frame::kTop:
        if (field_ == nullptr) break;
        if (object && field_->kind == Kind::kPeers) {
          if (!config_.Peers) config_.Peers = NewPeers();
          f = Frame::kPeers;
        } else if (!object && field_->kind == Kind::kTexts) {
          texts_.clear();
          texts_ok_ = true;
          f = Frame::kTexts;
        } else {
          Mismatch(*field_, kind);
        }
        break;
      case Frame::kPeers:
        if (peer_field_ != nullptr) PeerMismatch(kind);
        break;
      case Frame::kTexts:
        texts_ok_ = false;
        break;
      case Frame::kSkip:
        break;
    }
    frames_.push_back(f);
    return true;
  }

  static std::string Name(const char* field) {
    return std::string("config: \"") + field + "\"";
  }
  static std::string PeerName(const char* field) {
    return std::string("config: \"Peers.") + field + "\"";
  }

  void WrongKind(const std::string& what, const char* got) {
    if (!first_) first_ = Error::New(what + ", got " + got);
  }
  void Mismatch(const Field& f, const char* got) {
    WrongKind(Name(f.name) + " " + Needs(f.kind), got);
  }
  void PeerMismatch(const char* got) {
    WrongKind(PeerName(peer_field_->name) + " " + Needs(Kind::kInt), got);
  }

  bool Scalar(const Value& v) {
    switch (Where()) {
      case Frame::kNone:
        // A file holding only null leaves the defaults, as an empty object.
        if (std::strcmp(v.kind, "null") != 0) {
          WrongKind("config: needs a JSON object", v.kind);
        }
        return true;
      case Frame::kTop:
        return field_ == nullptr || Apply(*field_, v);
      case Frame::kPeers:
        if (peer_field_ != nullptr) {
          ApplyInt(v, (*config_.Peers).*(peer_field_->integer),
                   [&](const char* got) { PeerMismatch(got); });
        }
        return true;
      case Frame::kTexts:
        if (v.text != nullptr) {
          texts_.push_back(*v.text);
        } else if (std::strcmp(v.kind, "null") == 0) {
          texts_.emplace_back();
        } else {
          texts_ok_ = false;
        }
        return true;
      case Frame::kSkip:
        return true;
    }
    return true;
  }

  template <class OnMismatch>
  void ApplyInt(const Value& v, int64_t& dst, OnMismatch mismatch) {
    if (v.is_int) {
      dst = v.integer;
    } else if (v.not_int != nullptr) {
      mismatch(v.not_int);
    } else if (std::strcmp(v.kind, "null") != 0) {
      mismatch(v.kind);
    }
  }

  // Returns false to stop decoding.
  bool Apply(const Field& f, const Value& v) {
    const bool is_null = std::strcmp(v.kind, "null") == 0;
    switch (f.kind) {
      case Kind::kID:
        if (v.text == nullptr) {
          Mismatch(f, v.kind);
          return true;
        }
        if (auto [id, err] = ParseUUID(*v.text); err) {
          stop_ = Error::New(Name(f.name) + ": " + UUIDFault(err));
          return false;
        } else {
          config_.ID = id;
        }
        return true;
      case Kind::kBool:
        if (std::strcmp(v.kind, "bool") == 0) {
          config_.Up = v.boolean;
        } else if (!is_null) {
          Mismatch(f, v.kind);
        }
        return true;
      case Kind::kPeers:
        // null keeps the default record: Init needs one to configure.
        if (!is_null) Mismatch(f, v.kind);
        return true;
      case Kind::kFactory:
        if (is_null) {
          config_.ContextFactory.reset();
        } else {
          Mismatch(f, v.kind);
        }
        return true;
      case Kind::kInt:
        ApplyInt(v, config_.*(f.integer),
                 [&](const char* got) { Mismatch(f, got); });
        return true;
      case Kind::kText:
        if (v.text != nullptr) {
          config_.*(f.text) = *v.text;
        } else if (!is_null) {
          Mismatch(f, v.kind);
        }
        return true;
      case Kind::kTexts:
        if (is_null) {
          config_.BootstrapPeers.clear();
        } else {
          Mismatch(f, v.kind);
        }
        return true;
    }
    return true;
  }

  // The parser's reason without the text it was given, which the parser
  // echoes but which must not reach a log.
  static std::string UUIDFault(const Error& err) {
    switch (UUIDFaultOf(err)) {
      case vendrel::UUIDFault::kTooShort: return "uuid: UUID string too short";
      case vendrel::UUIDFault::kTooLong: return "uuid: UUID string too long";
      case vendrel::UUIDFault::kFormat: return "uuid: invalid string format";
      case vendrel::UUIDFault::kCharacter: return "uuid: invalid character";
      case vendrel::UUIDFault::kNone: break;
    }
    return "uuid: invalid UUID";
  }

  Configuration& config_;
  std::vector<Frame> frames_;
  const Field* field_ = nullptr;
  const PeerField* peer_field_ = nullptr;
  std::vector<std::string> texts_;
  bool texts_ok_ = true;
  Error first_;  // first value of the wrong kind
  Error stop_;   // an error that ended decoding
};

// A JSON number token as the grammar has it: -?(0|[1-9][0-9]*)(.[0-9]+)?
// ([eE][+-]?[0-9]+)?
bool IsNumberToken(std::string_view t) {
  size_t i = 0;
  const auto digits = [&] {
    size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') i++;
    return i > start;
  };
  if (i < t.size() && t[i] == '-') i++;
  if (i < t.size() && t[i] == '0') {
    i++;
  } else if (!digits()) {
    return false;
  }
  if (i < t.size() && t[i] == '.' && (++i, !digits())) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    i++;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) i++;
    if (!digits()) return false;
  }
  return i == t.size();
}

// The parser rejects a well-formed number too large for a double. Each
// such number becomes one of the same length, held by a double, with the
// same verdict for an integer field (out of range, or with a fraction), so
// the file decodes as it would otherwise and error positions stay.
std::string TameHugeNumbers(std::string_view text) {
  std::string out(text);
  bool in_string = false;
  for (size_t i = 0; i < out.size(); i++) {
    const char c = out[i];
    if (in_string) {
      if (c == '\\') {
        i++;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) continue;
    size_t end = i;
    while (end < out.size() && out[end] != '\0' &&
           std::strchr("0123456789+-.eE", out[end])) {
      end++;
    }
    const std::string token = out.substr(i, end - i);
    if (IsNumberToken(token) &&
        !std::isfinite(std::strtod(token.c_str(), nullptr))) {
      int64_t ignored;
      const char* why = ExactInteger(token, ignored);
      const bool fraction =
          why != nullptr && std::strcmp(why, "number with a fraction") == 0;
      const size_t at = i + (c == '-' ? 1 : 0);
      const size_t n = end - at;  // at least 5: "1e309"
      out.replace(at, n, fraction ? "0." + std::string(n - 3, '0') + "1"
                                  : "1e" + std::string(n - 4, '0') + "99");
    }
    i = end - 1;
  }
  return out;
}

// The four hexadecimal digits at text[at], or -1.
int HexQuad(std::string_view text, size_t at) {
  if (at + 4 > text.size()) return -1;
  int v = 0;
  for (size_t i = at; i < at + 4; i++) {
    const char c = text[i];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return -1;
    v = v << 4 | d;
  }
  return v;
}

// The parser refuses a string escape of half a surrogate pair ("\ud800"
// alone, or not followed by its low half), and with it the whole file.
// Common JSON decoders read such a half as U+FFFD; here each becomes
// "\ufffd", of the same length, so error positions stay.
void MendLoneSurrogates(std::string& text) {
  bool in_string = false;
  for (size_t i = 0; i < text.size(); i++) {
    const char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      continue;
    }
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\') continue;
    if (i + 1 >= text.size() || text[i + 1] != 'u') {
      i++;  // a one-character escape, "\\" and "\"" included
      continue;
    }
    const int v = HexQuad(text, i + 2);
    if (v < 0) {
      i++;  // a broken escape, for the parser to refuse
      continue;
    }
    if (v < 0xD800 || v > 0xDFFF) {
      i += 5;
      continue;
    }
    if (v <= 0xDBFF && i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u') {
      const int low = HexQuad(text, i + 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        i += 11;  // a whole pair
        continue;
      }
    }
    text.replace(i + 2, 4, "fffd");
    i += 5;
  }
}

// Finds where the text stops being JSON, without applying anything.
class Checker : public nlohmann::json_sax<json> {
 public:
  bool failed = false;
  size_t byte = 0;  // 1-based offset of the last byte read

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception&) override {
    failed = true;
    byte = position;
    return false;
  }
};

// The parser's own message quotes the text near the fault, so the error
// gives the position only.
Error Malformed(std::string_view text, size_t byte) {
  if (byte >= text.size() + 1 ||
      text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return Error::New("config: unexpected end of JSON input");
  }
  size_t offset = byte > 0 ? byte - 1 : 0;
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < offset; i++) {
    if (text[i] == '\n') {
      line++;
      line_start = i + 1;
    }
  }
  return Error::New("config: malformed JSON at line " + std::to_string(line) +
                    ", column " + std::to_string(offset - line_start + 1));
}

}  // namespace

Error DecodeConfig(std::string_view text, Configuration& config) {
  try {
    std::string tamed = TameHugeNumbers(text);
    MendLoneSurrogates(tamed);
    Checker checker;
    json::sax_parse(tamed.begin(), tamed.end(), &checker);
    if (checker.failed) return Malformed(text, checker.byte);
    // The parser takes a NUL byte for the end of the input; anywhere else
    // it fails, so one still there follows a complete value.
    if (size_t nul = text.find('\0'); nul != std::string_view::npos) {
      return Malformed(text, nul + 1);
    }
    Decoder decoder(config);
    json::sax_parse(tamed.begin(), tamed.end(), &decoder);
    return decoder.Result();
  } catch (const std::exception&) {
    // Only resource exhaustion gets here; its text says nothing useful.
    return Error::New("config: cannot decode the file");
  }
}

Result<Configuration> LoadConfig(const std::string& path) {
  Configuration config = New();
  auto [data, err] = ReadFile(path);
  if (err) return {config, err};
  Error decode_err = DecodeConfig(data, config);
  return {config, decode_err};
}

}  // namespace vendrel::config
