// Reading JSON text with nlohmann_json, which refuses some well-formed
// texts and reads numbers as doubles. The text is mended so that the
// library takes it, checked whole before any event is passed on, and
// numbers are handed on as exact integers where they are ones.

#include "vendrel/coordinator/config/internal/json_reader.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

namespace vendrel::config {

namespace {

using nlohmann::json;

// Reads a JSON number token as an int64 exactly: "1e3" and "9000.0" are
// integers, "0.5" and "1e19" are not. Returns why it is none.
NotInteger ExactInteger(const std::string& token, int64_t& value) {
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
  if (i != token.size()) return NotInteger::kFraction;  // not from the parser
  // Trailing zeros move into the exponent; leading zeros carry nothing.
  while (!digits.empty() && digits.back() == '0') {
    digits.pop_back();
    exp++;
  }
  size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) {
    value = 0;
    return NotInteger::kNone;
  }
  digits.erase(0, first);
  if (exp < 0) return NotInteger::kFraction;
  if (static_cast<int64_t>(digits.size()) + exp > 19) return NotInteger::kRange;
  digits.append(static_cast<size_t>(exp), '0');
  // Accumulate as a negative number, which reaches INT64_MIN.
  int64_t v = 0;
  for (char c : digits) {
    int d = c - '0';
    if (v < (std::numeric_limits<int64_t>::min() + d) / 10) return NotInteger::kRange;
    v = v * 10 - d;
  }
  if (!negative) {
    if (v == std::numeric_limits<int64_t>::min()) return NotInteger::kRange;
    v = -v;
  }
  value = v;
  return NotInteger::kNone;
}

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
      const bool fraction = ExactInteger(token, ignored) == NotInteger::kFraction;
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

// Passes the library's events on as values.
class Events : public nlohmann::json_sax<json> {
 public:
  explicit Events(JsonHandler& handler) : handler_(handler) {}

  bool null() override { return handler_.Scalar(JsonValue{JsonKind::kNull}); }
  bool boolean(bool b) override {
    JsonValue v{JsonKind::kBool};
    v.boolean = b;
    return handler_.Scalar(v);
  }
  bool number_integer(number_integer_t n) override {
    JsonValue v{JsonKind::kNumber};
    v.is_int = true;
    v.integer = n;
    return handler_.Scalar(v);
  }
  bool number_unsigned(number_unsigned_t n) override {
    JsonValue v{JsonKind::kNumber};
    if (n <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      v.is_int = true;
      v.integer = static_cast<int64_t>(n);
    } else {
      v.not_int = NotInteger::kRange;
    }
    return handler_.Scalar(v);
  }
  bool number_float(number_float_t, const string_t& token) override {
    JsonValue v{JsonKind::kNumber};
    v.not_int = ExactInteger(token, v.integer);
    v.is_int = v.not_int == NotInteger::kNone;
    return handler_.Scalar(v);
  }
  bool string(string_t& s) override {
    JsonValue v{JsonKind::kString};
    v.text = &s;
    return handler_.Scalar(v);
  }
  bool binary(binary_t&) override { return handler_.Scalar(JsonValue{JsonKind::kBinary}); }

  bool start_object(std::size_t) override {
    handler_.Open(JsonKind::kObject);
    return true;
  }
  bool start_array(std::size_t) override {
    handler_.Open(JsonKind::kArray);
    return true;
  }
  bool key(string_t& k) override {
    handler_.Key(k);
    return true;
  }
  bool end_object() override {
    handler_.Close(JsonKind::kObject);
    return true;
  }
  bool end_array() override {
    handler_.Close(JsonKind::kArray);
    return true;
  }

  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception&) override {
    return false;  // the text was checked before reading began
  }

 private:
  JsonHandler& handler_;
};

}  // namespace

const char* KindText(JsonKind kind) {
  switch (kind) {
    case JsonKind::kNull: return "null";
    case JsonKind::kBool: return "bool";
    case JsonKind::kNumber: return "number";
    case JsonKind::kString: return "string";
    case JsonKind::kObject: return "object";
    case JsonKind::kArray: return "array";
    case JsonKind::kBinary: return "binary";
  }
  return "value";
}

const char* NotIntegerText(NotInteger why) {
  switch (why) {
    case NotInteger::kNone: return "integer";
    case NotInteger::kFraction: return "number with a fraction";
    case NotInteger::kRange: return "number out of range";
  }
  return "number";
}

Error ReadJson(std::string_view text, JsonHandler& handler) {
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
  Events events(handler);
  json::sax_parse(tamed.begin(), tamed.end(), &events);
  return Error();
}

}  // namespace vendrel::config
