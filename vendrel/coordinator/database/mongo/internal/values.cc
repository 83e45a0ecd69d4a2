// Appending and reading the list and map values in the stored encoding.
#include "vendrel/coordinator/database/mongo/internal/values.h"

#include <utility>

namespace vendrel::mongo {

namespace {

// Writes m as an embedded document under key, one element per entry in the map's own order; append
// picks the encoding of the values. Map keys become element keys unchanged.
template <class Map, class F>
bool AppendMap(bson_t* b, std::string_view key, const Map& m, F append) {
  return AppendDoc(b, key, [&](bson_t* child) {
    for (const auto& [k, v] : m) {
      // The first refused entry ends the walk and the false reaches the caller, who must then
      // discard the document, since earlier entries may already be in it.
      if (!append(child, k, v)) return false;
    }
    return true;
  });
}

template <class E>
bool AppendEnumArray(bson_t* b, std::string_view key, const std::vector<E>& v) {
  // Widening to int64_t lets AppendInt choose the stored width, so small enumeration numbers take
  // 32 bits.
  return AppendArrayOf(b, key, v, [](bson_t* child, std::string_view k, E e) {
    return AppendInt(child, k, static_cast<int64_t>(e));
  });
}

// The map of the document's elements that convert.
template <class Map, class Conv>
Map ReadMap(const bson_iter_t& it, Conv conv) {
  // An element that is not a document, null included, gives an empty map: EachChild then returns
  // false without calling the lambda, and that result is dropped here.
  Map m;
  detail::EachChild(it, BSON_TYPE_DOCUMENT, [&](const bson_iter_t& e) {
    // A fresh value for each element, so nothing carries over from the one before.
    typename Map::mapped_type x{};
    if (conv(e, &x)) {
      // With a repeated key the last element that converts wins; a plain insert would keep the
      // first.
      m.insert_or_assign(std::string(detail::Key(e)), std::move(x));
    }
  });
  return m;
}

}  // namespace

bool AppendUUIDs(bson_t* b, std::string_view key, const std::vector<UUID>& v) {
  return AppendArrayOf(b, key, v, AppendUUID);
}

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

bool AppendParameters(bson_t* b, std::string_view key,
                      const model::Parameters& m) {
  return AppendMap(b, key, m, AppendString);
}

bool AppendTimes(bson_t* b, std::string_view key, const model::TimeMap& m) {
  return AppendMap(b, key, m, AppendTime);
}

std::vector<UUID> ReadUUIDs(const bson_iter_t& it) {
  return detail::ReadArray<UUID>(it, detail::ToUUID);
}

model::Parameters ReadParameters(const bson_iter_t& it) {
  return ReadMap<model::Parameters>(it, detail::ToString);
}

model::TimeMap ReadTimes(const bson_iter_t& it) {
  return ReadMap<model::TimeMap>(it, detail::ToTime);
}

}  // namespace vendrel::mongo
