// Opens the MongoDB connection from the settings: checks the TLS files,
// waits for a server, then proves the connection with a ping. See
// connection.h.
#include "vendrel/coordinator/database/mongo/connection.h"

#include <mongoc/mongoc.h>

#include <exception>
#include <functional>
#include <string>
#include <utility>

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
Error Withheld(Error err, const Target& target) {
  if (!target.Reveals(err.Text())) return err;
  return Error::Make(
      err.kind(), "MongoDB connection failed (the error text is not shown: it holds the password)",
      err.ServerCode());
}

// Credentials may be checked against a database the user did not expect
// (authSource, else the database, else "admin"): say which, and how to
// name another where the settings have not named one already.
Error NamingAuthDatabase(Error err, const Target& target) {
  const mongoc_uri_t* uri = target.uri.get();
  if (err.kind() != Error::Kind::kAuthentication || mongoc_uri_get_username(uri) == nullptr) {
    return err;
  }
  const char* source = mongoc_uri_get_auth_source(uri);
  std::string text =
      err.Text() + " (credentials checked against the database " + Quote(source ? source : "admin");
  bson_iter_t named;
  if (target.form == Target::Form::kPlainHost) {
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

// From the warnings to the proven pool. The error may repeat a password:
// Open withholds it.
Result<std::shared_ptr<model::AppContextFactory>> ConnectTo(const Target& target,
                                                            const ConnectOptions& options) {
  if (options.on_warning) {
    for (const std::string& warning : target.warnings) {
      if (Error thrown = Calling("on_warning", [&] { options.on_warning(warning); })) {
        return {nullptr, thrown};
      }
    }
  }
  if (Error files = CheckTlsFiles(target.uri.get())) return {nullptr, files};
  if (Error wait = WaitForServer(target, options)) return {nullptr, wait};

  auto [pool, pool_err] = NewPool(target.uri.get());
  if (pool_err) return {nullptr, pool_err};

  {
    PooledClient client(pool);
    if (Error ping = Ping(client.get())) return {nullptr, NamingAuthDatabase(ping, target)};
  }
  return {std::make_shared<AppContextFactory>(std::move(pool), target.database), Error()};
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
  auto [factory, connect_err] = ConnectTo(target, options);
  if (connect_err) return {nullptr, Withheld(connect_err, target)};
  return {std::move(factory), Error()};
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
