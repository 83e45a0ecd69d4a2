// A program that links the library and nothing of the loader: it connects
// to the server named by its one argument, says "connected" and waits to
// be killed.
#include <unistd.h>

#include <cstdio>

#include "vendrel/coordinator/database/mongo/connection.h"

int main(int argc, char** argv) {
  if (argc != 2) return 64;
  auto [factory, err] = vendrel::mongo::InitConnection(argv[1], "guest", "", "");
  if (err) {
    std::printf("failed: %s\n", err.Text().c_str());
    return 1;
  }
  std::printf("connected\n");
  std::fflush(stdout);
  for (;;) pause();
}
