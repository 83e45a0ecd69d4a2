// Records to documents and back, each by walking the record's field list
// and taking each field by its type's codec.
#include "vendrel/coordinator/database/mongo/internal/document.h"

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "vendrel/coordinator/database/mongo/internal/fields.h"
#include "vendrel/coordinator/database/mongo/internal/values.h"

namespace vendrel::mongo {

namespace {

// Stops at the first element libbson refuses.
struct Writer {
  bson_t* b;
  bool ok = true;

  template <class T>
  void operator()(std::string_view key, const T& value) {
    if (ok) ok = Codec<T>::Append(b, key, value);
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
  template <class V>
  void operator()(std::string_view, const std::map<std::string, V>& m) {
    if (!err) err = CheckKeys(m, Codec<std::map<std::string, V>>::kEntry);
  }
};

// The document's length and terminator, then each element's type, key,
// key terminator and value.
struct Sizer {
  size_t bytes = 5;

  template <class T>
  void operator()(std::string_view key, const T& value) {
    bytes += 2 + key.size() + Codec<T>::Bytes(value);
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

// Reads one element into the field listed under its key, if any.
struct Reader {
  std::string_view key;
  const bson_iter_t& it;
  bool done = false;

  template <class T>
  void operator()(std::string_view k, T& field) {
    if (!done && k == key) {
      Codec<T>::Read(it, &field);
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
