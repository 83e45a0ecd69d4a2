// Runs one program against a fresh test database: starts the server named
// by the first argument, runs the rest of the command line with the
// server's "127.0.0.1:PORT" added as its last argument, stops the server.
// For programs built outside this build, such as the package consumers.
#include <mongoc/mongoc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/servers.h"

namespace ts = vendrel::testsupport;

int main(int argc, char** argv) {
  // Our pings to the server end with the driver's warnings on FerretDB
  // ("endSessions"): they would mix with the program's own output.
  mongoc_log_set_handler(nullptr, nullptr);
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ferretdb|mongo-java-server|ferretdb-postgresql PROGRAM [ARG...]\n", argv[0]);
    return 2;
  }
  auto [kind, kind_err] = ts::ParseServerKind(argv[1]);
  if (kind_err) {
    std::fprintf(stderr, "%s\n", kind_err.Text().c_str());
    return 2;
  }
  auto [server, start_err] = ts::TestServer::Start(kind);
  if (start_err) {
    std::fprintf(stderr, "%s did not start: %s\n", argv[1], start_err.Text().c_str());
    return 1;
  }

  ts::ProcessOptions opts;
  opts.argv.assign(argv + 2, argv + argc);
  opts.argv.push_back(server->host());
  ts::ProcessResult result = ts::RunProcess(opts);
  std::fputs(result.out.c_str(), stdout);
  std::fputs(result.err.c_str(), stderr);

  vendrel::Error stop_err = server->Stop();
  if (stop_err) {
    std::fprintf(stderr, "%s failed during the run: %s\n%s\n", argv[1],
                 stop_err.Text().c_str(), server->Log().c_str());
    return 1;
  }
  if (!result.Exited(0)) {
    std::fprintf(stderr, "%s\n", result.Describe().c_str());
    return result.exit_code > 0 ? result.exit_code : 1;
  }
  return 0;
}
