/*
 * Counts the distinct members of a list field with one aggregation, so the server does the work
 * and a single row comes back through Collection::Aggregate.
 */
#include "vendrel/coordinator/database/mongo/internal/crud.h"

#include <string>

namespace vendrel::mongo {

Result<int64_t> CountDistinctMembers(Collection& c, const char* key) {
  const std::string path = std::string("$") + key;
  Bson pipeline = NewBson();
  // With the lists [a, b], [b] and [], the match drops the empty one, $unwind gives a, b, b, the
  // first grouping leaves a and b, and the last stage reduces these to one row with count 2.
  const bool built = AppendArray(pipeline.get(), "pipeline", [&](bson_t* stages) {
    return AppendDoc(stages, "0", [&](bson_t* stage) {
             return AppendDoc(stage, "$match", [&](bson_t* match) {
               return AppendDoc(match, key, [](bson_t* cond) {
                 return AppendDoc(cond, "$not", [](bson_t* size) {
                   // This also lets through documents that lack the key; $unwind then yields
                   // nothing for them.
                   return AppendInt(size, "$size", 0);
                 });
               });
             });
           }) &&
           AppendDoc(stages, "1", [&](bson_t* stage) {
             return AppendString(stage, "$unwind", path);
           }) &&
           AppendDoc(stages, "2", [&](bson_t* stage) {
             return AppendCountBy(stage, path);
           }) &&
           AppendDoc(stages, "3", [](bson_t* stage) {
             return AppendCountBy(stage, "count");
           });
  });
  if (!built) return {0, NotBuilt(c.FullName())};
  int64_t count = 0;
  Error err = c.Aggregate(pipeline.get(), true, [&](const bson_t* row) {
    bson_iter_t it;
    if (bson_iter_init_find(&it, row, "count") &&
        (BSON_ITER_HOLDS_INT32(&it) || BSON_ITER_HOLDS_INT64(&it))) {
      count = bson_iter_as_int64(&it);
    }
  });
  // ErrNotFound for no row goes to the caller as it is, whereas Collection::Count turns it into 0.
  if (err) return {0, err};
  return {count, Error()};
}

}  // namespace vendrel::mongo
