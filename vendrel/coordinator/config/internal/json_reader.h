// Reading JSON text as a stream of events, with what the JSON library lacks
// made up for: exact integers, numbers too large for a double, lone
// surrogate escapes, and error texts that quote nothing from the text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vendrel/shared/utils/error.h"

namespace vendrel::config {

// The kind of a JSON value.
enum class JsonKind { kNull, kBool, kNumber, kString, kObject, kArray, kBinary };

// "null", "bool", "number", "string", "object", "array" or "binary", as
// error texts name a kind.
const char* KindText(JsonKind kind);

// Why a number is no int64, if it is none.
enum class NotInteger { kNone, kFraction, kRange };

// "number with a fraction" or "number out of range", as error texts say it.
const char* NotIntegerText(NotInteger why);

// A value as the reader hands it on.
struct JsonValue {
  JsonKind kind = JsonKind::kNull;
  bool boolean = false;
  bool is_int = false;  // a number that is an int64 exactly
  NotInteger not_int = NotInteger::kNone;
  int64_t integer = 0;
  const std::string* text = nullptr;  // for a string
};

// Receives the events of a text, in order.
class JsonHandler {
 public:
  virtual ~JsonHandler() = default;
  // A value that is no container. Returns false to stop reading.
  virtual bool Scalar(const JsonValue& value) = 0;
  // An object or an array opens or closes.
  virtual void Open(JsonKind container) = 0;
  virtual void Close(JsonKind container) = 0;
  virtual void Key(const std::string& key) = 0;
};

// Reads text into handler. If the text is not one JSON value, nothing
// reaches the handler and the error gives the position only, as "config:
// malformed JSON at line N, column M" or "config: unexpected end of JSON
// input". Throws only when memory runs out.
Error ReadJson(std::string_view text, JsonHandler& handler);

}  // namespace vendrel::config
