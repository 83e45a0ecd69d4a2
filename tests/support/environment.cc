/*
 * Keeps one database server running around all tests of a program and hands it out through a
 * single process-wide slot. SetUp fills the slot only once the server has started, the
 * CurrentServer functions read it, and TearDown empties it after stopping the server. A failed
 * start ends the process, while a server found dead at the end is reported as a test failure.
 */
#include "tests/support/environment.h"

#include <cstdio>
#include <cstdlib>

namespace vendrel::testsupport {
namespace {

std::unique_ptr<TestServer>& Current() {
  static std::unique_ptr<TestServer> server;
  return server;
}

void Shout(const std::string& message) {
  std::fprintf(stderr, "\n*** test database: %s\n\n", message.c_str());
  std::fflush(stderr);
}

// Without its database no test of the program means anything: stop here,
// failing, rather than let GoogleTest list every test as skipped.
[[noreturn]] void Abandon(const std::string& message) {
  Shout(message + "\n*** no test ran");
  std::exit(1);
}

}  // namespace

void ServerEnvironment::SetUp() {
  const char* chosen = std::getenv("VENDREL_TEST_SERVER");
  if (chosen == nullptr || *chosen == '\0') {
    Abandon("VENDREL_TEST_SERVER is not set; set it to ferretdb, mongo-java-server or "
            "ferretdb-postgresql (ctest does this)");
  }
  auto [kind, parse_err] = ParseServerKind(chosen);
  if (parse_err) Abandon(parse_err.Text());
  auto [server, err] = TestServer::Start(kind);
  if (err) Abandon(err.Text());
  // The name is a string_view, which need not end in NUL, so %s gets a std::string copy.
  std::fprintf(stderr, "test database: %s on %s\n", std::string(server->name()).c_str(),
               server->host().c_str());
  Current() = std::move(server);
}

void ServerEnvironment::TearDown() {
  auto& server = Current();
  if (!server) return;
  // Taken before the ADD_FAILURE below, so a dead server has to be tested separately when deciding
  // whether to print the log.
  const bool failed = ::testing::UnitTest::GetInstance()->Failed();
  const std::string log = server->Log();
  // A server that died under the tests is a failure even if they passed.
  Error died = server->Stop();
  if (died) ADD_FAILURE() << died.Text();
  if ((failed || died) && !log.empty()) {
    // Prints at most the last 8000 bytes: a log of 9000 loses its first 1000 and starts with
    // "...".
    std::fprintf(stderr, "--- %s output ---\n%s\n", std::string(server->name()).c_str(),
                 log.size() > 8000 ? ("..." + log.substr(log.size() - 8000)).c_str() : log.c_str());
  }
  server.reset();
}

TestServer& CurrentServer() {
  auto& server = Current();
  if (!server) {
    Shout("no test database is running: this program needs the ServerEnvironment of "
          "vendrel_db_test(), and the server must have started");
    std::abort();
  }
  return *server;
}

ServerKind CurrentServerKind() { return CurrentServer().kind(); }
std::string_view CurrentServerName() { return CurrentServer().name(); }
std::string CurrentServerHost() { return CurrentServer().host(); }
std::string CurrentServerUri() { return CurrentServer().uri(); }

}  // namespace vendrel::testsupport
