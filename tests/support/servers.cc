#include "tests/support/servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/loopback.h"
#include "tests/support/mongo.h"
#include "tests/support/paths.h"

namespace vendrel::testsupport {
namespace {

std::string Tail(const std::string& text, size_t max = 4000) {
  return text.size() <= max ? text : "..." + text.substr(text.size() - max);
}

ProcessOptions CommandFor(ServerKind kind, int port, const std::string& data_dir,
                          const TlsFiles& tls) {
  ProcessOptions opts;
  opts.parent_death_signal = SIGTERM;
  const std::string listen = "127.0.0.1:" + std::to_string(port);
  switch (kind) {
    case ServerKind::kFerretDB:
      opts.argv = {FerretDBBinary(),
                   "--handler=sqlite",
                   "--sqlite-url=file:" + data_dir + "/",
                   "--state-dir=" + data_dir,
                   // With TLS the plain listener is off.
                   "--listen-addr=" + (tls.ca.empty() ? listen : ""),
                   "--debug-addr=-",
                   "--telemetry=disable",
                   "--log-level=WARN"};
      if (!tls.ca.empty()) {
        // No CA file for the server: it would ask clients for certificates.
        opts.argv.insert(opts.argv.end(), {"--listen-tls=" + listen,
                                           "--listen-tls-cert-file=" + tls.certificate,
                                           "--listen-tls-key-file=" + tls.key});
      }
      // Its flags all have FERRETDB_* twins; a stray one must not leak in.
      for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view var(*entry);
        if (var.starts_with("FERRETDB_")) {
          opts.unset_env.emplace_back(var.substr(0, var.find('=')));
        }
      }
      break;
    case ServerKind::kMongoJavaServer:
      // Tests are short: a quick JVM start matters more than peak speed.
      opts.argv = {JavaBinary(), "-XX:+UseSerialGC", "-XX:TieredStopAtLevel=1",
                   "-jar", MongoJavaServerJar(), std::to_string(port), "--watch-stdin"};
      opts.hold_stdin = true;
      opts.working_dir = data_dir;
      break;
  }
  return opts;
}

std::string MissingBinary(ServerKind kind) {
  std::string path =
      kind == ServerKind::kFerretDB ? FerretDBBinary() : MongoJavaServerJar();
  if (access(path.c_str(), R_OK) == 0) return "";
  return std::string(ServerKindName(kind)) + " is not at " + path +
         " (run scripts/install-deps.sh, or point " +
         (kind == ServerKind::kFerretDB ? "VENDREL_FERRETDB_BIN" : "VENDREL_MONGO_JAVA_SERVER_JAR") +
         " at it)";
}

}  // namespace

const std::vector<ServerKind>& AllServerKinds() {
  static const std::vector<ServerKind> kinds = {ServerKind::kFerretDB,
                                                ServerKind::kMongoJavaServer};
  return kinds;
}

std::string_view ServerKindName(ServerKind kind) {
  switch (kind) {
    case ServerKind::kFerretDB:
      return "ferretdb";
    case ServerKind::kMongoJavaServer:
      return "mongo-java-server";
  }
  return "unknown";
}

Result<ServerKind> ParseServerKind(std::string_view name) {
  for (ServerKind kind : AllServerKinds()) {
    if (name == ServerKindName(kind)) return {kind, Error()};
  }
  return {ServerKind::kFerretDB,
          Error::New("unknown test server \"" + std::string(name) +
                     "\" (expected ferretdb or mongo-java-server)")};
}

Result<std::unique_ptr<HeldPort>> HeldPort::Take() {
  // No SO_REUSEADDR: with it, a server that sets it too could bind the
  // port beside this socket.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {nullptr, Error::New(std::string("socket: ") + std::strerror(errno))};
  sockaddr_in addr = Loopback(0);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::string reason = std::strerror(errno);
    close(fd);
    return {nullptr, Error::New("no free port: " + reason)};
  }
  return {std::unique_ptr<HeldPort>(new HeldPort(fd, ntohs(addr.sin_port))), Error()};
}

void HeldPort::Release() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

Result<int> FreePort() {
  auto [held, err] = HeldPort::Take();
  if (err) return {0, err};
  return {held->port(), Error()};
}

bool PortAccepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr = Loopback(port);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

Result<TlsFiles> MakeTlsFiles(const std::string& dir) {
  TlsFiles files{dir + "/ca.pem", dir + "/server.pem", dir + "/server.key",
                 dir + "/other-ca.pem"};
  const std::string ext = dir + "/server.ext";
  std::ofstream(ext) << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
  const std::vector<std::vector<std::string>> steps = {
      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Test CA",
       "-keyout", dir + "/ca.key", "-out", files.ca},
      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Other CA",
       "-keyout", dir + "/other-ca.key", "-out", files.other_ca},
      {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout", files.key,
       "-out", dir + "/server.csr"},
      {"x509", "-req", "-in", dir + "/server.csr", "-CA", files.ca, "-CAkey", dir + "/ca.key",
       "-CAcreateserial", "-days", "2", "-extfile", ext, "-out", files.certificate},
  };
  for (const auto& step : steps) {
    ProcessOptions opts;
    opts.argv = {"openssl"};
    opts.argv.insert(opts.argv.end(), step.begin(), step.end());
    ProcessResult r = RunProcess(opts);
    if (!r.Exited(0)) {
      return {files, Error::New("openssl " + step[0] + " failed: " + r.Describe() + "\n" + r.err)};
    }
  }
  return {files, Error()};
}

Result<std::unique_ptr<TestServer>> TestServer::Start(ServerKind kind,
                                                      const ServerOptions& options) {
  // Another process can take the free port before the server binds it;
  // a new port then is the cure.
  Error last;
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto [port, err] = FreePort();
    if (err) return {nullptr, err};
    auto [server, start_err] = StartOnPort(kind, port, options);
    if (!start_err) return {std::move(server), Error()};
    last = start_err;
    if (!MissingBinary(kind).empty()) break;
  }
  return {nullptr, last};
}

Result<std::unique_ptr<TestServer>> TestServer::StartOnPort(ServerKind kind, int port,
                                                            const ServerOptions& options) {
  const std::string name(ServerKindName(kind));
  if (options.tls && kind != ServerKind::kFerretDB) {
    return {nullptr, Error::New("TLS is only set up for FerretDB")};
  }
  if (std::string missing = MissingBinary(kind); !missing.empty()) {
    return {nullptr, Error::New(missing)};
  }
  // A ping answered by someone else's server would pass for ours.
  if (PortAccepts(port)) {
    return {nullptr, Error::New("cannot start " + name + ": 127.0.0.1:" + std::to_string(port) +
                                " is already in use")};
  }

  std::unique_ptr<TestServer> server(new TestServer());
  server->kind_ = kind;
  server->port_ = port;
  server->data_dir_ = MakeTempDir("vendrel-" + name + "-");
  if (server->data_dir_.empty()) {
    return {nullptr, Error::New(std::string("temp directory: ") + std::strerror(errno))};
  }
  if (options.tls) {
    auto [files, tls_err] = MakeTlsFiles(server->data_dir_);
    if (tls_err) {
      server->stopped_ = true;
      std::filesystem::remove_all(server->data_dir_);
      return {nullptr, tls_err};
    }
    server->tls_ = files;
  }
  auto [process, err] =
      ChildProcess::Start(CommandFor(kind, port, server->data_dir_, server->tls_));
  if (err) {
    server->stopped_ = true;
    std::filesystem::remove_all(server->data_dir_);
    return {nullptr, Error::New("cannot start " + name + ": " + err.Text())};
  }
  server->process_ = std::move(process);

  const auto deadline = std::chrono::steady_clock::now() + kServerStartTimeout;
  Error last = Error::New("no answer");
  while (std::chrono::steady_clock::now() < deadline) {
    if (!server->process_->Running()) {
      ProcessResult ended = server->process_->Wait();
      return {nullptr, Error::New(name + " on port " + std::to_string(port) +
                                  " exited before answering: " + ended.Describe())};
    }
    // A fresh client per attempt: a single-threaded libmongoc client waits
    // out a cool-down after a failed connection.
    if (PortAccepts(port)) {
      last = PingHost(server->uri());
      if (!last) return {std::move(server), Error()};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string log = server->Log();
  (void)server->Stop();
  return {nullptr, Error::New(name + " on port " + std::to_string(port) +
                              " did not answer a ping in time (" + last.Text() +
                              ")\n--- server output ---\n" + Tail(log))};
}

TestServer::~TestServer() { (void)Stop(); }

Error TestServer::Stop() {
  if (stopped_) return Error();
  stopped_ = true;
  Error died;
  if (process_) {
    if (!process_->Running()) {
      ProcessResult ended = process_->Wait();
      died = Error::New(std::string(name()) + " had exited by itself: " + ended.Describe());
    }
    ProcessResult result = process_->Stop();
    final_log_ = result.out + result.err;
    process_.reset();
  }
  if (!data_dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(data_dir_, ignored);
  }
  return died;
}

bool TestServer::Running() { return !stopped_ && process_ && process_->Running(); }

std::string TestServer::host() const { return "127.0.0.1:" + std::to_string(port_); }

std::string TestServer::uri() const {
  std::string uri = "mongodb://" + host() + "/";
  if (!tls_.ca.empty()) uri += "?tls=true&tlsCAFile=" + tls_.ca;
  return uri;
}

std::string TestServer::Log() const {
  if (!process_) return final_log_;
  return process_->Stdout() + process_->Stderr();
}

}  // namespace vendrel::testsupport
