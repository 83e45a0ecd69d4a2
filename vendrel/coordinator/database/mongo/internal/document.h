// The stored form of every record: record to BSON document and back. The
// encoding of each value type, which queries share, is in values.h.
#pragma once

#include <bson/bson.h>

#include "vendrel/coordinator/database/mongo/internal/bson.h"
#include "vendrel/shared/model/records.h"
#include "vendrel/shared/utils/error.h"

namespace vendrel::mongo {

// Whole documents, with the fields that fields.h lists. Every field is
// written, in list order. The only failures are a map key holding a NUL
// byte, which no BSON key can carry, and a document past libbson's size
// limit; either way no document.
Result<Bson> ToDocument(const model::Subject& s);
Result<Bson> ToDocument(const model::Check& c);
Result<Bson> ToDocument(const model::Alert& a);
Result<Bson> ToDocument(const model::CheckResult& r);
Result<Bson> ToDocument(const model::CheckState& s);
Result<Bson> ToDocument(const model::Period& p);

// Whole documents into records. The record is reset first; keys match
// exactly, unknown keys are skipped and missing ones leave zero values. A
// key that appears twice is read twice, so the last one wins.
void FromDocument(const bson_t* doc, model::Subject* out);
void FromDocument(const bson_t* doc, model::Check* out);
void FromDocument(const bson_t* doc, model::Alert* out);
void FromDocument(const bson_t* doc, model::CheckResult* out);
void FromDocument(const bson_t* doc, model::CheckState* out);
void FromDocument(const bson_t* doc, model::Period* out);

}  // namespace vendrel::mongo
