// The indexes that serve the repositories' queries, and the one call that
// makes them. Nothing else in the library creates an index.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "vendrel/shared/model/repos.h"
#include "vendrel/shared/utils/error.h"

namespace vendrel::mongo {

// One index: the collection it is on, its fixed name, and its keys in
// order, each ascending.
struct Index {
  std::string collection;
  std::string name;
  std::vector<std::string> keys;
};

// Every index EnsureIndexes makes, grouped by collection, in a fixed order.
// docs/library.md says which operations each one serves. The collections'
// own "_id_" index is not among them.
const std::vector<Index>& Indexes();

// Creates each index of Indexes() on the context's database, with its name
// and keys and no other option, collections included where missing. An
// index already there with the same name and keys is left as it is, so a
// second call changes nothing; one of the same name with other keys (or of
// other options) is an error from the server, and the call stops there.
// Indexes of other names are never touched. context must come from this
// library's factory (InitConnection); any other is an error of kind
// kInvalidArgument, with nothing sent. Uses the context's connection, like
// its repositories; the error is the server's or the driver's otherwise.
Error EnsureIndexes(model::AppContext& context);

}  // namespace vendrel::mongo
