// The query shapes that are not templates.
#include "vendrel/coordinator/database/mongo/internal/query.h"

#include <climits>
#include <cstring>

namespace vendrel::mongo {

Error NotBuilt(const std::string& collection) {
  return Error::InvalidArgument("the query on " + collection +
                                " cannot be built: a value is too large");
}

bool AppendNull(bson_t* b, std::string_view key) {
  // A string_view need not end in a NUL, so the length is passed along; Fits is tested first,
  // since that length is then cast to int.
  return detail::Fits(key) &&
         bson_append_null(b, key.data(), static_cast<int>(key.size()));
}

Bson ByID(const UUID& id) {
  Bson q = NewBson();
  AppendUUID(q.get(), "_id", id);
  return q;
}

Bson ByID(const model::SubjectCheckID& id) {
  Bson q = NewBson();
  AppendPair(q.get(), "_id", id);
  return q;
}

namespace {

const char kSpecial[] = "\\.+*?()|[]{}^$";

// strchr also finds the terminating NUL of kSpecial, so without the first test a NUL byte would
// count as special.
bool IsSpecial(char c) { return c != '\0' && std::strchr(kSpecial, c); }

}  // namespace

std::string QuoteMeta(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    if (IsSpecial(c)) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

bool AppendContains(bson_t* query, std::string_view key, std::string_view text) {
  // Quoting can double the text: count first rather than build a pattern
  // that no document can hold.
  size_t quoted = text.size();
  // Each special character adds one: "a.b" starts at 3 and ends at 4, the length of "a\.b". The
  // count stops once it reaches INT_MAX.
  for (size_t i = 0; i < text.size() && quoted < INT_MAX; i++) {
    quoted += IsSpecial(text[i]);
  }
  if (quoted >= INT_MAX) return false;
  const std::string pattern = QuoteMeta(text);
  return AppendDoc(query, key, [&](bson_t* regex) {
    return AppendString(regex, "$regex", pattern) &&
           AppendString(regex, "$options", "i");
  });
}

Bson SearchQuery(const std::string& name, const std::string& role,
                 const std::string& tag) {
  Bson q = NewBson();
  if ((name.empty() || AppendContains(q.get(), "name", name)) &&
      (role.empty() || AppendString(q.get(), "roles", role)) &&
      (tag.empty() || AppendString(q.get(), "tags", tag))) {
    return q;
  }
  // Null keeps a failed build apart from the empty query, which matches everything.
  return Bson();
}

bool AppendCountBy(bson_t* stage, std::string_view by) {
  return AppendDoc(stage, "$group", [&](bson_t* group) {
    // A leading "$" makes by a field path: "$type" groups by that field, while "type" is a
    // constant that puts every document in one group.
    return AppendString(group, "_id", by) &&
           AppendDoc(group, "count", [](bson_t* sum) {
             return AppendInt(sum, "$sum", 1);
           });
  });
}

}  // namespace vendrel::mongo
