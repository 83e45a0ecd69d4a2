/*
 * Starts a MongoDB-wire server as a child process for a test, waits until it answers, and later
 * stops it and removes its data. TestServer::Start picks a free port and passes it to StartOnPort,
 * which makes the temp folders, starts PostgreSQL first where the kind needs it, launches the
 * command built by CommandFor and pings until an answer or the deadline. The half-built TestServer
 * owns the folders and processes from early on, so a failed start is undone through the same Stop
 * that ends a good run. Stop takes FerretDB down before its PostgreSQL and keeps their output,
 * which Log goes on returning afterwards.
 */
#include "tests/support/servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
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

// Keeps the end of a long output, where the reason for a failure usually stands. A text of 4001
// bytes comes back as "..." and its last 4000; one of exactly 4000 comes back whole.
std::string Tail(const std::string& text, size_t max = 4000) {
  return text.size() <= max ? text : "..." + text.substr(text.size() - max);
}

// Strays such as PGDATA or PGHOST must not reach initdb, postgres or
// pg_isready; neither may FERRETDB_* reach FerretDB, whose flags all have
// such twins.
void UnsetPrefixed(ProcessOptions& opts, std::string_view prefix) {
  // The test program's own environment is only read here; the names are collected in opts for the
  // child to start without.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view var(*entry);
    // An entry such as "PGDATA=/x" is cut at its first equals sign, so the name PGDATA is what
    // gets listed.
    if (var.starts_with(prefix)) opts.unset_env.emplace_back(var.substr(0, var.find('=')));
  }
}

// PostgreSQL's socket is PGSOCKET_DIR/.s.PGSQL.<this>; the folder is
// private, so the usual number never clashes.
constexpr int kPostgresSocketPort = 5432;

// The user PostgreSQL runs as. It refuses to run as root, so a test
// program run by root hands it to nobody; any other user runs it itself.
Result<ProcessOptions::User> PostgresUser() {
  // Without root there is no switching to another user, so PostgreSQL gets the ids this process
  // already has.
  if (geteuid() != 0) return {{geteuid(), getegid()}, Error()};
  passwd entry;
  passwd* found = nullptr;
  char buffer[4096];
  // getpwnam_r returns 0 for an unknown user too and then leaves found null, so both have to be
  // checked.
  if (getpwnam_r("nobody", &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) {
    // The zero ids only fill the result. They are root's, so a caller must look at the error
    // before using them.
    return {{0, 0}, Error::New("PostgreSQL cannot run as root and there is no user nobody")};
  }
  return {{found->pw_uid, found->pw_gid}, Error()};
}

// Makes a PostgreSQL cluster in $1/pg with the tools of $2, runs it with
// the remaining arguments and, once it has ended for any reason, removes
// $1. SIGTERM (from ChildProcess::Stop, or as the parent-death signal when
// the test program dies) becomes PostgreSQL's fast shutdown, which closes
// FerretDB's connections instead of waiting for them; during initdb it
// stops the start.
constexpr const char* kPostgresWatch = R"sh(
dir=$1 bin=$2
shift 2
pid= stop=
trap 'stop=1; [ -n "$pid" ] && kill -INT "$pid" 2>/dev/null' TERM INT HUP
# UTF8 and the C locale are what FerretDB requires of its database.
"$bin/initdb" --pgdata="$dir/pg" --username=postgres --auth=trust --encoding=UTF8 \
  --locale=C --no-sync >/dev/null
status=$?
if [ "$status" -eq 0 ] && [ -z "$stop" ]; then
  "$bin/postgres" -D "$dir/pg" -k "$dir" "$@" &
  pid=$!
  [ -n "$stop" ] && kill -INT "$pid" 2>/dev/null
  wait "$pid"
  status=$?
  while kill -0 "$pid" 2>/dev/null; do wait "$pid"; status=$?; done
fi
rm -rf "$dir"
exit "$status"
)sh";

// Starts PostgreSQL as user on a fresh cluster in dir, on a Unix socket in
// dir and without TCP; returns once it accepts connections.
Result<std::unique_ptr<ChildProcess>> StartPostgres(const std::string& dir,
                                                    ProcessOptions::User user) {
  const std::string bin = PostgreSQLBinDir();
  if (bin.empty() || access((bin + "/postgres").c_str(), X_OK) != 0) {
    return {nullptr, Error::New("PostgreSQL is not installed (run scripts/install-deps.sh test, "
                                "or point VENDREL_POSTGRESQL_BIN_DIR at its bin directory)")};
  }
  // Only root has to hand the folder over, because otherwise user is the one who made it. This
  // must come before the start, as initdb creates the cluster inside dir under that user.
  if (geteuid() == 0 && chown(dir.c_str(), user.uid, user.gid) != 0) {
    return {nullptr, Error::New("chown " + dir + ": " + std::strerror(errno))};
  }
  ProcessOptions run;
  run.user = user;
  run.parent_death_signal = SIGTERM;
  UnsetPrefixed(run, "PG");
  // The data is thrown away afterwards: durability only costs time.
  run.argv = {"/bin/sh", "-c", kPostgresWatch, "sh", dir, bin,
              "-p", std::to_string(kPostgresSocketPort),
              "-c", "listen_addresses=", "-c", "fsync=off", "-c", "synchronous_commit=off",
              "-c", "full_page_writes=off"};
  // In the command line above, the word "sh" after the script becomes $0, which makes dir $1 and
  // bin $2. The script shifts those two away and passes the rest, from "-p" on, to postgres as its
  // own options.
  auto [process, err] = ChildProcess::Start(run);
  if (err) return {nullptr, Error::New("cannot start PostgreSQL: " + err.Text())};

  ProcessOptions ready;
  UnsetPrefixed(ready, "PG");
  ready.argv = {bin + "/pg_isready", "--quiet", "--host=" + dir,
                "--port=" + std::to_string(kPostgresSocketPort), "--username=postgres"};
  // The time includes initdb, not just the start of postgres. The server that connects to it gets
  // a fresh deadline of the same length later, in StartOnPort.
  const auto deadline = std::chrono::steady_clock::now() + kServerStartTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // When initdb or postgres fails, the shell ends and no later probe could succeed, so this
    // reports the exit at once instead of using up the deadline.
    if (!process->Running()) {
      return {nullptr, Error::New("PostgreSQL exited before accepting connections: " +
                                  process->Wait().Describe())};
    }
    // pg_isready exits with 0 only when connections are accepted; while PostgreSQL is still
    // starting up it exits with another status, and the loop goes on.
    if (RunProcess(ready).Exited(0)) return {std::move(process), Error()};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Stopping first ends the shell, which removes dir on its way out, and yields the error output
  // that the message quotes.
  ProcessResult ended = process->Stop();
  return {nullptr, Error::New("PostgreSQL did not accept connections in time\n" +
                              Tail(ended.err))};
}

// Builds the command line without starting anything. Each kind reads only its own part of the
// arguments: postgres_dir matters to FerretDB on PostgreSQL, tls to FerretDB on SQLite, and the
// heap limit in options to mongo-java-server.
ProcessOptions CommandFor(ServerKind kind, int port, const std::string& data_dir,
                          const TlsFiles& tls, const std::string& postgres_dir,
                          const ServerOptions& options) {
  ProcessOptions opts;
  opts.parent_death_signal = SIGTERM;
  const std::string listen = "127.0.0.1:" + std::to_string(port);
  switch (kind) {
    // The host in the URL is a folder, which makes it a Unix socket address, and the port then
    // only selects the file name: host=/tmp/x with port=5432 means /tmp/x/.s.PGSQL.5432. It has to
    // match the -k and -p that postgres was started with.
    case ServerKind::kFerretDBPostgreSQL:
      opts.argv = {FerretDBBinary(),
                   "--handler=postgresql",
                   "--postgresql-url=postgres://postgres@/postgres?host=" + postgres_dir +
                       "&port=" + std::to_string(kPostgresSocketPort),
                   "--state-dir=" + data_dir,
                   "--listen-addr=" + listen,
                   "--debug-addr=-",
                   "--telemetry=disable",
                   "--log-level=WARN"};
      UnsetPrefixed(opts, "FERRETDB_");
      break;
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
      // A filled CA path is the sign that TLS was asked for; StartOnPort leaves tls empty
      // otherwise.
      if (!tls.ca.empty()) {
        // No CA file for the server: it would ask clients for certificates.
        opts.argv.insert(opts.argv.end(), {"--listen-tls=" + listen,
                                           "--listen-tls-cert-file=" + tls.certificate,
                                           "--listen-tls-key-file=" + tls.key});
      }
      UnsetPrefixed(opts, "FERRETDB_");
      break;
    case ServerKind::kMongoJavaServer:
      // Tests are short: a quick JVM start matters more than peak speed.
      opts.argv = {JavaBinary(), "-XX:+UseSerialGC", "-XX:TieredStopAtLevel=1",
                   "-jar", MongoJavaServerJar(), std::to_string(port), "--watch-stdin"};
      // Replaces the whole command instead of adding to it, so that the two quick-start flags are
      // gone. A java_heap of "8g" gives -Xmx8g.
      if (!options.java_heap.empty()) {
        opts.argv = {JavaBinary(), "-Xmx" + options.java_heap, "-jar", MongoJavaServerJar(),
                     std::to_string(port), "--watch-stdin"};
      }
      opts.hold_stdin = true;
      opts.working_dir = data_dir;
      break;
  }
  return opts;
}

// Returns an empty string when the file is there, and otherwise a message that tells how to get
// it. Both FerretDB kinds share one binary; the tools of PostgreSQL are checked in StartPostgres
// instead.
std::string MissingBinary(ServerKind kind) {
  const bool ferretdb = IsFerretDB(kind);
  std::string path = ferretdb ? FerretDBBinary() : MongoJavaServerJar();
  if (access(path.c_str(), R_OK) == 0) return "";
  return std::string(ServerKindName(kind)) + " is not at " + path +
         " (run scripts/install-deps.sh, or point " +
         (ferretdb ? "VENDREL_FERRETDB_BIN" : "VENDREL_MONGO_JAVA_SERVER_JAR") + " at it)";
}

}  // namespace

// Built on the first call and kept until the program ends, so the reference stays valid.
// ParseServerKind searches this list, so a new kind must be added here before its name is
// accepted.
const std::vector<ServerKind>& AllServerKinds() {
  static const std::vector<ServerKind> kinds = {
      ServerKind::kFerretDB, ServerKind::kMongoJavaServer, ServerKind::kFerretDBPostgreSQL};
  return kinds;
}

bool IsFerretDB(ServerKind kind) {
  return kind == ServerKind::kFerretDB || kind == ServerKind::kFerretDBPostgreSQL;
}

// These names are also what ParseServerKind compares against, and they go into temp folder names
// and error messages, so they must stay distinct and fit for a file name.
std::string_view ServerKindName(ServerKind kind) {
  switch (kind) {
    case ServerKind::kFerretDB:
      return "ferretdb";
    case ServerKind::kMongoJavaServer:
      return "mongo-java-server";
    case ServerKind::kFerretDBPostgreSQL:
      return "ferretdb-postgresql";
  }
  return "unknown";
}

// The name must match exactly, letter case included. On an unknown name the kind returned is only
// a filler beside the error.
Result<ServerKind> ParseServerKind(std::string_view name) {
  for (ServerKind kind : AllServerKinds()) {
    if (name == ServerKindName(kind)) return {kind, Error()};
  }
  return {ServerKind::kFerretDB,
          Error::New("unknown test server \"" + std::string(name) +
                     "\" (expected ferretdb, mongo-java-server or ferretdb-postgresql)")};
}

Result<std::unique_ptr<HeldPort>> HeldPort::Take() {
  // No SO_REUSEADDR: with it, a server that sets it too could bind the
  // port beside this socket.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {nullptr, Error::New(std::string("socket: ") + std::strerror(errno))};
  // Port 0 lets the kernel choose a free port, and getsockname then reads back which one it chose.
  sockaddr_in addr = Loopback(0);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // The reason is taken before close, which may overwrite errno.
    std::string reason = std::strerror(errno);
    close(fd);
    return {nullptr, Error::New("no free port: " + reason)};
  }
  // The constructor is private, so make_unique could not call it. From here on the HeldPort owns
  // fd and closes it.
  return {std::unique_ptr<HeldPort>(new HeldPort(fd, ntohs(addr.sin_port))), Error()};
}

// Setting fd_ to -1 makes a second call harmless, which matters because the destructor calls this
// again. The port number is kept, as StartOnPort reads it after releasing.
void HeldPort::Release() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

Result<int> FreePort() {
  auto [held, err] = HeldPort::Take();
  if (err) return {0, err};
  // The number is copied out before held is destroyed, which closes the socket. The port is
  // therefore free again on return but not reserved.
  return {held->port(), Error()};
}

bool PortAccepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr = Loopback(port);
  // A port that is bound but not listening, such as one kept by HeldPort, refuses the connection
  // and counts as not accepting.
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

Result<TlsFiles> MakeTlsFiles(const std::string& dir) {
  TlsFiles files{dir + "/ca.pem", dir + "/server.pem", dir + "/server.key",
                 dir + "/other-ca.pem"};
  const std::string ext = dir + "/server.ext";
  std::ofstream(ext) << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
  // The order matters: the last step signs the request from the third with the CA made in the
  // first. With -nodes the keys are not encrypted, so openssl does not stop to ask for a
  // passphrase.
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
    // The first failing step ends the work. The paths come back even then, though some of the
    // files may not exist, so the error has to be checked first.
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
    // A missing binary will still be missing on the next attempt. Other failures are tried again
    // on a new port, up to three attempts, whatever their cause.
    if (!MissingBinary(kind).empty()) break;
  }
  return {nullptr, last};
}

Result<std::unique_ptr<TestServer>> TestServer::StartOnPort(ServerKind kind, int port,
                                                            const ServerOptions& options) {
  const std::string name(ServerKindName(kind));
  // This and the next two checks come before a folder or process exists, so they can return
  // without cleaning up.
  if (options.tls && kind != ServerKind::kFerretDB) {
    return {nullptr, Error::New("TLS is only set up for FerretDB on SQLite")};
  }
  if (std::string missing = MissingBinary(kind); !missing.empty()) {
    return {nullptr, Error::New(missing)};
  }
  // A ping answered by someone else's server would pass for ours.
  if (PortAccepts(port)) {
    return {nullptr, Error::New("cannot start " + name + ": 127.0.0.1:" + std::to_string(port) +
                                " is already in use")};
  }

  // From here on each early return destroys this object, and its destructor calls Stop, which
  // copes with members that are not set yet.
  std::unique_ptr<TestServer> server(new TestServer());
  server->kind_ = kind;
  server->port_ = port;
  server->data_dir_ = MakeTempDir("vendrel-" + name + "-");
  if (server->data_dir_.empty()) {
    return {nullptr, Error::New(std::string("temp directory: ") + std::strerror(errno))};
  }
  if (options.tls) {
    // The files go into the data folder, so they disappear together with the server's data.
    auto [files, tls_err] = MakeTlsFiles(server->data_dir_);
    if (tls_err) {
      // Marks the server as stopped so that the destructor's Stop does nothing; the folder is
      // removed right here instead.
      server->stopped_ = true;
      std::filesystem::remove_all(server->data_dir_);
      return {nullptr, tls_err};
    }
    server->tls_ = files;
  }
  if (kind == ServerKind::kFerretDBPostgreSQL) {
    // Its own folder: PostgreSQL's user must own it, and must be able to
    // remove it all when PostgreSQL ends.
    server->postgres_dir_ = MakeTempDir("vendrel-postgresql-");
    auto [user, user_err] = PostgresUser();
    Error pg_err = user_err;
    if (server->postgres_dir_.empty()) {
      pg_err = Error::New(std::string("temp directory: ") + std::strerror(errno));
    }
    if (!pg_err) {
      auto [postgres, start_err] = StartPostgres(server->postgres_dir_, user);
      // On a failed start this is null. Stop then skips the process but still removes the folder.
      server->postgres_ = std::move(postgres);
      pg_err = start_err;
    }
    if (pg_err) {
      (void)server->Stop();
      return {nullptr, Error::New("cannot start " + name + ": " + pg_err.Text())};
    }
  }
  // PostgreSQL already accepts connections at this point, so FerretDB finds its backend ready when
  // it starts.
  auto [process, err] = ChildProcess::Start(
      CommandFor(kind, port, server->data_dir_, server->tls_, server->postgres_dir_, options));
  if (err) {
    (void)server->Stop();
    return {nullptr, Error::New("cannot start " + name + ": " + err.Text())};
  }
  server->process_ = std::move(process);

  const auto deadline = std::chrono::steady_clock::now() + kServerStartTimeout;
  Error last = Error::New("no answer");
  while (std::chrono::steady_clock::now() < deadline) {
    // A server that lost the race for its port usually exits, and noticing that here lets Start
    // move on to another port without waiting for the deadline.
    if (!server->process_->Running()) {
      ProcessResult ended = server->process_->Wait();
      (void)server->Stop();
      return {nullptr, Error::New(name + " on port " + std::to_string(port) +
                                  " exited before answering: " + ended.Describe())};
    }
    // A fresh client per attempt: a single-threaded libmongoc client waits
    // out a cool-down after a failed connection.
    if (PortAccepts(port)) {
      // An accepted connection does not yet prove that the database answers, so the ping decides.
      // Its latest error is kept for the message on a timeout.
      last = PingHost(server->uri());
      if (!last) return {std::move(server), Error()};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Read before Stop, so the message shows the output up to the timeout without what the shutdown
  // adds.
  std::string log = server->Log();
  (void)server->Stop();
  return {nullptr, Error::New(name + " on port " + std::to_string(port) +
                              " did not answer a ping in time (" + last.Text() +
                              ")\n--- server output ---\n" + Tail(log))};
}

TestServer::~TestServer() { (void)Stop(); }

Error TestServer::Stop() {
  // A second call reports success even if the first returned an error, so the destructor can call
  // Stop after a test has done so.
  if (stopped_) return Error();
  stopped_ = true;
  Error died;
  if (process_) {
    // This has to be asked before stopping the process, since afterwards a crash could not be told
    // from an ordered end.
    if (!process_->Running()) {
      ProcessResult ended = process_->Wait();
      died = Error::New(std::string(name()) + " had exited by itself: " + ended.Describe());
    }
    ProcessResult result = process_->Stop();
    // The process object is about to go, so its output is saved for Log.
    final_log_ = result.out + result.err;
    process_.reset();
  }
  // After FerretDB, which would otherwise log its lost connections.
  if (postgres_) {
    // Only one death is reported: if the server had exited as well, its error is kept and that of
    // PostgreSQL is left out.
    if (!postgres_->Running() && !died) {
      died = Error::New("PostgreSQL had exited by itself: " + postgres_->Wait().Describe());
    }
    // The shell needs time for PostgreSQL's shutdown and then for removing the folder, hence the
    // long limit.
    ProcessResult result = postgres_->Stop(std::chrono::seconds(60));
    final_log_ += result.out + result.err;
    postgres_.reset();
  }
  // With an error code remove_all does not throw on a failed removal, which matters because the
  // destructor comes through here. A folder the PostgreSQL shell has already removed is no error
  // either.
  std::error_code ignored;
  for (const std::string& dir : {data_dir_, postgres_dir_}) {
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
  return died;
}

// The tests run from left to right, so a server that was stopped or never launched gives false
// before process_ is used. The PostgreSQL part counts only for the kind that has one.
bool TestServer::Running() {
  return !stopped_ && process_ && process_->Running() && (!postgres_ || postgres_->Running());
}

std::string TestServer::host() const { return "127.0.0.1:" + std::to_string(port_); }

std::string TestServer::uri() const {
  std::string uri = "mongodb://" + host() + "/";
  if (!tls_.ca.empty()) uri += "?tls=true&tlsCAFile=" + tls_.ca;
  return uri;
}

// While the server runs this reads its output so far; after Stop it returns the saved text.
// Standard output comes whole before standard error, so the order of the lines does not show which
// was printed first.
std::string TestServer::Log() const {
  if (!process_) return final_log_;
  std::string log = process_->Stdout() + process_->Stderr();
  if (postgres_) log += postgres_->Stdout() + postgres_->Stderr();
  return log;
}

}  // namespace vendrel::testsupport
