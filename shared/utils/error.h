// Error values. Operations return them last; our own logic never throws.
// Two errors are equal when they are the same value, so a shared error such
// as ErrNotFound is recognised by identity, not by its text.
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace vendrel {

class Error {
 public:
  // The absent error: "no error".
  Error() = default;

  // A new error value with the given text, distinct from every other.
  static Error New(std::string text) {
    Error e;
    e.text_ = std::make_shared<const std::string>(std::move(text));
    return e;
  }

  explicit operator bool() const { return text_ != nullptr; }

  // The error's text; empty for the absent error.
  const std::string& Text() const {
    static const std::string kNone;
    return text_ ? *text_ : kNone;
  }

  friend bool operator==(const Error& a, const Error& b) {
    return a.text_ == b.text_;
  }

 private:
  std::shared_ptr<const std::string> text_;
};

}  // namespace vendrel

namespace vendrel {

// A value and the error of the operation that made it, error last:
//   auto [check, err] = repo.Find(id);
template <class T>
using Result = std::pair<T, Error>;

}  // namespace vendrel
