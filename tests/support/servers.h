// The MongoDB-wire databases the integration tests run against, started
// as child processes on 127.0.0.1 with fresh, private data:
//   ferretdb             FerretDB with its SQLite backend in a temp directory
//   ferretdb-postgresql  FerretDB on a PostgreSQL of its own, made by initdb
//                        in a temp directory and reached on a Unix socket
//   mongo-java-server    mongo-java-server with its in-memory backend
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vendrel/shared/utils/error.h"
#include "tests/support/process.h"

namespace vendrel::testsupport {

enum class ServerKind { kFerretDB, kMongoJavaServer, kFerretDBPostgreSQL };

const std::vector<ServerKind>& AllServerKinds();
// "ferretdb", "mongo-java-server" or "ferretdb-postgresql", the names
// VENDREL_TEST_SERVER takes.
std::string_view ServerKindName(ServerKind kind);
// True for both FerretDB kinds: what FerretDB answers by itself, before its
// backend is asked, is the same on either.
bool IsFerretDB(ServerKind kind);
Result<ServerKind> ParseServerKind(std::string_view name);

// A 127.0.0.1 TCP port that nothing listened on a moment ago.
Result<int> FreePort();

// A 127.0.0.1 TCP port held by a bound socket that does not listen, for a
// test that needs a port where nothing answers: connections to it are
// refused, and while it is held no other socket, in this process or in a
// test program running beside it, is given the port or can bind it. A
// port merely free a moment ago can be taken by another program's server
// within seconds. Release it just before a server of the test's own starts
// on the port.
class HeldPort {
 public:
  static Result<std::unique_ptr<HeldPort>> Take();
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  ~HeldPort() { Release(); }

  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  void Release();

 private:
  HeldPort(int fd, int port) : fd_(fd), port_(port) {}
  int fd_;
  int port_;
};
// Whether something accepts TCP connections on 127.0.0.1:port now.
bool PortAccepts(int port);

// How long a server may take to answer its first ping before Start gives
// up (a JVM on a busy machine can take several seconds).
inline constexpr std::chrono::milliseconds kServerStartTimeout{std::chrono::seconds(90)};

// Files for a server that speaks TLS, made afresh with openssl in a
// private directory: a throwaway CA, a server certificate it signed for
// 127.0.0.1 and localhost, and a second CA that signed nothing.
struct TlsFiles {
  std::string ca;           // PEM certificate of the CA
  std::string certificate;  // server certificate, PEM
  std::string key;          // its private key, PEM
  std::string other_ca;     // a CA the server certificate does not chain to
};
Result<TlsFiles> MakeTlsFiles(const std::string& dir);

struct ServerOptions {
  // FerretDB on SQLite only: listen with TLS alone, on a certificate from
  // MakeTlsFiles in the server's data directory.
  bool tls = false;
  // mongo-java-server only: the JVM's heap limit ("8g"), for long runs
  // that hold many documents; it then also compiles fully (no
  // quick-start flags). Empty: the JVM's defaults and a quick start.
  // Every member has its default here, so that {.tls = true} leaves the
  // rest as they are without a missing-initializer warning.
  std::string java_heap = {};
};

class TestServer {
 public:
  // Starts the server on a free port and returns once it answers a ping.
  static Result<std::unique_ptr<TestServer>> Start(ServerKind kind,
                                                   const ServerOptions& options = {});
  // The same on the given port; fails if something already listens there.
  static Result<std::unique_ptr<TestServer>> StartOnPort(ServerKind kind, int port,
                                                         const ServerOptions& options = {});
  // The same on a held port, let go of just before the server binds it.
  static Result<std::unique_ptr<TestServer>> StartOnPort(ServerKind kind, HeldPort& port,
                                                         const ServerOptions& options = {}) {
    port.Release();
    return StartOnPort(kind, port.port(), options);
  }

  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;
  // Stops the server if it still runs.
  ~TestServer();

  // SIGTERM, SIGKILL if it lingers, reap, remove its data (FerretDB first,
  // then its PostgreSQL). Returns an error
  // when the server had already died by itself. Safe to call twice.
  Error Stop();
  // False once it (or its PostgreSQL) has exited (stopped or crashed).
  bool Running();

  ServerKind kind() const { return kind_; }
  std::string_view name() const { return ServerKindName(kind_); }
  int port() const { return port_; }
  // "127.0.0.1:PORT"
  std::string host() const;
  // "mongodb://127.0.0.1:PORT/", with "?tls=true&tlsCAFile=CA" for TLS
  std::string uri() const;
  // The TLS files of a server started with tls; empty paths otherwise.
  const TlsFiles& tls() const { return tls_; }
  // What the server printed so far, for failure messages.
  std::string Log() const;

 private:
  TestServer() = default;

  ServerKind kind_ = ServerKind::kFerretDB;
  int port_ = 0;
  std::string data_dir_;
  TlsFiles tls_;
  std::unique_ptr<ChildProcess> process_;
  // ferretdb-postgresql: the shell that runs PostgreSQL and removes its
  // folder when PostgreSQL ends, and that folder (data and socket).
  std::unique_ptr<ChildProcess> postgres_;
  std::string postgres_dir_;
  bool stopped_ = false;
  std::string final_log_;
};

}  // namespace vendrel::testsupport
