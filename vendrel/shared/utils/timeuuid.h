// The one generator of new identifiers: the wall clock in nanoseconds,
// big-endian, then random bytes. Identifiers sort by the time of making.
#pragma once

#include <cstdint>

#include "vendrel/shared/utils/uuid.h"

namespace vendrel {

// A new identifier from the clock now and fresh random bytes. Safe to
// call from any thread.
UUID NewTimeUUID();

// The generator's rule for a given clock reading and random part; exposed
// so that the layout can be checked against known values.
UUID TimeUUIDFrom(int64_t unix_nanos, const uint8_t random[8]);

}  // namespace vendrel
