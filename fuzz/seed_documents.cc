// Writes the seed documents of fuzz_document into a folder: one stored
// document of each kind (the filled records the document tests use), written
// by ToDocument, and one holding every key of the field lists as an element
// type the readers convert from.
//   seed_documents DIR
#include <bson/bson.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>

#include "vendrel/coordinator/database/mongo/internal/bson.h"
#include "vendrel/coordinator/database/mongo/internal/document.h"
#include "vendrel/coordinator/database/mongo/internal/fields.h"
#include "tests/support/filled_records.h"

using namespace vendrel::mongo;
namespace model = vendrel::model;
using model::Time;
using vendrel::UUID;

namespace {

std::string dir;

bool Save(const std::string& name, const bson_t* doc) {
  std::string_view bytes = BsonBytes(doc);
  std::ofstream(dir + "/" + name, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return true;
}

template <class Record>
bool Write(const std::string& name, const Record& r) {
  auto [doc, err] = ToDocument(r);
  if (err) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), err.Text().c_str());
    return false;
  }
  return Save(name, doc.get());
}

// Writes each key of the field lists once, as an element that the readers
// convert rather than the one ToDocument writes. The n-th key of a value
// kind takes that kind's n-th odd element, in turn.
class OddWriter {
 public:
  explicit OddWriter(bson_t* b) : b_(b) {}

  template <class T>
  void operator()(std::string_view key, const T& value) {
    if (!seen_.insert(std::string(key)).second) return;
    k_ = key.data();
    n_ = static_cast<int>(key.size());
    if constexpr (std::is_enum_v<T>) {
      Int();
    } else {
      Odd(value);
    }
  }

 private:
  // libbson adds the inner length prefix of the old binary subtype.
  static constexpr uint8_t kOld[] = {1, 2, 3,  4,  5,  6,  7,  8,
                                     9, 10, 11, 12, 13, 14, 15, 16};
  static constexpr uint8_t kShort[] = {1, 2, 3};

  void Int() {
    switch (ints_++ % 4) {
      case 0: bson_append_double(b_, k_, n_, -3.9); break;
      case 1: bson_append_double(b_, k_, n_, 1e300); break;
      case 2: bson_append_double(b_, k_, n_, NAN); break;
      default: bson_append_bool(b_, k_, n_, true); break;
    }
  }
  void Odd(int64_t) { Int(); }
  void Odd(const UUID&) {
    switch (uuids_++ % 3) {
      case 0:
        bson_append_binary(b_, k_, n_, BSON_SUBTYPE_BINARY_DEPRECATED, kOld,
                           sizeof kOld);
        break;
      case 1:
        bson_append_binary(b_, k_, n_, BSON_SUBTYPE_BINARY, kShort,
                           sizeof kShort);
        break;
      default: bson_append_null(b_, k_, n_); break;
    }
  }
  void Odd(const Time&) {
    switch (times_++ % 3) {
      case 0: bson_append_date_time(b_, k_, n_, INT64_MIN); break;
      case 1: bson_append_date_time(b_, k_, n_, INT64_MAX); break;
      default: bson_append_null(b_, k_, n_); break;
    }
  }
  void Odd(const std::string&) { bson_append_null(b_, k_, n_); }
  void Odd(const model::SubjectCheckID&) {
    bson_t child;
    bson_append_document_begin(b_, k_, n_, &child);
    bson_append_binary(&child, "checkid", -1, BSON_SUBTYPE_UUID, kOld,
                       sizeof kOld);
    bson_append_null(&child, "subjectid", -1);
    bson_append_document_end(b_, &child);
  }
  void Odd(const model::Strings&) {
    bson_t child;
    bson_append_array_begin(b_, k_, n_, &child);
    bson_append_utf8(&child, "0", -1, "a", -1);
    bson_append_int32(&child, "1", -1, 5);
    bson_append_null(&child, "2", -1);
    bson_append_array_end(b_, &child);
  }
  void Odd(const std::vector<UUID>&) {
    bson_t child;
    bson_append_array_begin(b_, k_, n_, &child);
    bson_append_binary(&child, "0", -1, BSON_SUBTYPE_BINARY_DEPRECATED, kOld,
                       sizeof kOld);
    bson_append_binary(&child, "1", -1, BSON_SUBTYPE_BINARY, kShort,
                       sizeof kShort);
    bson_append_null(&child, "2", -1);
    bson_append_utf8(&child, "3", -1, "x", -1);
    bson_append_array_end(b_, &child);
  }
  void Odd(const model::Parameters&) {
    bson_t child;
    bson_append_document_begin(b_, k_, n_, &child);
    bson_append_utf8(&child, "k", -1, "v", -1);
    bson_append_utf8(&child, "k", -1, "again", -1);
    bson_append_int64(&child, "n", -1, 1);
    bson_append_document_end(b_, &child);
  }
  void Odd(const model::TimeMap&) {
    bson_t child;
    bson_append_document_begin(b_, k_, n_, &child);
    bson_append_null(&child, "a", -1);
    bson_append_date_time(&child, "a", -1, -1);
    bson_append_utf8(&child, "b", -1, "x", -1);
    bson_append_document_end(b_, &child);
  }

  bson_t* b_;
  const char* k_ = nullptr;
  int n_ = 0;
  int ints_ = 0, uuids_ = 0, times_ = 0;
  std::set<std::string> seen_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: seed_documents DIR\n");
    return 2;
  }
  dir = argv[1];
  const vendrel::testsupport::FilledRecords r = vendrel::testsupport::Filled();
  const model::Subject& subject = r.subject;
  const model::Check& check = r.check;
  const model::Alert& alert = r.alert;
  const model::CheckResult& result = r.result;
  const model::CheckState& state = r.state;
  const model::Period& period = r.period;

  bool ok = Write("subject.bson", subject) && Write("check.bson", check) &&
            Write("alert.bson", alert) && Write("check_result.bson", result) &&
            Write("check_state.bson", state) && Write("period.bson", period) &&
            Write("empty.bson", model::Subject{});

  // Element types that are converted rather than written: doubles, bools,
  // nulls, the old binary subtype, a short UUID and the extreme dates.
  Bson odd = NewBson();
  OddWriter w(odd.get());
  Fields(w, subject);
  Fields(w, check);
  Fields(w, alert);
  Fields(w, result);
  Fields(w, state);
  Fields(w, period);
  ok = ok && Save("converted.bson", odd.get());
  return ok ? 0 : 1;
}
