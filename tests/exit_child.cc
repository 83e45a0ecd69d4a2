// A program that returns from main as soon as InitConnection has: the
// process exits while anything the library left running would still be
// inside the driver. Arguments: the host setting and the wait limit in
// milliseconds. Exit status 1 when the connection failed, 0 when it opened.
#include <cstdlib>
#include <string>

#include "vendrel/coordinator/database/mongo/connection.h"

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  vendrel::mongo::ConnectOptions options;
  options.wait_limit = std::chrono::milliseconds(std::atoi(argv[2]));
  auto [factory, err] = vendrel::mongo::InitConnection(argv[1], "exit", "", "", options);
  return err ? 1 : 0;
}
