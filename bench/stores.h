// The one store that the repository benchmarks time on each side: the
// template check under a new identifier, through CheckRepo or through the
// bare driver, each making its identifier and time stamp as it would.
#pragma once

#include <mongoc/mongoc.h>

#include "bench/hand_bson.h"
#include "bench/hand_records.h"
#include "vendrel/coordinator/database/mongo/internal/handles.h"
#include "vendrel/shared/model/records.h"
#include "vendrel/shared/model/repos.h"
#include "vendrel/shared/utils/error.h"

namespace vendrel::bench {

// Stores sample through the repository; check is the caller's, so that
// its storage is reused from call to call.
inline Error StoreOurs(model::CheckRepo& repo, const model::Check& sample, model::Check& check) {
  check = sample;
  check.Modified = model::Time::Now();
  return repo.Create(check);
}

// The same with nothing but the driver; false with error filled when the
// driver fails.
inline bool StoreDriver(mongoc_collection_t* coll, const model::Check& sample,
                        model::Check& check, bson_error_t* error) {
  check = sample;
  check.ID = HandTimeUUID();
  check.Modified = model::Time::Now();
  mongo::StackBson doc, selector, opts;
  Write(doc.get(), check);
  PutID(selector.get(), "_id", check.ID);
  BSON_APPEND_BOOL(opts.get(), "upsert", true);
  return mongoc_collection_replace_one(coll, selector.get(), doc.get(), opts.get(), nullptr,
                                       error);
}

}  // namespace vendrel::bench
