/*
 * Holds the fixed list of indexes and creates them on a context's database. EnsureIndexes walks
 * the list in order, turns each entry into a createIndexes command and runs it on the context's
 * own client. The first failure ends the walk; indexes made before it stay, and a later call
 * starts again from the top of the list.
 */
#include "vendrel/coordinator/database/mongo/indexes.h"

#include <mongoc/mongoc.h>

#include "vendrel/coordinator/database/mongo/internal/app_context.h"
#include "vendrel/coordinator/database/mongo/internal/bson.h"
#include "vendrel/coordinator/database/mongo/internal/collection.h"
#include "vendrel/coordinator/database/mongo/internal/driver_error.h"
#include "vendrel/coordinator/database/mongo/internal/embedded.h"
#include "vendrel/coordinator/database/mongo/internal/handles.h"
#include "vendrel/coordinator/database/mongo/internal/values.h"

namespace vendrel::mongo {

namespace {

// {"createIndexes": collection, "indexes": [{"key": {...}, "name": ...}]}.
Bson CreateCommand(const Index& index) {
  Bson cmd = NewBson();
  // The command name has to be the first field, since the server takes a command document's first
  // key as its name. The entry for vendrel_end gives {"createIndexes": "Periods", "indexes":
  // [{"key": {"end": 1}, "name": "vendrel_end"}]}.
  const bool built =
      AppendString(cmd.get(), "createIndexes", index.collection) &&
      AppendArray(cmd.get(), "indexes", [&](bson_t* list) {
        // A BSON array is a document keyed by position, so the single entry has the key "0".
        return AppendDoc(list, "0", [&](bson_t* entry) {
          return AppendDoc(entry, "key", [&](bson_t* keys) {
                   // The order of the keys is part of the index: {type, roles} can serve a query
                   // on type alone but not one on roles alone, which is why Checks also has
                   // vendrel_roles.
                   for (const std::string& key : index.keys) {
                     if (!AppendInt(keys, key, 1)) return false;
                   }
                   return true;
                 }) &&
                 AppendString(entry, "name", index.name);
        });
      });
  // A null result tells the caller that an append failed; the half-built document is destroyed
  // with cmd.
  return built ? std::move(cmd) : Bson();
}

}  // namespace

const std::vector<Index>& Indexes() {
  static const std::vector<Index> indexes = {
      {"Subjects", "vendrel_name", {"name"}},
      {"Subjects", "vendrel_roles", {"roles"}},
      {"Checks", "vendrel_type_roles", {"type", "roles"}},
      {"Checks", "vendrel_roles", {"roles"}},
      {"Checks", "vendrel_tags", {"tags"}},
      {"Alerts", "vendrel_roles", {"roles"}},
      {"Alerts", "vendrel_tags", {"tags"}},
      {"CheckResults", "vendrel_subject_check",
       {"subjectcheckid.subjectid", "subjectcheckid.checkid"}},
      {"CheckResults", "vendrel_check", {"subjectcheckid.checkid"}},
      {"CheckStates", "vendrel_subject", {"_id.subjectid"}},
      {"CheckStates", "vendrel_check", {"_id.checkid"}},
      {"CheckStates", "vendrel_owner", {"owner"}},
      {"CheckStates", "vendrel_type", {"type"}},
      {"CheckStates", "vendrel_status_roles", {"status", "roles"}},
      {"CheckStates", "vendrel_roles", {"roles"}},
      {"Periods", "vendrel_end", {"end"}},
      {"Periods", "vendrel_roles", {"roles"}},
      {"Periods", "vendrel_subjects", {"subjects"}},
  };
  return indexes;
}

Error EnsureIndexes(model::AppContext& context) {
  auto* ours = dynamic_cast<AppContext*>(&context);
  if (ours == nullptr) {
    return Error::InvalidArgument("EnsureIndexes: the context does not come from InitConnection");
  }
  // One index per command: FerretDB 1.24 drops the connection when a
  // command lists several indexes that all exist already.
  auto [client, err] = ours->Client();
  // The client stays the context's and is not given back here. The database handle made from it is
  // released when db goes out of scope, on the early returns too.
  if (err) return err;
  DatabasePtr db(mongoc_client_get_database(client, ours->Database().c_str()));
  for (const Index& index : Indexes()) {
    Bson cmd = CreateCommand(index);
    if (!cmd) return Error::New("EnsureIndexes: cannot build the command for " + index.name);
    bson_error_t error;
    StackBson reply;
    if (!mongoc_database_write_command_with_opts(db.get(), cmd.get(), nullptr, reply.get(),
                                                 &error)) {
      return DriverError(error);
    }
  }
  return Error();
}

}  // namespace vendrel::mongo
