/*
 * Builds a database name from the running test's name, the process id and a counter, shortening
 * only the test name to fit.
 */
#include "tests/support/names.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cctype>

namespace vendrel::testsupport {

std::string UniqueDatabaseName() {
  static std::atomic<unsigned> counter{0};
  std::string test = "notest";
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
    test = info->name();
  }
  std::string clean;
  for (char c : test) {
    clean += std::isalnum(static_cast<unsigned char>(c))
                 ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
                 : '_';
  }
  const std::string suffix =
      "_" + std::to_string(getpid()) + "_" + std::to_string(counter.fetch_add(1));
  // With the suffix "_12345_0" of 8 characters, room is 53, and 2 + 53 + 8 gives 63.
  const size_t room = 63 - 2 - suffix.size();
  if (clean.size() > room) clean.resize(room);
  return "t_" + clean + suffix;
}

}  // namespace vendrel::testsupport
