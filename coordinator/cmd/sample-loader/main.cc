#include <cstdio>

#include "coordinator/version.h"

int main() {
  std::fputs((vendrel::coordinator::VersionInfo() + "\n").c_str(), stdout);
  return 0;
}
