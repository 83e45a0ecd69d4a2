// Building queries and pipelines: the query shapes the repositories share.
#pragma once

#include <bson/bson.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vendrel/coordinator/database/mongo/internal/bson.h"
#include "vendrel/coordinator/database/mongo/internal/embedded.h"
#include "vendrel/coordinator/database/mongo/internal/values.h"
#include "vendrel/shared/model/records.h"
#include "vendrel/shared/utils/error.h"

namespace vendrel::mongo {

// The error of a query or pipeline on the collection named that could not be
// built, such as one holding a value too large for a document. A filter
// missing a part would match more than asked, so nothing is sent.
Error NotBuilt(const std::string& collection);

// {key: null}: in a query, the field is null or missing.
bool AppendNull(bson_t* b, std::string_view key);

// {"_id": id}, encoded as the stored identity.
Bson ByID(const UUID& id);
Bson ByID(const model::SubjectCheckID& id);

// {key: {op: values}}, such as {"roles": {"$in": [...]}}; the list is
// written by the codec of the stored field it is compared with.
template <class List>
bool AppendListOp(bson_t* q, std::string_view key, std::string_view op,
                  const List& values) {
  return AppendDoc(q, key, [&](bson_t* sub) {
    return Codec<List>::Append(sub, op, values);
  });
}

template <class List>
bool AppendIn(bson_t* q, std::string_view key, const List& values) {
  return AppendListOp(q, key, "$in", values);
}

// The text with every regular-expression metacharacter escaped, so that a
// "$regex" matches it literally.
std::string QuoteMeta(std::string_view text);

// Appends {"$regex": QuoteMeta(text), "$options": "i"} under key: the value
// contains text, letter case ignored. False when the pattern cannot be
// held by a document; it is not built then.
bool AppendContains(bson_t* query, std::string_view key, std::string_view text);

// The query of the name/role/tag searches: "name" contains name (letter
// case ignored), "roles" holds role, "tags" holds tag; an empty argument
// adds nothing, so three empty ones match everything. Null when an argument
// cannot be appended.
Bson SearchQuery(const std::string& name, const std::string& role,
                 const std::string& tag);

// The pipeline stage {"$group": {"_id": by, "count": {"$sum": 1}}}: how
// many documents share each value of the expression by.
bool AppendCountBy(bson_t* stage, std::string_view by);

}  // namespace vendrel::mongo
