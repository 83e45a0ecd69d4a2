// A point in time with nanosecond resolution over years 1 to 9999. The
// default value is the zero time, 0001-01-01 00:00:00 UTC: "not set".
#pragma once

#include <compare>
#include <cstdint>

namespace vendrel::model {

// Ordered and compared by the instant it names.
class Time {
 public:
  // Seconds from 0001-01-01 to 1970-01-01.
  static constexpr int64_t kUnixToInternal = 62135596800;

  Time() = default;

  // The wall clock now.
  static Time Now();
  // seconds and nanos after 1970-01-01 UTC (before it for negative
  // seconds); nanos must lie in [0, 1e9).
  static Time FromUnix(int64_t seconds, int64_t nanos);
  // millis after 1970-01-01 UTC; before it when negative.
  static Time FromUnixMillis(int64_t millis);

  // Whether this is the zero time, "not set".
  bool IsZero() const { return sec_ == 0 && nsec_ == 0; }
  // Whole seconds since 1970, rounded toward the past; Nanos the rest.
  int64_t UnixSeconds() const { return sec_ - kUnixToInternal; }
  int32_t Nanos() const { return nsec_; }
  // Whole milliseconds since 1970, rounded toward the past.
  int64_t UnixMillis() const;

  auto operator<=>(const Time&) const = default;

 private:
  int64_t sec_ = 0;   // seconds since 0001-01-01 00:00:00 UTC
  int32_t nsec_ = 0;  // [0, 1e9)
};

}  // namespace vendrel::model
