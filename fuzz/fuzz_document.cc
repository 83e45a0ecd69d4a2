// Stored documents from any bytes. Bytes that make a BSON document are read
// into every kind of record; the record is written back and read again,
// which must give the same record and, written once more, the same bytes.
#include <bson/bson.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vendrel/coordinator/database/mongo/internal/bson.h"
#include "vendrel/coordinator/database/mongo/internal/document.h"
#include "vendrel/coordinator/database/mongo/internal/values.h"
#include "fuzz/check.h"

using namespace vendrel::mongo;
using vendrel::fuzz::Check;
namespace model = vendrel::model;

namespace {

template <class Record>
void RoundTrip(const bson_t* doc) {
  Record first;
  FromDocument(doc, &first);
  // Keys read from BSON hold no NUL, and a record read from a document
  // writes to about its size, so writing has no reason to fail.
  auto [written, err] = ToDocument(first);
  Check(!err && written != nullptr, "a record read from a document is not written");
  Record second;
  FromDocument(written.get(), &second);
  Check(first == second, "a record written and read back differs");
  auto [again, err2] = ToDocument(second);
  Check(!err2 && again != nullptr, "a record read back is not written");
  Check(BsonBytes(written.get()) == BsonBytes(again.get()),
        "the same record is written to other bytes");
}

// The single-value readers, as aggregation rows use them, on every element
// at every depth.
void ReadEach(const bson_t* doc, int depth) {
  bson_iter_t it;
  if (!bson_iter_init(&it, doc)) return;
  while (bson_iter_next(&it)) {
    ReadInt(it);
    ReadUUID(it);
    ReadTime(it);
    ReadString(it);
    ReadStrings(it);
    ReadPair(it);
    if (depth < 8 && (BSON_ITER_HOLDS_DOCUMENT(&it) || BSON_ITER_HOLDS_ARRAY(&it))) {
      uint32_t len = 0;
      const uint8_t* data = nullptr;
      if (BSON_ITER_HOLDS_DOCUMENT(&it)) {
        bson_iter_document(&it, &len, &data);
      } else {
        bson_iter_array(&it, &len, &data);
      }
      bson_t child;
      if (data != nullptr && bson_init_static(&child, data, len)) {
        ReadEach(&child, depth + 1);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bson doc = BsonFromBytes(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (!doc) return 0;
  RoundTrip<model::Subject>(doc.get());
  RoundTrip<model::Check>(doc.get());
  RoundTrip<model::Alert>(doc.get());
  RoundTrip<model::CheckResult>(doc.get());
  RoundTrip<model::CheckState>(doc.get());
  RoundTrip<model::Period>(doc.get());
  ReadEach(doc.get(), 0);
  return 0;
}
