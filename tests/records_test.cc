/*
 * Pins down the value semantics that code using the records relies on: what a default-constructed
 * record holds, how enumeration numbers turn into text, when two errors count as the same, and how
 * times convert to and from Unix milliseconds. The tests share no state and need no server, so
 * they can run in any order. Most are tables of inputs and expected results, and each failure
 * message names the row. The time tests lean on one another: the zero time that a fresh record
 * holds is the year-one instant checked at the end.
 */
#include "vendrel/shared/model/records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "vendrel/shared/model/enums.h"
#include "vendrel/shared/model/errors.h"
#include "vendrel/shared/model/time.h"

namespace vendrel::model {
namespace {

TEST(RecordsTest, FreshRecordsHoldZeroValues) {
  Check c;
  EXPECT_TRUE(c.ID.IsZero());
  EXPECT_EQ(c.Type, CheckType{0});
  EXPECT_EQ(String(c.Type), "None");
  EXPECT_EQ(c.Interval, 0);
  EXPECT_TRUE(c.Parameters.empty());
  EXPECT_TRUE(c.Roles.empty());
  EXPECT_TRUE(c.Tags.empty());
  EXPECT_TRUE(c.Modified.IsZero());

  Alert a;
  EXPECT_EQ(a.Type, AlertType{0});
  EXPECT_EQ(a.ReminderInterval, 0);

  CheckState s;
  EXPECT_TRUE(s.ID.SubjectID.IsZero());
  EXPECT_TRUE(s.ID.CheckID.IsZero());
  EXPECT_TRUE(s.Owner.IsZero());
  EXPECT_EQ(s.Status, CheckStatus{0});
  EXPECT_TRUE(s.Reminders.empty());

  CheckResult r;
  EXPECT_EQ(r.Status, CheckStatus{0});
  EXPECT_TRUE(r.Time.IsZero());

  Period p;
  EXPECT_EQ(p.Type, PeriodType{0});
  EXPECT_TRUE(p.Start.IsZero() && p.End.IsZero());
  EXPECT_TRUE(p.Subjects.empty());

  // The parentheses keep the preprocessor from splitting the braced list at its commas into extra
  // macro arguments.
  EXPECT_EQ(StatusSummary{}, (StatusSummary{0, 0, 0}));
}

// One number is read as three unrelated enumerations, so 3 is Port, Critical or PagerDuty
// depending on the type. Numbers outside an enumeration must still give "None" rather than fail;
// only the status gives -1 a text of its own.
TEST(RecordsTest, EnumerationTexts) {
  const struct {
    int64_t value;
    const char* check;
    const char* status;
    const char* alert;
  } cases[] = {
      {-1, "None", "Failed", "None"},
      {0, "None", "None", "None"},
      {1, "Exec", "OK", "Exec"},
      {2, "HTTP", "Warning", "Email"},
      {3, "Port", "Critical", "PagerDuty"},
      {4, "AgentDown", "None", "None"},
      {5, "Memory", "None", "None"},
      {6, "CPU", "None", "None"},
      {7, "Disk", "None", "None"},
      {8, "None", "None", "None"},
      {std::numeric_limits<int64_t>::min(), "None", "None", "None"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(String(CheckType{c.value}), c.check) << c.value;
    EXPECT_EQ(String(CheckStatus{c.value}), c.status) << c.value;
    EXPECT_EQ(String(AlertType{c.value}), c.alert) << c.value;
  }
}

TEST(RecordsTest, NotFoundIsRecognisedByIdentity) {
  Error copy = ErrNotFound;
  EXPECT_TRUE(ErrNotFound);
  EXPECT_EQ(copy, ErrNotFound);
  EXPECT_EQ(ErrNotFound.Text(), "The requested object could not be found");
  // The same text is not the same error.
  EXPECT_NE(Error::New(ErrNotFound.Text()), ErrNotFound);
}

// The kind travels with the value, so a caller can ask without the text;
// the kind alone does not make two errors the same.
TEST(RecordsTest, ErrorsCarryTheirKind) {
  const struct {
    const char* name;
    Error err;
    Error::Kind want;
  } cases[] = {
      {"none", Error(), Error::Kind::kNone},
      {"not found", ErrNotFound, Error::Kind::kNotFound},
      {"plain text", Error::New(ErrNotFound.Text()), Error::Kind::kOther},
      {"invalid argument", Error::InvalidArgument("bad", 3),
       Error::Kind::kInvalidArgument},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.err.kind(), c.want) << c.name;
    EXPECT_EQ(c.err.IsNotFound(), c.want == Error::Kind::kNotFound) << c.name;
    EXPECT_EQ(c.err.IsInvalidArgument(),
              c.want == Error::Kind::kInvalidArgument)
        << c.name;
  }
  EXPECT_EQ(Error::InvalidArgument("bad", 3).Detail(), 3);
  // Even kind and text together do not make an error equal to ErrNotFound; only a copy of it is.
  EXPECT_NE(Error::NotFound(ErrNotFound.Text()), ErrNotFound);
}

TEST(TimeTest, UnixMillisRoundsTowardThePast) {
  // Nanos count forward from the second, also before 1970: {-1, 1} is -999.999999 ms, which rounds
  // down to -1000, where truncation toward zero would give -999.
  const struct {
    int64_t seconds;
    int64_t nanos;
    int64_t millis;
  } cases[] = {
      {0, 0, 0},
      {0, 999999, 0},
      {0, 1000000, 1},
      {-1, 999999999, -1},  // one nanosecond before 1970
      {-1, 0, -1000},
      {-1, 1, -1000},
      {-2, 500000, -2000},
      {43200, 999900000, 43200999},
      {-Time::kUnixToInternal, 0, -62135596800000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Time::FromUnix(c.seconds, c.nanos).UnixMillis(), c.millis)
        << c.seconds << "s " << c.nanos << "ns";
  }
}

TEST(TimeTest, FromUnixMillis) {
  // The int64_t limits are here because splitting into seconds and nanos, and joining them again,
  // must not overflow on the way.
  const int64_t cases[] = {0,
                           1,
                           -1,
                           -999,
                           -1000,
                           -1001,
                           1700000000123,
                           -62135596800000,
                           std::numeric_limits<int64_t>::max(),
                           std::numeric_limits<int64_t>::min()};
  for (int64_t ms : cases) {
    Time t = Time::FromUnixMillis(ms);
    EXPECT_GE(t.Nanos(), 0) << ms;
    EXPECT_LT(t.Nanos(), 1000000000) << ms;
    EXPECT_EQ(t.UnixMillis(), ms);
  }
  // -1001 ms splits into -2 s plus 999 ms, since nanos may not be negative.
  EXPECT_EQ(Time::FromUnixMillis(-1001), Time::FromUnix(-2, 999000000));
  EXPECT_TRUE(Time::FromUnixMillis(-62135596800000).IsZero());
  EXPECT_EQ(Time::FromUnixMillis(-62135596800000), Time());
  EXPECT_FALSE(Time::FromUnixMillis(-62135596799999).IsZero());
}

TEST(TimeTest, ZeroTimeIsYearOne) {
  EXPECT_TRUE(Time().IsZero());
  EXPECT_EQ(Time().UnixSeconds(), -62135596800);
  EXPECT_EQ(Time().UnixMillis(), -62135596800000);
  EXPECT_LT(Time(), Time::FromUnix(0, 0));
  // The earlier time has the larger nanos, so the order must be decided by seconds first.
  EXPECT_LT(Time::FromUnix(-1, 999999999), Time::FromUnix(0, 0));
}

}  // namespace
}  // namespace vendrel::model
