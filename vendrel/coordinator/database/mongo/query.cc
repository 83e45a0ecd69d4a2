// The query shapes that are not templates.
#include "vendrel/coordinator/database/mongo/query.h"

#include <cstring>

namespace vendrel::mongo {

bool AppendNull(bson_t* b, std::string_view key) {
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

std::string QuoteMeta(const std::string& text) {
  static const char kSpecial[] = "\\.+*?()|[]{}^$";
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    if (c != '\0' && std::strchr(kSpecial, c)) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

bool AppendContains(bson_t* query, std::string_view key,
                    const std::string& text) {
  const std::string pattern = QuoteMeta(text);
  return AppendDoc(query, key, [&](bson_t* regex) {
    return AppendString(regex, "$regex", pattern) &&
           AppendString(regex, "$options", "i");
  });
}

Bson SearchQuery(const std::string& name, const std::string& role,
                 const std::string& tag) {
  Bson q = NewBson();
  if (!name.empty()) AppendContains(q.get(), "name", name);
  if (!role.empty()) AppendString(q.get(), "roles", role);
  if (!tag.empty()) AppendString(q.get(), "tags", tag);
  return q;
}

bool AppendCountBy(bson_t* stage, std::string_view by) {
  return AppendDoc(stage, "$group", [&](bson_t* group) {
    return AppendString(group, "_id", by) &&
           AppendDoc(group, "count", [](bson_t* sum) {
             return AppendInt(sum, "$sum", 1);
           });
  });
}

}  // namespace vendrel::mongo
