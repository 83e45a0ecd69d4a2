// The database server of an integration test program. Programs made with
// vendrel_db_test() register ServerEnvironment in their main(): it starts
// the server named by VENDREL_TEST_SERVER ("ferretdb", "mongo-java-server"
// or "ferretdb-postgresql") before the first test and stops it after the last.
// Tests reach it through the functions below.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "tests/support/servers.h"

namespace vendrel::testsupport {

class ServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
};

// The running server of this program. Calling these outside a program
// with a ServerEnvironment, or after it failed to start, aborts.
TestServer& CurrentServer();
ServerKind CurrentServerKind();
std::string_view CurrentServerName();
// "127.0.0.1:PORT"
std::string CurrentServerHost();
// "mongodb://127.0.0.1:PORT/"
std::string CurrentServerUri();

}  // namespace vendrel::testsupport
