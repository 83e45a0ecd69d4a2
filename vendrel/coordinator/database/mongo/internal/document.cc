// Records to documents and back, each by walking the record's field list.
#include "vendrel/coordinator/database/mongo/internal/document.h"

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "vendrel/coordinator/database/mongo/internal/fields.h"

namespace vendrel::mongo {

namespace {

template <class T>
concept Enum = std::is_enum_v<T>;

// Writing: each field by the encoder of its type.
bool Append(bson_t* b, std::string_view k, const UUID& v) {
  return AppendUUID(b, k, v);
}
bool Append(bson_t* b, std::string_view k, const model::SubjectCheckID& v) {
  return AppendPair(b, k, v);
}
bool Append(bson_t* b, std::string_view k, const std::string& v) {
  return AppendString(b, k, v);
}
bool Append(bson_t* b, std::string_view k, model::Time v) {
  return AppendTime(b, k, v);
}
bool Append(bson_t* b, std::string_view k, int64_t v) {
  return AppendInt(b, k, v);
}
bool Append(bson_t* b, std::string_view k, Enum auto v) {
  return AppendInt(b, k, static_cast<int64_t>(v));
}
bool Append(bson_t* b, std::string_view k, const model::Strings& v) {
  return AppendStrings(b, k, v);
}
bool Append(bson_t* b, std::string_view k, const std::vector<UUID>& v) {
  return AppendUUIDs(b, k, v);
}
bool Append(bson_t* b, std::string_view k, const model::Parameters& v) {
  return AppendParameters(b, k, v);
}
bool Append(bson_t* b, std::string_view k, const model::TimeMap& v) {
  return AppendTimes(b, k, v);
}

// Stops at the first element libbson refuses.
struct Writer {
  bson_t* b;
  bool ok = true;

  template <class T>
  void operator()(std::string_view key, const T& value) {
    if (ok) ok = Append(b, key, value);
  }
};

// A BSON key ends at its first NUL, so such a map key cannot be stored as
// it is; the record is refused rather than stored under a shortened key.
// The key is not echoed: it may hold anything.
template <class Map>
Error CheckKeys(const Map& m, const char* what) {
  for (const auto& entry : m) {
    if (entry.first.find('\0') != std::string::npos) {
      return Error::New(std::string(what) + " key holds a NUL byte");
    }
  }
  return Error();
}

// The first refused map key, in field order.
struct KeyChecker {
  Error err;

  template <class T>
  void operator()(std::string_view, const T&) {}
  void operator()(std::string_view, const model::Parameters& m) {
    if (!err) err = CheckKeys(m, "parameter");
  }
  void operator()(std::string_view, const model::TimeMap& m) {
    if (!err) err = CheckKeys(m, "reminder");
  }
};

// Bytes a value takes after its element's type and key, at most (an
// integer may take 4 of its 8). An array or map is its length, its
// elements and its terminator; each element is a type byte, a key with its
// terminator and the value.
size_t ValueBytes(const UUID&) { return 4 + 1 + 16; }
size_t ValueBytes(const model::SubjectCheckID&) {
  return 5 + (2 + 9 + 21) + (2 + 7 + 21);
}
size_t ValueBytes(const std::string& s) { return 4 + s.size() + 1; }
size_t ValueBytes(model::Time) { return 8; }
size_t ValueBytes(int64_t) { return 8; }
size_t ValueBytes(Enum auto) { return 8; }

// The type bytes and keys "0", "1", ... of an array of n elements.
size_t ArrayKeyBytes(size_t n) {
  size_t bytes = 3 * n;  // type, first digit, terminator
  for (size_t from = 10; from < n; from *= 10) bytes += n - from;  // more digits
  return bytes;
}

size_t ValueBytes(const model::Strings& v) {
  size_t n = 5 + ArrayKeyBytes(v.size());
  for (const std::string& s : v) n += ValueBytes(s);
  return n;
}
size_t ValueBytes(const std::vector<UUID>& v) {
  return 5 + ArrayKeyBytes(v.size()) + v.size() * ValueBytes(UUID{});
}
size_t ValueBytes(const model::Parameters& m) {
  size_t n = 5;
  for (const auto& [k, v] : m) n += 2 + k.size() + ValueBytes(v);
  return n;
}
size_t ValueBytes(const model::TimeMap& m) {
  size_t n = 5;
  for (const auto& entry : m) n += 2 + entry.first.size() + 8;
  return n;
}

// The document's length and terminator, then each element's type, key,
// key terminator and value.
struct Sizer {
  size_t bytes = 5;

  template <class T>
  void operator()(std::string_view key, const T& value) {
    bytes += 2 + key.size() + ValueBytes(value);
  }
};

// A document with room for about `bytes`: one allocation up front rather
// than outgrowing libbson's 120-byte inline buffer, which costs a second
// allocation and a copy. libbson wants a byte more per open embedded
// document, hence a little slack. The hint is capped; past it the document
// grows as usual, up to libbson's limit.
Bson SizedBson(size_t bytes) {
  constexpr size_t kSlack = 16;
  constexpr size_t kMaxHint = size_t{1} << 20;
  bytes += kSlack;
  return Bson(bson_sized_new(bytes < kMaxHint ? bytes : kMaxHint));
}

template <class Record>
Result<Bson> Write(const Record& r) {
  KeyChecker check;
  Fields(check, r);
  if (check.err) return {nullptr, check.err};
  Sizer size;
  Fields(size, r);
  Bson doc = SizedBson(size.bytes);
  Writer writer{doc.get()};
  Fields(writer, r);
  if (!writer.ok) {
    return {nullptr, Error::New("document too large for BSON")};
  }
  return {std::move(doc), Error()};
}

// Reading: each field by the reader of its type.
void Read(const bson_iter_t& it, UUID* out) { *out = ReadUUID(it); }
void Read(const bson_iter_t& it, model::SubjectCheckID* out) {
  *out = ReadPair(it);
}
void Read(const bson_iter_t& it, std::string* out) { *out = ReadString(it); }
void Read(const bson_iter_t& it, model::Time* out) { *out = ReadTime(it); }
void Read(const bson_iter_t& it, int64_t* out) { *out = ReadInt(it); }
template <Enum E>
void Read(const bson_iter_t& it, E* out) {
  *out = static_cast<E>(ReadInt(it));
}
void Read(const bson_iter_t& it, model::Strings* out) {
  *out = ReadStrings(it);
}
void Read(const bson_iter_t& it, std::vector<UUID>* out) {
  *out = ReadUUIDs(it);
}
void Read(const bson_iter_t& it, model::Parameters* out) {
  *out = ReadParameters(it);
}
void Read(const bson_iter_t& it, model::TimeMap* out) {
  *out = ReadTimes(it);
}

// Reads one element into the field listed under its key, if any.
struct Reader {
  std::string_view key;
  const bson_iter_t& it;
  bool done = false;

  template <class T>
  void operator()(std::string_view k, T& field) {
    if (!done && k == key) {
      Read(it, &field);
      done = true;
    }
  }
};

// One pass over the document; each element is looked up in the field list.
template <class Record>
void ReadInto(const bson_t* doc, Record* out) {
  *out = Record();
  bson_iter_t it;
  if (!bson_iter_init(&it, doc)) return;
  while (bson_iter_next(&it)) {
    Reader reader{{bson_iter_key(&it), bson_iter_key_len(&it)}, it};
    Fields(reader, *out);
  }
}

}  // namespace

Result<Bson> ToDocument(const model::Subject& s) { return Write(s); }
Result<Bson> ToDocument(const model::Check& c) { return Write(c); }
Result<Bson> ToDocument(const model::Alert& a) { return Write(a); }
Result<Bson> ToDocument(const model::CheckResult& r) { return Write(r); }
Result<Bson> ToDocument(const model::CheckState& s) { return Write(s); }
Result<Bson> ToDocument(const model::Period& p) { return Write(p); }

void FromDocument(const bson_t* doc, model::Subject* out) {
  ReadInto(doc, out);
}
void FromDocument(const bson_t* doc, model::Check* out) {
  ReadInto(doc, out);
}
void FromDocument(const bson_t* doc, model::Alert* out) {
  ReadInto(doc, out);
}
void FromDocument(const bson_t* doc, model::CheckResult* out) {
  ReadInto(doc, out);
}
void FromDocument(const bson_t* doc, model::CheckState* out) {
  ReadInto(doc, out);
}
void FromDocument(const bson_t* doc, model::Period* out) {
  ReadInto(doc, out);
}

}  // namespace vendrel::mongo
