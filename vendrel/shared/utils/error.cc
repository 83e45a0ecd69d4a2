// The text form of an error's kind.
#include "vendrel/shared/utils/error.h"

namespace vendrel {

std::string String(Error::Kind kind) {
  // There is no default label, so a compiler that warns about unhandled enum values can point here
  // when a kind is added to Error::Kind but not given a name in this switch.
  switch (kind) {
    case Error::Kind::kNone: return "None";
    case Error::Kind::kOther: return "Other";
    case Error::Kind::kNotFound: return "NotFound";
    case Error::Kind::kInvalidArgument: return "InvalidArgument";
    case Error::Kind::kAuthentication: return "Authentication";
    case Error::Kind::kTls: return "Tls";
    case Error::Kind::kInvalidSettings: return "InvalidSettings";
    case Error::Kind::kTimedOut: return "TimedOut";
    case Error::Kind::kUnavailable: return "Unavailable";
    case Error::Kind::kRefused: return "Refused";
  }
  return "Other";
}

}  // namespace vendrel
