// What a repository call gave back, in one shape for tables of calls: its
// error and, for a list, how many records came with it.
#pragma once

#include <cstddef>
#include <vector>

#include "vendrel/shared/utils/error.h"

namespace vendrel::testsupport {

struct Outcome {
  Error err;
  size_t rows = 0;
};

template <class T>
Outcome Of(const Result<std::vector<T>>& r) {
  return {r.second, r.first.size()};
}
template <class T>
Outcome Of(const Result<T>& r) {
  return {r.second, 0};
}

}  // namespace vendrel::testsupport
