#include "coordinator/database/mongo/document.h"

#include <climits>
#include <cmath>
#include <utility>

namespace vendrel::mongo {

namespace {

// libbson takes lengths as int.
bool Fits(std::string_view s) { return s.size() < INT_MAX; }

using BeginFn = bool (*)(bson_t*, const char*, int, bson_t*);
using EndFn = bool (*)(bson_t*, bson_t*);

// Appends an embedded document or array under key; fill writes its
// elements.
template <class F>
bool AppendKeyed(bson_t* b, std::string_view key, BeginFn begin, EndFn end,
                 F fill) {
  // Checked before the cast to int below, which a longer key would overflow.
  if (!Fits(key)) return false;
  bson_t child;
  // When begin fails no child was opened, so there is nothing to close.
  if (!begin(b, key.data(), static_cast<int>(key.size()), &child)) {
    return false;
  }
  bool ok = fill(&child);
  // Always close the child: the parent is unusable until it is.
  return end(b, &child) && ok;
}

// A BSON array is a document whose keys are "0", "1", "2" and so on, so each index is turned into
// text for its key. An empty vector is stored as an empty array rather than left out.
template <class T, class F>
bool AppendArray(bson_t* b, std::string_view key, const std::vector<T>& v,
                 F append) {
  return AppendKeyed(b, key, bson_append_array_begin, bson_append_array_end,
                     [&](bson_t* child) {
                       for (size_t i = 0; i < v.size(); i++) {
                         // k points either into this buffer or at a constant inside libbson, so
                         // only k may be read. The longest index, 4294967295, has 10 digits and
                         // fits.
                         char buf[16];
                         const char* k;
                         size_t n = bson_uint32_to_string(
                             static_cast<uint32_t>(i), &k, buf, sizeof buf);
                         if (!append(child, std::string_view(k, n), v[i])) {
                           // Stops at the first element that fails; AppendKeyed still closes the
                           // child and passes the failure on.
                           return false;
                         }
                       }
                       return true;
                     });
}

// Each map key becomes a field name of the embedded document, in the map's own iteration order.
template <class Map, class F>
bool AppendMap(bson_t* b, std::string_view key, const Map& m, F append) {
  return AppendKeyed(b, key, bson_append_document_begin,
                     bson_append_document_end, [&](bson_t* child) {
                       for (const auto& [k, v] : m) {
                         if (!append(child, k, v)) return false;
                       }
                       return true;
                     });
}

bool AppendParameters(bson_t* b, std::string_view key,
                      const model::Parameters& m) {
  return AppendMap(b, key, m, AppendString);
}

bool AppendTimes(bson_t* b, std::string_view key, const model::TimeMap& m) {
  return AppendMap(b, key, m, AppendTime);
}

// Enums are stored by number, so renumbering an enumerator would change the meaning of records
// already stored.
template <class E>
bool AppendEnumArray(bson_t* b, std::string_view key, const std::vector<E>& v) {
  return AppendArray(b, key, v, [](bson_t* child, std::string_view k, E e) {
    return AppendInt(child, k, static_cast<int64_t>(e));
  });
}

// A BSON key ends at its first NUL, so such a map key cannot be stored as
// it is; the record is refused rather than stored under a shortened key.
// The key is not echoed: it may hold anything.
template <class Map>
Error CheckKeys(const Map& m, const char* what) {
  for (const auto& entry : m) {
    // Called before any document is allocated; `what` only names the kind of map, as in "parameter
    // key holds a NUL byte".
    if (entry.first.find('\0') != std::string::npos) {
      return Error::New(std::string(what) + " key holds a NUL byte");
    }
  }
  return Error();
}

// A document with room for about `bytes`: one allocation up front rather
// than outgrowing libbson's 120-byte inline buffer, which costs a second
// allocation and a copy. The hint is capped; past it the document grows as
// usual, up to libbson's limit.
Bson SizedBson(size_t bytes) {
  // 1,048,576 bytes. A larger estimate is cut to this, which limits only the first allocation and
  // not the document.
  constexpr size_t kMaxHint = size_t{1} << 20;
  return Bson(bson_sized_new(bytes < kMaxHint ? bytes : kMaxHint));
}

// Bytes the texts of a list or map take in a document, with each element's
// type, key and length.
size_t TextBytes(const model::Strings& v) {
  size_t n = 0;
  // The 16 covers type byte, index key with its NUL, four length bytes and the text's NUL, with
  // room to spare. "web" and "db" are estimated at 19 + 18 = 37 bytes. Being too low costs only a
  // reallocation.
  for (const std::string& s : v) n += s.size() + 16;
  return n;
}
// Counts keys and overhead but not the values, which the caller adds: text sizes for parameters, 8
// bytes per time for reminders.
template <class Map>
size_t KeyBytes(const Map& m) {
  size_t n = 0;
  for (const auto& entry : m) n += entry.first.size() + 16;
  return n;
}
size_t TextBytes(const model::Parameters& m) {
  size_t n = KeyBytes(m);
  for (const auto& entry : m) n += entry.second.size();
  return n;
}

// On failure the partly built document is destroyed along with the parameter, so no caller can
// store half a record.
Result<Bson> Done(Bson doc, bool ok) {
  if (!ok) return {nullptr, Error::New("document too large for BSON")};
  return {std::move(doc), Error()};
}

// Reading. Each converter reports whether the element converts; null
// converts to the zero value. Lists leave out elements that do not convert.

std::string_view Key(const bson_iter_t& it) {
  // The view points into the document's own bytes, so it must be copied if it is to outlive the
  // document, as ReadMap does.
  return {bson_iter_key(&it), bson_iter_key_len(&it)};
}

bool IsNull(const bson_iter_t& it) {
  return bson_iter_type(&it) == BSON_TYPE_NULL;
}

// Truncates toward zero. NaN has no integer and gives 0; doubles beyond
// the int64 range saturate, since the cast would be undefined.
int64_t Truncate(double d) {
  // Has to come first: NaN compares false with everything, so it would pass both range tests and
  // reach the cast.
  if (std::isnan(d)) return 0;
  // The bound is 2^63, one more than INT64_MAX, which a double cannot hold exactly; hence >= here.
  // -2^63 itself is a valid int64, hence the strict < below.
  if (d >= 9223372036854775808.0) return INT64_MAX;
  if (d < -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(d);
}

// Accepts every numeric type a writer may have used, so 60 stored as the double 60.0 still reads
// as 60. For other types *out is left untouched, and the caller has to set it beforehand.
bool ToInt(const bson_iter_t& it, int64_t* out) {
  switch (bson_iter_type(&it)) {
    case BSON_TYPE_INT32: *out = bson_iter_int32(&it); return true;
    case BSON_TYPE_INT64: *out = bson_iter_int64(&it); return true;
    case BSON_TYPE_DOUBLE: *out = Truncate(bson_iter_double(&it)); return true;
    case BSON_TYPE_BOOL: *out = bson_iter_bool(&it) ? 1 : 0; return true;
    case BSON_TYPE_NULL: *out = 0; return true;
    default: return false;
  }
}

// Any binary converts; only subtypes 0 and 2 carry a UUID. libbson hands
// subtype 2 data without its inner length prefix.
bool ToUUID(const bson_iter_t& it, UUID* out) {
  *out = UUID{};
  if (IsNull(it)) return true;
  if (bson_iter_type(&it) != BSON_TYPE_BINARY) return false;
  bson_subtype_t subtype;
  uint32_t len = 0;
  const uint8_t* data = nullptr;
  bson_iter_binary(&it, &subtype, &len, &data);
  // Binary of another subtype still returns true but leaves the zero UUID, so in a list it keeps
  // its place instead of being dropped.
  if (subtype == BSON_SUBTYPE_BINARY ||
      subtype == BSON_SUBTYPE_BINARY_DEPRECATED) {
    // Shorter data fills the leading bytes and leaves the rest zero; longer data is cut off.
    for (uint32_t i = 0; i < len && i < out->bytes.size(); i++) {
      out->bytes[i] = data[i];
    }
  }
  return true;
}

bool ToTime(const bson_iter_t& it, model::Time* out) {
  if (IsNull(it)) {
    *out = model::Time();
    return true;
  }
  // Only a BSON date converts. A plain number of milliseconds does not, and *out then keeps its
  // value.
  if (bson_iter_type(&it) != BSON_TYPE_DATE_TIME) return false;
  // The stored zero time, -62135596800000, lands on the zero time.
  *out = model::Time::FromUnixMillis(bson_iter_date_time(&it));
  return true;
}

bool ToString(const bson_iter_t& it, std::string* out) {
  if (IsNull(it)) {
    out->clear();
    return true;
  }
  if (bson_iter_type(&it) != BSON_TYPE_UTF8) return false;
  uint32_t len = 0;
  const char* s = bson_iter_utf8(&it, &len);
  // Assigned with the stored length, so text with NULs inside comes back whole, matching how
  // AppendString writes it.
  out->assign(s, len);
  return true;
}

// Walks the elements of an embedded document or array; false when the
// element is neither.
template <class F>
bool EachChild(const bson_iter_t& it, bson_type_t type, F f) {
  bson_iter_t child;
  // The caller names the type because bson_iter_recurse accepts both arrays and documents: without
  // the test a document would be read as a list.
  if (bson_iter_type(&it) != type || !bson_iter_recurse(&it, &child)) {
    return false;
  }
  while (bson_iter_next(&child)) f(child);
  return true;
}

// Gives an empty vector when the element is no array. With ToString, the array "a", 5, null, "b"
// becomes "a", "", "b": the number is left out, while null converts to empty text.
template <class T, class Conv>
std::vector<T> ReadArray(const bson_iter_t& it, Conv conv) {
  std::vector<T> v;
  EachChild(it, BSON_TYPE_ARRAY, [&](const bson_iter_t& e) {
    // Fresh for each element, so nothing carries over from the one before, and moving it out is
    // harmless.
    T x{};
    if (conv(e, &x)) v.push_back(std::move(x));
  });
  return v;
}

template <class Map, class Conv>
Map ReadMap(const bson_iter_t& it, Conv conv) {
  Map m;
  EachChild(it, BSON_TYPE_DOCUMENT, [&](const bson_iter_t& e) {
    typename Map::mapped_type x{};
    // BSON allows a key to occur twice; the last one that converts wins.
    if (conv(e, &x)) m.insert_or_assign(std::string(Key(e)), std::move(x));
  });
  return m;
}

model::Parameters ReadParameters(const bson_iter_t& it) {
  return ReadMap<model::Parameters>(it, ToString);
}

model::TimeMap ReadTimes(const bson_iter_t& it) {
  return ReadMap<model::TimeMap>(it, ToTime);
}

std::vector<UUID> ReadUUIDs(const bson_iter_t& it) {
  return ReadArray<UUID>(it, ToUUID);
}

// Walks a whole document, handing each element to f with its key.
template <class F>
void EachElement(const bson_t* doc, F f) {
  bson_iter_t it;
  // A document the iterator cannot open yields no elements, and the record stays as FromDocument
  // reset it.
  if (!bson_iter_init(&it, doc)) return;
  while (bson_iter_next(&it)) f(Key(it), it);
}

}  // namespace

// Writes the generic binary subtype 0, not the separate UUID subtype. The server compares subtypes
// too, so filters must be encoded the same way; ByID calls this function for that reason. ToUUID
// would read any subtype but 0 and 2 as zero.
bool AppendUUID(bson_t* b, std::string_view key, const UUID& id) {
  return Fits(key) &&
         bson_append_binary(b, key.data(), static_cast<int>(key.size()),
                            BSON_SUBTYPE_BINARY, id.bytes.data(),
                            static_cast<uint32_t>(id.bytes.size()));
}

bool AppendPair(bson_t* b, std::string_view key,
                const model::SubjectCheckID& pair) {
  // subjectid before checkid: the server compares sub-documents in order.
  return AppendKeyed(b, key, bson_append_document_begin,
                     bson_append_document_end, [&](bson_t* child) {
                       // && evaluates left to right, which fixes the order of the two fields as
                       // well as stopping on failure.
                       return AppendUUID(child, "subjectid", pair.SubjectID) &&
                              AppendUUID(child, "checkid", pair.CheckID);
                     });
}

// A BSON date counts whole milliseconds, so anything finer does not survive a round trip.
bool AppendTime(bson_t* b, std::string_view key, model::Time t) {
  return Fits(key) &&
         bson_append_date_time(b, key.data(), static_cast<int>(key.size()),
                               t.UnixMillis());
}

bool AppendInt(bson_t* b, std::string_view key, int64_t v) {
  if (!Fits(key)) return false;
  int len = static_cast<int>(key.size());
  // Takes the smaller type when the value fits: 2147483647 is stored as int32, 2147483648 as
  // int64. ToInt reads both.
  if (v >= INT32_MIN && v <= INT32_MAX) {
    return bson_append_int32(b, key.data(), len, static_cast<int32_t>(v));
  }
  return bson_append_int64(b, key.data(), len, v);
}

bool AppendString(bson_t* b, std::string_view key, std::string_view s) {
  // With an explicit length libbson copies the bytes as they are, NULs and
  // all, without checking UTF-8.
  return Fits(key) && Fits(s) &&
         bson_append_utf8(b, key.data(), static_cast<int>(key.size()),
                          s.data(), static_cast<int>(s.size()));
}

bool AppendStrings(bson_t* b, std::string_view key, const model::Strings& v) {
  return AppendArray(b, key, v, [](bson_t* child, std::string_view k,
                                   const std::string& s) {
    return AppendString(child, k, s);
  });
}

bool AppendUUIDs(bson_t* b, std::string_view key, const std::vector<UUID>& v) {
  return AppendArray(b, key, v, AppendUUID);
}

// AppendEnumArray is local to this file, so each enum whose lists other files append needs an
// overload like this one. AppendList in crud.h picks it by element type.
bool AppendEnums(bson_t* b, std::string_view key,
                 const std::vector<model::CheckType>& v) {
  return AppendEnumArray(b, key, v);
}

bool AppendEnums(bson_t* b, std::string_view key,
                 const std::vector<model::CheckStatus>& v) {
  return AppendEnumArray(b, key, v);
}

bool AppendEnums(bson_t* b, std::string_view key,
                 const std::vector<model::PeriodType>& v) {
  return AppendEnumArray(b, key, v);
}

Result<Bson> ToDocument(const model::Subject& s) {
  // With a 16-byte identifier the fixed fields, keys and document frame come to 93 bytes; the name
  // and roles are added by size.
  Bson doc = SizedBson(96 + s.Name.size() + TextBytes(s.Roles));
  // Borrowed from doc, so it must not be used once doc has been moved into Done.
  bson_t* b = doc.get();
  bool ok = AppendUUID(b, "_id", s.ID) && AppendString(b, "name", s.Name) &&
            AppendStrings(b, "roles", s.Roles) &&
            AppendTime(b, "modified", s.Modified) &&
            AppendTime(b, "lastcheckin", s.LastCheckIn);
  return Done(std::move(doc), ok);
}

Result<Bson> ToDocument(const model::Check& c) {
  // Refuses the record before anything is built, since AppendMap itself does not look for NULs in
  // keys.
  if (Error err = CheckKeys(c.Parameters, "parameter")) return {nullptr, err};
  Bson doc = SizedBson(160 + c.Name.size() + TextBytes(c.Parameters) +
                       TextBytes(c.Roles) + TextBytes(c.Tags));
  bson_t* b = doc.get();
  bool ok = AppendUUID(b, "_id", c.ID) && AppendString(b, "name", c.Name) &&
            AppendInt(b, "type", static_cast<int64_t>(c.Type)) &&
            AppendParameters(b, "parameters", c.Parameters) &&
            AppendInt(b, "interval", c.Interval) &&
            AppendStrings(b, "roles", c.Roles) &&
            AppendStrings(b, "tags", c.Tags) &&
            AppendTime(b, "modified", c.Modified);
  return Done(std::move(doc), ok);
}

Result<Bson> ToDocument(const model::Alert& a) {
  if (Error err = CheckKeys(a.Parameters, "parameter")) return {nullptr, err};
  Bson doc = SizedBson(160 + a.Name.size() + TextBytes(a.Parameters) +
                       TextBytes(a.Roles) + TextBytes(a.Tags));
  bson_t* b = doc.get();
  // The order of this chain is the order of the stored fields. Readers here do not depend on it,
  // but whole-document comparisons by bytes would.
  bool ok = AppendUUID(b, "_id", a.ID) && AppendString(b, "name", a.Name) &&
            AppendInt(b, "type", static_cast<int64_t>(a.Type)) &&
            AppendParameters(b, "parameters", a.Parameters) &&
            AppendInt(b, "reminderinterval", a.ReminderInterval) &&
            AppendStrings(b, "roles", a.Roles) &&
            AppendStrings(b, "tags", a.Tags) &&
            AppendTime(b, "modified", a.Modified);
  return Done(std::move(doc), ok);
}

Result<Bson> ToDocument(const model::CheckResult& r) {
  // No list, map or free text, so a constant will do: with 16-byte identifiers and an int32 status
  // the document takes 140 bytes, more than the inline buffer holds.
  Bson doc = SizedBson(160);
  bson_t* b = doc.get();
  bool ok = AppendPair(b, "subjectcheckid", r.SubjectCheckID) &&
            AppendUUID(b, "_id", r.ID) && AppendTime(b, "time", r.Time) &&
            AppendInt(b, "status", static_cast<int64_t>(r.Status));
  return Done(std::move(doc), ok);
}

Result<Bson> ToDocument(const model::CheckState& s) {
  if (Error err = CheckKeys(s.Reminders, "reminder")) return {nullptr, err};
  // Each reminder adds 8 bytes for its date to what KeyBytes counts: a 36-character key is
  // estimated at 36 + 16 + 8 = 60 bytes.
  Bson doc = SizedBson(224 + TextBytes(s.Roles) + TextBytes(s.Tags) +
                       KeyBytes(s.Reminders) + 8 * s.Reminders.size());
  bson_t* b = doc.get();
  // The identity is the pair itself, so there is one state per subject and check, and storing it
  // again by identifier replaces the earlier one.
  bool ok = AppendPair(b, "_id", s.ID) &&
            AppendTime(b, "statuschanged", s.StatusChanged) &&
            AppendTime(b, "updated", s.Updated) &&
            AppendInt(b, "status", static_cast<int64_t>(s.Status)) &&
            AppendStrings(b, "roles", s.Roles) &&
            AppendStrings(b, "tags", s.Tags) &&
            AppendInt(b, "type", static_cast<int64_t>(s.Type)) &&
            AppendUUID(b, "owner", s.Owner) &&
            AppendTimes(b, "reminders", s.Reminders);
  return Done(std::move(doc), ok);
}

Result<Bson> ToDocument(const model::Period& p) {
  if (Error err = CheckKeys(p.Parameters, "parameter")) return {nullptr, err};
  // 32 per subject covers a 16-byte identifier, 7 bytes of type, key NUL, length and subtype, and
  // an index of up to 9 digits.
  Bson doc = SizedBson(192 + p.Name.size() + TextBytes(p.Parameters) +
                       TextBytes(p.Roles) + TextBytes(p.Tags) +
                       32 * p.Subjects.size());
  bson_t* b = doc.get();
  bool ok = AppendUUID(b, "_id", p.ID) && AppendString(b, "name", p.Name) &&
            AppendInt(b, "type", static_cast<int64_t>(p.Type)) &&
            AppendTime(b, "modified", p.Modified) &&
            AppendTime(b, "start", p.Start) && AppendTime(b, "end", p.End) &&
            AppendParameters(b, "parameters", p.Parameters) &&
            AppendStrings(b, "roles", p.Roles) &&
            AppendStrings(b, "tags", p.Tags) &&
            AppendUUIDs(b, "subjects", p.Subjects);
  return Done(std::move(doc), ok);
}

int64_t ReadInt(const bson_iter_t& it) {
  // The zero is the result for types ToInt does not convert, since it leaves v alone then.
  int64_t v = 0;
  ToInt(it, &v);
  return v;
}

UUID ReadUUID(const bson_iter_t& it) {
  UUID id;
  ToUUID(it, &id);
  return id;
}

model::Time ReadTime(const bson_iter_t& it) {
  // Stays the default time when the element is not a date.
  model::Time t;
  ToTime(it, &t);
  return t;
}

std::string ReadString(const bson_iter_t& it) {
  std::string s;
  ToString(it, &s);
  return s;
}

model::Strings ReadStrings(const bson_iter_t& it) {
  return ReadArray<std::string>(it, ToString);
}

// Accepts the two fields in either order, unlike the server's comparison. A missing one keeps its
// default, and an element that is no document leaves both at theirs.
model::SubjectCheckID ReadPair(const bson_iter_t& it) {
  model::SubjectCheckID pair;
  EachChild(it, BSON_TYPE_DOCUMENT, [&](const bson_iter_t& e) {
    std::string_view k = Key(e);
    if (k == "subjectid") {
      pair.SubjectID = ReadUUID(e);
    } else if (k == "checkid") {
      pair.CheckID = ReadUUID(e);
    }
  });
  return pair;
}

// Starts from a fresh record, so a caller may reuse one object for several documents without
// fields of the last one showing through.
void FromDocument(const bson_t* doc, model::Subject* out) {
  *out = model::Subject();
  // The key and iterator passed in are valid only during the call; each Read function returns a
  // value of its own.
  EachElement(doc, [&](std::string_view k, const bson_iter_t& it) {
    if (k == "_id") {
      out->ID = ReadUUID(it);
    } else if (k == "name") {
      out->Name = ReadString(it);
    } else if (k == "roles") {
      out->Roles = ReadStrings(it);
    } else if (k == "modified") {
      out->Modified = ReadTime(it);
    } else if (k == "lastcheckin") {
      out->LastCheckIn = ReadTime(it);
    }
  });
}

void FromDocument(const bson_t* doc, model::Check* out) {
  *out = model::Check();
  EachElement(doc, [&](std::string_view k, const bson_iter_t& it) {
    if (k == "_id") {
      out->ID = ReadUUID(it);
    } else if (k == "name") {
      out->Name = ReadString(it);
    } else if (k == "type") {
      // The stored number is taken over without checking that an enumerator has it, so code that
      // switches on Type needs to allow for others.
      out->Type = static_cast<model::CheckType>(ReadInt(it));
    } else if (k == "parameters") {
      out->Parameters = ReadParameters(it);
    } else if (k == "interval") {
      out->Interval = ReadInt(it);
    } else if (k == "roles") {
      out->Roles = ReadStrings(it);
    } else if (k == "tags") {
      out->Tags = ReadStrings(it);
    } else if (k == "modified") {
      out->Modified = ReadTime(it);
    }
  });
}

void FromDocument(const bson_t* doc, model::Alert* out) {
  *out = model::Alert();
  EachElement(doc, [&](std::string_view k, const bson_iter_t& it) {
    if (k == "_id") {
      out->ID = ReadUUID(it);
    } else if (k == "name") {
      out->Name = ReadString(it);
    } else if (k == "type") {
      out->Type = static_cast<model::AlertType>(ReadInt(it));
    } else if (k == "parameters") {
      out->Parameters = ReadParameters(it);
    } else if (k == "reminderinterval") {
      out->ReminderInterval = ReadInt(it);
    } else if (k == "roles") {
      out->Roles = ReadStrings(it);
    } else if (k == "tags") {
      out->Tags = ReadStrings(it);
    } else if (k == "modified") {
      out->Modified = ReadTime(it);
    }
  });
}

void FromDocument(const bson_t* doc, model::CheckResult* out) {
  *out = model::CheckResult();
  EachElement(doc, [&](std::string_view k, const bson_iter_t& it) {
    if (k == "subjectcheckid") {
      // An embedded document naming the subject and check, while _id is the result's own single
      // UUID.
      out->SubjectCheckID = ReadPair(it);
    } else if (k == "_id") {
      out->ID = ReadUUID(it);
    } else if (k == "time") {
      out->Time = ReadTime(it);
    } else if (k == "status") {
      out->Status = static_cast<model::CheckStatus>(ReadInt(it));
    }
  });
}

void FromDocument(const bson_t* doc, model::CheckState* out) {
  *out = model::CheckState();
  EachElement(doc, [&](std::string_view k, const bson_iter_t& it) {
    if (k == "_id") {
      // Here _id is an embedded pair; ReadUUID would turn it into the zero UUID.
      out->ID = ReadPair(it);
    } else if (k == "statuschanged") {
      out->StatusChanged = ReadTime(it);
    } else if (k == "updated") {
      out->Updated = ReadTime(it);
    } else if (k == "status") {
      out->Status = static_cast<model::CheckStatus>(ReadInt(it));
    } else if (k == "roles") {
      out->Roles = ReadStrings(it);
    } else if (k == "tags") {
      out->Tags = ReadStrings(it);
    } else if (k == "type") {
      out->Type = static_cast<model::CheckType>(ReadInt(it));
    } else if (k == "owner") {
      out->Owner = ReadUUID(it);
    } else if (k == "reminders") {
      // A reminder stored as null keeps its key with the zero time; one holding anything else but
      // a date is left out.
      out->Reminders = ReadTimes(it);
    }
  });
}

void FromDocument(const bson_t* doc, model::Period* out) {
  *out = model::Period();
  EachElement(doc, [&](std::string_view k, const bson_iter_t& it) {
    if (k == "_id") {
      out->ID = ReadUUID(it);
    } else if (k == "name") {
      out->Name = ReadString(it);
    } else if (k == "type") {
      out->Type = static_cast<model::PeriodType>(ReadInt(it));
    } else if (k == "modified") {
      out->Modified = ReadTime(it);
    } else if (k == "start") {
      out->Start = ReadTime(it);
    } else if (k == "end") {
      out->End = ReadTime(it);
    } else if (k == "parameters") {
      out->Parameters = ReadParameters(it);
    } else if (k == "roles") {
      out->Roles = ReadStrings(it);
    } else if (k == "tags") {
      out->Tags = ReadStrings(it);
    } else if (k == "subjects") {
      // Null entries become zero UUIDs and stay in the list; entries that are not binary are
      // dropped, so positions can shift.
      out->Subjects = ReadUUIDs(it);
    }
  });
}

}  // namespace vendrel::mongo
