/*
 * Counts the distinct members of a list field with an aggregation on the server, so the documents
 * themselves are not fetched.
 */
#include "vendrel/coordinator/database/mongo/crud.h"

#include <string>

namespace vendrel::mongo {

Result<int64_t> CountDistinctMembers(Collection& c, const char* key) {
  const std::string path = std::string("$") + key;
  // Skips empty lists, unwinds the others to one row per member, groups equal members, then counts
  // the groups: lists [a, b] and [b] give 2.
  Bson pipeline(BCON_NEW(
      "pipeline", "[",
      "{", "$match", "{", key, "{", "$not", "{", "$size", BCON_INT32(0), "}", "}", "}", "}",
      "{", "$unwind", BCON_UTF8(path.c_str()), "}",
      "{", "$group", "{", "_id", BCON_UTF8(path.c_str()),
                          "count", "{", "$sum", BCON_INT32(1), "}", "}", "}",
      "{", "$group", "{", "_id", BCON_UTF8("count"),
                          "count", "{", "$sum", BCON_INT32(1), "}", "}", "}",
      "]"));
  int64_t count = 0;
  Error err = c.Aggregate(pipeline.get(), true, [&](const bson_t* row) {
    bson_iter_t it;
    if (bson_iter_init_find(&it, row, "count") &&
        (BSON_ITER_HOLDS_INT32(&it) || BSON_ITER_HOLDS_INT64(&it))) {
      count = bson_iter_as_int64(&it);
    }
  });
  if (err) return {0, err};
  return {count, Error()};
}

}  // namespace vendrel::mongo
