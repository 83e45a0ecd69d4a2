// Reading the configuration file. Keys are applied in file order, duplicates
// included, so decoding runs on the parser's event stream rather than on a
// parsed document. Error texts never carry a value from the file: it may
// hold passwords.

#include "vendrel/coordinator/config/load_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

#include "vendrel/coordinator/config/internal/json_reader.h"

namespace vendrel::config {

namespace {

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

// A key the file can set and the member it sets; the member's type says
// which values the key takes.
struct Field {
  const char* name;
  std::variant<UUID Configuration::*, bool Configuration::*,
               std::shared_ptr<config::Peers> Configuration::*,
               std::shared_ptr<model::AppContextFactory> Configuration::*,
               int64_t Configuration::*, std::string Configuration::*,
               std::vector<std::string> Configuration::*>
      member;
};

// In the order of Field::member's alternatives.
enum class FieldKind { kID, kBool, kPeers, kFactory, kInt, kText, kTexts };

FieldKind KindOf(const Field& f) { return static_cast<FieldKind>(f.member.index()); }

const std::vector<Field>& Fields() {
  static const std::vector<Field> fields = [] {
    std::vector<Field> all;
    VisitConfigFields([&](const char* name, auto member) {
      all.push_back({name, member});
    });
    return all;
  }();
  return fields;
}

// What a field takes, for error texts.
const char* Needs(FieldKind k) {
  switch (k) {
    case FieldKind::kID: return "needs a UUID string";
    case FieldKind::kBool: return "needs true or false";
    case FieldKind::kPeers: return "needs an object";
    case FieldKind::kFactory: return "can only be null";
    case FieldKind::kInt: return "needs an integer";
    case FieldKind::kText: return "needs a string";
    case FieldKind::kTexts: return "needs an array of strings";
  }
  return "needs another value";
}

struct PeerField {
  const char* name;
  int64_t Peers::*integer;
};

const std::vector<PeerField>& PeerFields() {
  static const std::vector<PeerField> fields = [] {
    std::vector<PeerField> all;
    VisitPeerFields([&](const char* name, int64_t Peers::*integer) {
      all.push_back({name, integer});
    });
    return all;
  }();
  return fields;
}

// An exact match wins over a case-insensitive one.
template <class T>
const T* Lookup(const std::vector<T>& table, std::string_view key) {
  for (const T& f : table) {
    if (key == f.name) return &f;
  }
  for (const T& f : table) {
    if (EqualFold(key, f.name)) return &f;
  }
  return nullptr;
}

// One callable made of several lambdas, for std::visit.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Sets the members of a configuration from the values of their keys, and
// keeps the first value of a wrong kind. It knows nothing of nesting: the
// decoder says which key a value belongs to.
class Applier {
 public:
  explicit Applier(Configuration& config) : config_(config) {}

  Error Result() const { return stop_ ? stop_ : first_; }

  // A value that is no container, under a top-level key. Returns false to
  // stop decoding.
  bool Apply(const Field& f, const JsonValue& v) {
    const bool is_null = v.kind == JsonKind::kNull;
    const char* kind = KindText(v.kind);
    return std::visit(
        Overloaded{
            [&](UUID Configuration::*id) {
              if (v.text == nullptr) {
                Mismatch(f, kind);
              } else if (auto [parsed, err] = ParseUUID(*v.text); err) {
                stop_ = Error::New(Name(f.name) + ": " + UUIDFault(err));
                return false;
              } else {
                config_.*id = parsed;
              }
              return true;
            },
            [&](bool Configuration::*flag) {
              if (v.kind == JsonKind::kBool) {
                config_.*flag = v.boolean;
              } else if (!is_null) {
                Mismatch(f, kind);
              }
              return true;
            },
            [&](std::shared_ptr<config::Peers> Configuration::*) {
              // null keeps the default record: Init needs one to configure.
              if (!is_null) Mismatch(f, kind);
              return true;
            },
            [&](std::shared_ptr<model::AppContextFactory> Configuration::*factory) {
              if (is_null) {
                (config_.*factory).reset();
              } else {
                Mismatch(f, kind);
              }
              return true;
            },
            [&](int64_t Configuration::*integer) {
              ApplyInt(v, config_.*integer, [&](const char* got) { Mismatch(f, got); });
              return true;
            },
            [&](std::string Configuration::*text) {
              if (v.text != nullptr) {
                config_.*text = *v.text;
              } else if (!is_null) {
                Mismatch(f, kind);
              }
              return true;
            },
            [&](std::vector<std::string> Configuration::*texts) {
              if (is_null) {
                (config_.*texts).clear();
              } else {
                Mismatch(f, kind);
              }
              return true;
            },
        },
        f.member);
  }

  // A container opens under a top-level key; true when its contents are to
  // be read, as the members of "Peers" or the texts of a list.
  bool Open(const Field& f, JsonKind container) {
    const bool object = container == JsonKind::kObject;
    if (object && KindOf(f) == FieldKind::kPeers) {
      auto member = std::get<std::shared_ptr<config::Peers> Configuration::*>(f.member);
      if (!(config_.*member)) config_.*member = NewPeers();
      peers_ = (config_.*member).get();
      return true;
    }
    if (!object && KindOf(f) == FieldKind::kTexts) {
      texts_.clear();
      texts_ok_ = true;
      texts_field_ = &f;
      return true;
    }
    Mismatch(f, KindText(container));
    return false;
  }

  // A value under a key of "Peers".
  void ApplyPeer(const PeerField& f, const JsonValue& v) {
    ApplyInt(v, peers_->*(f.integer), [&](const char* got) { PeerMismatch(f, got); });
  }
  void PeerMismatch(const PeerField& f, const char* got) {
    WrongKind(PeerName(f.name) + " " + Needs(FieldKind::kInt), got);
  }

  // A member of the list being read; something other than a text or null
  // spoils the list.
  void AddText(const JsonValue& v) {
    if (v.text != nullptr) {
      texts_.push_back(*v.text);
    } else if (v.kind == JsonKind::kNull) {
      texts_.emplace_back();
    } else {
      texts_ok_ = false;
    }
  }
  void SpoilTexts() { texts_ok_ = false; }
  // The list closes: it replaces the member whole, or not at all.
  void EndTexts() {
    if (texts_ok_) {
      config_.*std::get<std::vector<std::string> Configuration::*>(texts_field_->member) = texts_;
    } else {
      WrongKind(Name(texts_field_->name) + " " + Needs(FieldKind::kTexts),
                "array holding other values");
    }
  }

  void WrongKind(const std::string& what, const char* got) {
    if (!first_) first_ = Error::New(what + ", got " + got);
  }

 private:
  static std::string Name(const char* field) {
    return std::string("config: \"") + field + "\"";
  }
  static std::string PeerName(const char* field) {
    return std::string("config: \"Peers.") + field + "\"";
  }

  void Mismatch(const Field& f, const char* got) {
    WrongKind(Name(f.name) + " " + Needs(KindOf(f)), got);
  }

  template <class OnMismatch>
  static void ApplyInt(const JsonValue& v, int64_t& dst, OnMismatch mismatch) {
    if (v.is_int) {
      dst = v.integer;
    } else if (v.not_int != NotInteger::kNone) {
      mismatch(NotIntegerText(v.not_int));
    } else if (v.kind != JsonKind::kNull) {
      mismatch(KindText(v.kind));
    }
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
  Peers* peers_ = nullptr;              // the record "Peers" sets
  const Field* texts_field_ = nullptr;  // the list being read
  std::vector<std::string> texts_;
  bool texts_ok_ = true;
  Error first_;  // first value of the wrong kind
  Error stop_;   // an error that ended decoding
};

// Follows the reader's events through the nesting of the file: which key a
// value belongs to, and which containers nothing reads and are skipped by
// depth. What the values do is the applier's.
class Decoder : public JsonHandler {
 public:
  explicit Decoder(Configuration& config) : apply_(config) {}

  Error Result() const { return apply_.Result(); }

  void Key(const std::string& k) override {
    if (Where() == Frame::kTop) {
      field_ = Lookup(Fields(), k);
    } else if (Where() == Frame::kPeers) {
      peer_field_ = Lookup(PeerFields(), k);
    }
  }

  void Open(JsonKind container) override {
    Frame f = Frame::kSkip;
    switch (Where()) {
      case Frame::kNone:
        if (container == JsonKind::kObject) {
          f = Frame::kTop;
        } else {
          apply_.WrongKind("config: needs a JSON object", KindText(container));
        }
        break;
      case Frame::kTop:
        if (field_ != nullptr && apply_.Open(*field_, container)) {
          f = KindOf(*field_) == FieldKind::kPeers ? Frame::kPeers : Frame::kTexts;
        }
        break;
      case Frame::kPeers:
        if (peer_field_ != nullptr) apply_.PeerMismatch(*peer_field_, KindText(container));
        break;
      case Frame::kTexts:
        apply_.SpoilTexts();
        break;
      case Frame::kSkip:
        break;
    }
    frames_.push_back(f);
  }

  void Close(JsonKind) override {
    Frame f = frames_.back();
    frames_.pop_back();
    if (f == Frame::kTexts) apply_.EndTexts();
  }

  bool Scalar(const JsonValue& v) override {
    switch (Where()) {
      case Frame::kNone:
        // A file holding only null leaves the defaults, as an empty object.
        if (v.kind != JsonKind::kNull) {
          apply_.WrongKind("config: needs a JSON object", KindText(v.kind));
        }
        return true;
      case Frame::kTop:
        return field_ == nullptr || apply_.Apply(*field_, v);
      case Frame::kPeers:
        if (peer_field_ != nullptr) apply_.ApplyPeer(*peer_field_, v);
        return true;
      case Frame::kTexts:
        apply_.AddText(v);
        return true;
      case Frame::kSkip:
        return true;
    }
    return true;
  }

 private:
  enum class Frame { kNone, kTop, kPeers, kTexts, kSkip };

  Frame Where() const {
    return frames_.empty() ? Frame::kNone : frames_.back();
  }

  Applier apply_;
  std::vector<Frame> frames_;
  const Field* field_ = nullptr;
  const PeerField* peer_field_ = nullptr;
};

}  // namespace

Error DecodeConfig(std::string_view text, Configuration& config) {
  try {
    Decoder decoder(config);
    if (Error err = ReadJson(text, decoder)) return err;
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
