// The stored form of every record: record to BSON document and back, and
// query values encoded exactly as the fields they are compared with.
#pragma once

#include <bson/bson.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "coordinator/database/mongo/bson.h"
#include "shared/model/records.h"
#include "shared/utils/error.h"

namespace vendrel::mongo {

// Whole documents. Every field is written, in declaration order. The only
// failures are a map key holding a NUL byte, which no BSON key can carry,
// and a document past libbson's size limit; either way no document.
Result<Bson> ToDocument(const model::Subject& s);
Result<Bson> ToDocument(const model::Check& c);
Result<Bson> ToDocument(const model::Alert& a);
Result<Bson> ToDocument(const model::CheckResult& r);
Result<Bson> ToDocument(const model::CheckState& s);
Result<Bson> ToDocument(const model::Period& p);

// Single values, for documents and queries alike. Keys may be dotted paths.
// False when libbson refuses the element (a NUL in the key, or the document
// would grow too large); the document must then be discarded.
bool AppendUUID(bson_t* b, std::string_view key, const UUID& id);
bool AppendPair(bson_t* b, std::string_view key,
                const model::SubjectCheckID& pair);
bool AppendTime(bson_t* b, std::string_view key, model::Time t);
// 32-bit when the value fits, else 64-bit.
bool AppendInt(bson_t* b, std::string_view key, int64_t v);
bool AppendString(bson_t* b, std::string_view key, std::string_view s);
bool AppendStrings(bson_t* b, std::string_view key, const model::Strings& v);
bool AppendUUIDs(bson_t* b, std::string_view key, const std::vector<UUID>& v);
// Arrays of the enumerations' numbers, each by the AppendInt rule.
bool AppendEnums(bson_t* b, std::string_view key,
                 const std::vector<model::CheckType>& v);
bool AppendEnums(bson_t* b, std::string_view key,
                 const std::vector<model::CheckStatus>& v);
bool AppendEnums(bson_t* b, std::string_view key,
                 const std::vector<model::PeriodType>& v);

// Whole documents into records. The record is reset first; keys match
// exactly, unknown keys are skipped and missing ones leave zero values.
void FromDocument(const bson_t* doc, model::Subject* out);
void FromDocument(const bson_t* doc, model::Check* out);
void FromDocument(const bson_t* doc, model::Alert* out);
void FromDocument(const bson_t* doc, model::CheckResult* out);
void FromDocument(const bson_t* doc, model::CheckState* out);
void FromDocument(const bson_t* doc, model::Period* out);

// Single values at an iterator, as the record readers convert them; an
// element of a type that does not convert gives the zero value.
//
// Integers come from int32, int64, bool, and doubles truncated toward zero
// (NaN gives 0, doubles beyond the int64 range give its nearest end).
int64_t ReadInt(const bson_iter_t& it);
// Binary subtype 0 or 2, at most 16 bytes; other subtypes give all zeros.
UUID ReadUUID(const bson_iter_t& it);
model::Time ReadTime(const bson_iter_t& it);
std::string ReadString(const bson_iter_t& it);
model::Strings ReadStrings(const bson_iter_t& it);
model::SubjectCheckID ReadPair(const bson_iter_t& it);

}  // namespace vendrel::mongo
