#include "vendrel/shared/model/time.h"

#include <time.h>

namespace vendrel::model {

Time Time::Now() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return FromUnix(ts.tv_sec, ts.tv_nsec);
}

Time Time::FromUnix(int64_t seconds, int64_t nanos) {
  Time t;
  t.sec_ = seconds + kUnixToInternal;
  t.nsec_ = static_cast<int32_t>(nanos);
  return t;
}

Time Time::FromUnixMillis(int64_t millis) {
  int64_t sec = millis / 1000;
  int64_t ms = millis % 1000;
  if (ms < 0) {
    ms += 1000;
    sec -= 1;
  }
  return FromUnix(sec, ms * 1000000);
}

int64_t Time::UnixMillis() const {
  int64_t sec = UnixSeconds();
  int64_t ms = nsec_ / 1000000;
  // Borrow a second before 1970 so that the earliest millisecond count,
  // INT64_MIN, does not overflow on the way.
  if (sec < 0 && ms > 0) {
    sec += 1;
    ms -= 1000;
  }
  return sec * 1000 + ms;
}

}  // namespace vendrel::model
