// Opens the MongoDB connection from the settings: checks the TLS files,
// waits for a server, then proves the connection with a ping. See
// connection.h.
#include "vendrel/coordinator/database/mongo/connection.h"

#include <mongoc/mongoc.h>

#include <exception>
#include <functional>
#include <utility>
#include <vector>

#include "vendrel/coordinator/database/mongo/internal/app_context.h"
#include "vendrel/coordinator/database/mongo/internal/driver.h"
#include "vendrel/coordinator/database/mongo/internal/handles.h"
#include "vendrel/coordinator/database/mongo/internal/pool.h"
#include "vendrel/coordinator/database/mongo/internal/server_wait.h"
#include "vendrel/coordinator/database/mongo/internal/tls_files.h"
#include "vendrel/coordinator/database/mongo/internal/uri.h"
#include "vendrel/shared/utils/internal/quote.h"

namespace vendrel::mongo {

namespace {

// An error text that repeats a password is not shown.
Error Withheld(Error err, const std::vector<std::string>& secrets) {
  if (!HoldsSecret(err.Text(), secrets)) return err;
  return Error::Make(
      err.kind(), "MongoDB connection failed (the error text is not shown: it holds the password)",
      err.ServerCode());
}

// Credentials may be checked against a database the user did not expect
// (authSource, else the database, else "admin"): say which, and how to
// name another where the settings have not named one already.
Error NamingAuthDatabase(Error err, const std::string& host, const mongoc_uri_t* uri) {
  if (err.kind() != Error::Kind::kAuthentication || mongoc_uri_get_username(uri) == nullptr) {
    return err;
  }
  const char* source = mongoc_uri_get_auth_source(uri);
  std::string text =
      err.Text() + " (credentials checked against the database " + Quote(source ? source : "admin");
  bson_iter_t named;
  if (!IsConnectionString(host)) {
    text += "; to check them against another, use a connection string with authSource";
  } else if (bson_iter_init_find_case(&named, mongoc_uri_get_credentials(uri),
                                      MONGOC_URI_AUTHSOURCE)) {
    text += ", named by authSource";
  } else {
    text += "; to check them against another, name it with authSource in the connection string";
  }
  return Error::Make(err.kind(), text + ")", err.ServerCode());
}

// Runs a callback of the caller's; an exception from it becomes an error
// naming the callback.
Error Calling(const char* name, const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return Error::Make(Error::Kind::kOther,
                       std::string("the ") + name + " callback threw an exception: " + e.what());
  } catch (...) {
    return Error::Make(Error::Kind::kOther,
                       std::string("the ") + name + " callback threw an exception");
  }
  return Error();
}

// InitConnection, which turns what this throws (memory that cannot be
// had) into an error.
Result<std::shared_ptr<model::AppContextFactory>> Open(const std::string& host,
                                                       const std::string& database,
                                                       const std::string& user,
                                                       const std::string& password,
                                                       const ConnectOptions& options) {
  InitDriver();
  auto [target, err] = BuildURI(host, database, user, password);
  if (err) return {nullptr, err};
  std::vector<std::string> secrets = {password};
  if (const char* in_uri = mongoc_uri_get_password(target.uri.get())) {
    secrets.emplace_back(in_uri);
  }
  if (options.on_warning) {
    for (const std::string& warning : target.warnings) {
      if (Error thrown = Calling("on_warning", [&] { options.on_warning(warning); })) {
        return {nullptr, Withheld(thrown, secrets)};
      }
    }
  }
  if (Error files = CheckTlsFiles(target.uri.get())) return {nullptr, Withheld(files, secrets)};
  if (Error wait = WaitForServer(target.uri.get(), target.hosts, options, secrets)) {
    return {nullptr, Withheld(wait, secrets)};
  }

  auto [pool, pool_err] = NewPool(target.uri.get());
  if (pool_err) return {nullptr, Withheld(pool_err, secrets)};

  {
    PooledClient client(pool);
    if (Error ping = Ping(client.get())) {
      return {nullptr, Withheld(NamingAuthDatabase(ping, host, target.uri.get()), secrets)};
    }
  }
  return {std::make_shared<AppContextFactory>(std::move(pool), target.database),
          Error()};
}

}  // namespace

Result<std::shared_ptr<model::AppContextFactory>> InitConnection(
    const std::string& host, const std::string& database,
    const std::string& user, const std::string& password) {
  return InitConnection(host, database, user, password, ConnectOptions());
}

Result<std::shared_ptr<model::AppContextFactory>> InitConnection(
    const std::string& host, const std::string& database,
    const std::string& user, const std::string& password,
    const ConnectOptions& options) {
  try {
    return Open(host, database, user, password, options);
  } catch (const std::exception& e) {
    return {nullptr,
            Error::Make(Error::Kind::kOther, std::string("MongoDB connection failed: ") + e.what())};
  }
}

}  // namespace vendrel::mongo
