/*
 * Builds identifiers from eight clock bytes followed by eight random ones, so that byte order
 * follows time order for clock readings from 1970 on.
 */
#include "vendrel/shared/utils/timeuuid.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>

namespace vendrel {

UUID TimeUUIDFrom(int64_t unix_nanos, const uint8_t random[8]) {
  UUID u;
  uint64_t t = static_cast<uint64_t>(unix_nanos);
  for (int i = 7; i >= 0; i--) {
    u.bytes[i] = static_cast<uint8_t>(t & 0xFF);
    t >>= 8;
  }
  for (int i = 0; i < 8; i++) u.bytes[8 + i] = random[i];
  // Clears the top two bits, so 0xFF becomes 0x3F and 62 random bits remain.
  u.bytes[8] &= 0x3F;
  return u;
}

UUID NewTimeUUID() {
  int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  // A failing random source leaves the unfilled bytes zero; never reported.
  uint8_t random[8] = {};
  size_t got = 0;
  // A short read resumes at got, and a call interrupted by a signal is retried.
  while (got < sizeof random) {
    ssize_t n = getrandom(random + got, sizeof random - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  return TimeUUIDFrom(now, random);
}

}  // namespace vendrel
