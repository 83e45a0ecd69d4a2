// Error values. Operations return them last; our own logic never throws.
// Two errors are equal when they are the same value, so a shared error such
// as ErrNotFound is recognised by identity, not by its text. Beneath the
// fixed text each error has a kind, so that a caller can tell what went
// wrong without reading the text.
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace vendrel {

class [[nodiscard]] Error {
 public:
  enum class Kind : unsigned char {
    kNone,             // the absent error
    kOther,            // nothing more is known than the text
    kNotFound,         // the requested record does not exist
    kInvalidArgument,  // a value given to us is malformed
    kAuthentication,   // the server refused the credentials
    kTls,              // TLS could not be set up: a file, a handshake, a peer
    kInvalidSettings,  // the connection settings cannot be used as given
    kTimedOut,         // a bound ran out: the caller's, serverSelectionTimeoutMS
                       // or socketTimeoutMS
    kUnavailable,      // no server could be selected, or the connection closed
                       // or failed mid-operation: worth trying again later
    kRefused,          // the server answered and refused the operation;
                       // ServerCode() gives its code
  };

  // The absent error: "no error".
  Error() = default;

  // A new error value with the given text, distinct from every other.
  static Error New(std::string text) {
    return Error(Kind::kOther, 0, std::move(text));
  }
  static Error NotFound(std::string text) {
    return Error(Kind::kNotFound, 0, std::move(text));
  }
  // detail tells faults of one parser apart; its meaning is the maker's.
  static Error InvalidArgument(std::string text, int detail = 0) {
    return Error(Kind::kInvalidArgument, detail, std::move(text));
  }

  // Connection settings that cannot be used as given.
  static Error InvalidSettings(std::string text) {
    return Error(Kind::kInvalidSettings, 0, std::move(text));
  }

  // An error of the given kind; server_code is the server's numeric error
  // code (11000 duplicate key, 13 unauthorized, ...), 0 when none was given.
  static Error Make(Kind kind, std::string text, int server_code = 0) {
    return Error(kind, 0, std::move(text), server_code);
  }

  explicit operator bool() const { return rep_ != nullptr; }

  Kind kind() const { return rep_ ? rep_->kind : Kind::kNone; }
  bool IsNotFound() const { return kind() == Kind::kNotFound; }
  bool IsInvalidArgument() const { return kind() == Kind::kInvalidArgument; }
  int Detail() const { return rep_ ? rep_->detail : 0; }
  // The server's numeric error code, 0 when the error did not come from a
  // server's reply.
  int ServerCode() const { return rep_ ? rep_->server_code : 0; }

  // The error's text; empty for the absent error.
  const std::string& Text() const {
    static const std::string kNone;
    return rep_ ? rep_->text : kNone;
  }

  friend bool operator==(const Error& a, const Error& b) {
    return a.rep_ == b.rep_;
  }

 private:
  struct Rep {
    Kind kind;
    int detail;
    std::string text;
    int server_code;
  };

  Error(Kind kind, int detail, std::string text, int server_code = 0)
      : rep_(std::make_shared<const Rep>(
            Rep{kind, detail, std::move(text), server_code})) {}

  std::shared_ptr<const Rep> rep_;
};

// The kind's name without its "k": "None", "Other", "NotFound", ...,
// "Refused"; "Kind(N)" for a value outside the enumeration.
std::string String(Error::Kind kind);

// A value and the error of the operation that made it, error last:
//   auto [check, err] = repo.Find(id);
// A pair in all but name, marked so that neither half is dropped unseen.
template <class T>
struct [[nodiscard]] Result : std::pair<T, Error> {
  using std::pair<T, Error>::pair;
};

}  // namespace vendrel
