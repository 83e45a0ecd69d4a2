#include "vendrel/coordinator/database/mongo/testing/testing.h"

#include "vendrel/coordinator/database/mongo/internal/collection.h"
#include "vendrel/coordinator/database/mongo/internal/driver_error.h"

namespace vendrel::mongo {

Error DropDatabase(AppContext& context) {
  auto [client, err] = context.Client();
  if (err) return err;
  DatabasePtr db(mongoc_client_get_database(client, context.Database().c_str()));
  bson_error_t error;
  if (!mongoc_database_drop(db.get(), &error)) return DriverError(error);
  return Error();
}

Collection::Collection(mongoc_client_t* client, const std::string& db,
                       const std::string& name)
    : c_(mongoc_client_get_collection(client, db.c_str(), name.c_str())),
      db_(db),
      name_(name),
      full_name_(db + "." + name) {}

}  // namespace vendrel::mongo
