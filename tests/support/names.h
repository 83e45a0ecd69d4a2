// Names that keep tests from seeing each other's data.
#pragma once

#include <string>

namespace vendrel::testsupport {

// A database name no other call in any running test program returns:
// "t_<test name>_<pid>_<n>", lower case letters, digits and '_', at most
// 63 characters, which both test servers and MongoDB accept.
std::string UniqueDatabaseName();

}  // namespace vendrel::testsupport
