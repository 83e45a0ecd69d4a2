// A safety net for tests whose fault would be a thread waiting for good.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <utility>

namespace vendrel::testsupport {

// Runs body on a thread of its own. A wait that never ends would hang the
// test for good; past a generous safety limit that is reported and the
// program ends, since the waiting thread cannot be stopped.
inline void WithoutHanging(const char* what, std::function<void()> body) {
  auto done = std::async(std::launch::async, std::move(body));
  if (done.wait_for(std::chrono::minutes(5)) != std::future_status::ready) {
    std::fprintf(stderr, "%s: still waiting after 5 minutes\n", what);
    std::fflush(stderr);
    std::_Exit(1);
  }
  done.get();
}

}  // namespace vendrel::testsupport
