// What the repository benchmarks make by hand on the bare-driver side: an
// identifier made as NewTimeUUID makes it, and the check both sides store.
#pragma once

#include <sys/random.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "vendrel/shared/model/records.h"

namespace vendrel::bench {

// Nanoseconds since 1970, then eight random bytes.
inline UUID HandTimeUUID() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  uint64_t t = static_cast<uint64_t>(ts.tv_sec) * 1000000000u +
               static_cast<uint64_t>(ts.tv_nsec);
  UUID id;
  for (int i = 7; i >= 0; i--, t >>= 8) id.bytes[i] = static_cast<uint8_t>(t);
  if (getrandom(id.bytes.data() + 8, 8, 0) != 8) {
    std::perror("getrandom");
    std::exit(1);
  }
  id.bytes[8] &= 0x3F;
  return id;
}

// The check each Create stores, under a new identifier each time.
inline model::Check TemplateCheck() {
  model::Check c;
  c.Name = "Coordinator Up";
  c.Type = model::CheckType::HTTP;
  c.Parameters = {{"url", "http://localhost:13100/up"}};
  c.Interval = 30;
  c.Roles = {"coordinator"};
  c.Tags = {"default"};
  return c;
}

}  // namespace vendrel::bench
