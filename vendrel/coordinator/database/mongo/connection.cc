// Opens the MongoDB connection from the settings: waits for a server,
// then proves the connection with a ping. See connection.h.
#include "vendrel/coordinator/database/mongo/connection.h"

#include <mongoc/mongoc.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "vendrel/coordinator/database/mongo/app_context.h"
#include "vendrel/coordinator/database/mongo/driver.h"
#include "vendrel/coordinator/database/mongo/handles.h"
#include "vendrel/coordinator/database/mongo/pool.h"
#include "vendrel/coordinator/database/mongo/tls_files.h"
#include "vendrel/coordinator/database/mongo/uri.h"

namespace vendrel::mongo {

namespace {

// How long no server may have answered before the log says so.
constexpr auto kQuietWait = std::chrono::seconds(10);
// The pause between two rounds of asking the servers.
constexpr auto kRetryPause = std::chrono::milliseconds(500);

// One round: a fresh single-threaded client asks each server once whether
// it is there and can take writes. A fresh client each time, since one
// that failed would skip the server for a cool-down.
Result<bool> ServerAnswers(const mongoc_uri_t* probe) {
  bson_error_t error;
  ClientPtr client(mongoc_client_new_from_uri_with_error(probe, &error));
  if (!client) {
    // An SRV name that does not resolve may resolve later.
    if (error.domain == MONGOC_ERROR_STREAM &&
        error.code == MONGOC_ERROR_STREAM_NAME_RESOLUTION) {
      return {false, Error()};
    }
    return {false, Error::New(error.message)};
  }
  mongoc_client_set_error_api(client.get(), MONGOC_ERROR_API_VERSION_2);
  ServerPtr server(
      mongoc_client_select_server(client.get(), true, nullptr, &error));
  if (server) return {true, Error()};
  // A server that answers but fails the handshake will not heal by waiting.
  // The driver wraps the handshake's words in its own about the probe:
  // "No suitable servers found (...): [TLS handshake failed: ...]".
  std::string_view text(error.message);
  size_t tls = text.find("TLS handshake failed");
  if (tls == std::string_view::npos) return {false, Error()};
  text.remove_prefix(tls);
  if (size_t end = text.find(']'); end != std::string_view::npos) text = text.substr(0, end);
  return {false, Error::New(std::string(text))};
}

// Waits until a server that takes writes answers, as long as the URI's
// serverSelectionTimeoutMS allows (without a limit unless a connection
// string sets one). When none has answered for a while, says once in the
// log what it waits for. The pool would wait just as long, but silently and
// through TLS failures.
Error WaitForServer(const mongoc_uri_t* uri, const std::string& hosts,
                    const ConnectOptions& options) {
  UriPtr probe(mongoc_uri_copy(uri));
  mongoc_uri_set_option_as_bool(probe.get(), MONGOC_URI_SERVERSELECTIONTRYONCE, true);
  // Until the line is said one round must end, or it could never come;
  // after that a round may take as long as the URI allows, so that a link
  // slower than that bound still gets through. A single-threaded client
  // refuses INT32_MAX, so a day stands for no limit there.
  constexpr int32_t kDay = 24 * 3600 * 1000;
  int32_t connect = mongoc_uri_get_option_as_int32(uri, MONGOC_URI_CONNECTTIMEOUTMS, 0);
  if (connect <= 0 || connect > kDay) connect = kDay;
  if (connect > 10000) {
    mongoc_uri_set_option_as_int32(probe.get(), MONGOC_URI_CONNECTTIMEOUTMS, 10000);
  }
  const auto start = std::chrono::steady_clock::now();
  const auto limit = std::chrono::milliseconds(mongoc_uri_get_option_as_int32(
      uri, MONGOC_URI_SERVERSELECTIONTIMEOUTMS, INT32_MAX));
  bool said = false;
  for (;;) {
    auto [answers, err] = ServerAnswers(probe.get());
    if (err || answers) return err;
    const auto waited = std::chrono::steady_clock::now() - start;
    if (waited >= limit) {
      return Error::New("no MongoDB server answered at " + hosts +
                        " within serverSelectionTimeoutMS");
    }
    if (!said && waited >= kQuietWait) {
      if (options.on_wait) {
        options.on_wait(WaitReport{
            hosts, "",
            std::chrono::duration_cast<std::chrono::milliseconds>(waited)});
      }
      said = true;
      mongoc_uri_set_option_as_int32(probe.get(), MONGOC_URI_CONNECTTIMEOUTMS, connect);
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

// An error text that repeats a password is not shown.
Error Withheld(Error err, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    if (!secret.empty() && err.Text().find(secret) != std::string::npos) {
      return Error::New(
          "MongoDB connection failed (the error text is not shown: it holds the password)");
    }
  }
  return err;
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
  InitDriver();
  auto [target, err] = BuildURI(host, database, user, password);
  if (err) return {nullptr, err};
  if (options.on_warning) {
    for (const std::string& warning : target.warnings) options.on_warning(warning);
  }
  std::vector<std::string> secrets = {password};
  if (const char* in_uri = mongoc_uri_get_password(target.uri.get())) {
    secrets.emplace_back(in_uri);
  }
  if (Error files = CheckTlsFiles(target.uri.get())) return {nullptr, files};
  if (Error wait = WaitForServer(target.uri.get(), target.hosts, options)) {
    return {nullptr, Withheld(wait, secrets)};
  }

  auto [pool, pool_err] = NewPool(target.uri.get());
  if (pool_err) return {nullptr, Withheld(pool_err, secrets)};

  {
    PooledClient client(pool);
    if (Error ping = Ping(client.get())) return {nullptr, Withheld(ping, secrets)};
  }
  return {std::make_shared<AppContextFactory>(std::move(pool), target.database),
          Error()};
}

}  // namespace vendrel::mongo
