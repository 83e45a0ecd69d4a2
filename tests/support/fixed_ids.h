// Fixed identifiers for test records: a kind in the first byte, a number in
// the last, so a failing comparison shows which record it was.
#pragma once

#include <cstdint>

#include "vendrel/shared/utils/uuid.h"

namespace vendrel::testsupport {

inline UUID Id(uint8_t kind, uint8_t n) {
  UUID id;
  id.bytes[0] = kind;
  id.bytes[15] = n;
  return id;
}

}  // namespace vendrel::testsupport
