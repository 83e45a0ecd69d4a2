// main() of the integration test programs: GoogleTest with the database
// server of VENDREL_TEST_SERVER around all tests.
#include <gtest/gtest.h>

#include "tests/support/environment.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new vendrel::testsupport::ServerEnvironment);
  return RUN_ALL_TESTS();
}
