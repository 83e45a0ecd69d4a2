/*
 * Checks the conversion between model records and BSON bytes in both directions, and the builders
 * for query documents. Writing tests turn a record into bytes through Written and compare them
 * with documents assembled from the byte helpers or spelled in hex, so field order and element
 * types count as well as values. Reading tests go the other way through Read, feeding it documents
 * the writer would not produce. Round-trip tests chain the two. Comparisons of bytes go through
 * Hex so that a mismatch prints legibly.
 */
#include "vendrel/coordinator/database/mongo/internal/document.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "vendrel/coordinator/database/mongo/internal/query.h"
#include "tests/support/bson_bytes.h"
#include "tests/support/filled_records.h"

namespace vendrel::mongo {
namespace {

using model::Time;
using namespace testsupport::bytes;

// The explicit length of 16 keeps zero bytes, which would end a plain C string early.
std::string Raw(const UUID& id) {
  return std::string(reinterpret_cast<const char*>(id.bytes.data()), 16);
}

// Subtype 0 is what the writer is expected to use for identifiers; the reading tests below show
// that subtype 4 is not taken as one.
std::string Uuid(std::string_view key, const UUID& id) {
  return Bin(key, 0, Raw(id));
}







// Skips spaces and newlines and takes digits in pairs, high one first: "8c" gives 8 * 16 + 12 =
// 140. Letters must be lowercase, since the arithmetic counts from 'a', and an unpaired last digit
// is dropped without notice.
std::string FromHex(std::string_view hex) {
  std::string s;
  int digits = 0, byte = 0;
  for (char c : hex) {
    if (c == ' ' || c == '\n') continue;
    byte = byte * 16 + (c <= '9' ? c - '0' : c - 'a' + 10);
    if (++digits == 2) {
      s += static_cast<char>(byte);
      digits = byte = 0;
    }
  }
  return s;
}

std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  // Unsigned on purpose: where plain char is signed, a byte such as 0xff would be negative and c
  // >> 4 would index before the table.
  for (unsigned char c : bytes) {
    s += kDigits[c >> 4];
    s += kDigits[c & 0x0f];
    s += ' ';
  }
  return s;
}

// A UUID whose bytes count up from first.
UUID Seq(uint8_t first) {
  UUID id;
  for (size_t i = 0; i < 16; i++) id.bytes[i] = static_cast<uint8_t>(first + i);
  return id;
}

// What a default Time is stored as, in milliseconds from 1970. It is far from 0, so a date element
// holding 0 is a different time from an unset one.
constexpr int64_t kZeroTimeMillis = -62135596800000;

// A failed conversion is recorded as a test failure and yields an empty string, so the calling
// test goes on and its own comparison fails too.
template <class Record>
std::string Written(const Record& r) {
  auto [doc, err] = ToDocument(r);
  EXPECT_FALSE(err) << err.Text();
  // The bytes are copied into a string because doc is released when this function returns.
  return doc ? std::string(BsonBytes(doc.get())) : std::string();
}

// Bytes that do not parse record a failure and give back a fresh record instead of passing null to
// FromDocument. EXPECT is used since ASSERT cannot appear in a function that returns a value.
template <class Record>
Record Read(const std::string& bytes) {
  Bson doc = BsonFromBytes(bytes);
  EXPECT_NE(doc, nullptr) << "test document is malformed";
  Record r;
  if (doc) FromDocument(doc.get(), &r);
  return r;
}

// Writing ------------------------------------------------------------------

TEST(WriteTest, CheckResultMatchesWorkedExample) {
  model::CheckResult r;
  r.SubjectCheckID = {Seq(0x01), Seq(0xa0)};
  r.ID = Seq(0xe0);
  r.Time = Time::FromUnix(1700000000, 123456789);  // sub-ms part dropped
  r.Status = model::CheckStatus::Warning;

  // Spelled out by hand rather than with Doc and Sub, so a mistake shared by the writer and the
  // helpers cannot hide. Lengths are little-endian and count themselves and the closing zero: the
  // inner 43 is 67 = 4 + 32 for subjectid + 30 for checkid + 1. The time bytes 7b 68 e5 cf 8b 01
  // 00 00 are 1700000000123, low byte first.
  const std::string want = FromHex(
      "8c 00 00 00"
      "03 73 75 62 6a 65 63 74 63 68 65 63 6b 69 64 00"  // "subjectcheckid"
      "43 00 00 00"
      "05 73 75 62 6a 65 63 74 69 64 00 10 00 00 00 00"  // "subjectid"
      "01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10"
      "05 63 68 65 63 6b 69 64 00 10 00 00 00 00"  // "checkid"
      "a0 a1 a2 a3 a4 a5 a6 a7 a8 a9 aa ab ac ad ae af"
      "00"
      "05 5f 69 64 00 10 00 00 00 00"  // "_id"
      "e0 e1 e2 e3 e4 e5 e6 e7 e8 e9 ea eb ec ed ee ef"
      "09 74 69 6d 65 00 7b 68 e5 cf 8b 01 00 00"  // "time"
      "10 73 74 61 74 75 73 00 02 00 00 00"        // "status"
      "00");
  // Checks the literal itself against its own length prefix, 8c = 140, before it is used to judge
  // the writer.
  ASSERT_EQ(want.size(), 140u);
  EXPECT_EQ(Hex(Written(r)), Hex(want));
}

TEST(WriteTest, WorkedElementEncodings) {
  model::Check c;
  c.Interval = 30;
  std::string doc = Written(c);
  // Only single elements are looked for, because the document also holds the fields left at their
  // defaults. 1e is 30 in four bytes, an int32.
  EXPECT_NE(doc.find(FromHex("10 69 6e 74 65 72 76 61 6c 00 1e 00 00 00")),
            std::string::npos);
  // The unset Modified as a date: kZeroTimeMillis in two's complement, low byte first, hence the
  // ff bytes at the end.
  EXPECT_NE(doc.find(FromHex("09 6d 6f 64 69 66 69 65 64 00"
                             "00 28 d3 ed 7c c7 ff ff")),
            std::string::npos);
}

// These three are whole milliseconds, so the expected documents below can repeat the same numbers
// without any rounding.
const Time kModified = Time::FromUnixMillis(1700000000123);
const Time kStart = Time::FromUnixMillis(-86400000);  // before 1970
const Time kEnd = Time::FromUnixMillis(1800000000000);

// Compares whole documents byte for byte, so a reordered, renamed or omitted field fails here even
// if it would still read back correctly.
TEST(WriteTest, DocumentsByCollection) {
  model::Subject subject;  // never checked in
  subject.ID = Seq(0x10);
  subject.Name = "web-1";
  subject.Roles = {"web", "db"};
  subject.Modified = kModified;

  model::Check check;
  check.ID = Seq(0x20);
  check.Name = "Test OK";
  check.Type = model::CheckType::Exec;
  check.Parameters = {{"command", "testcheck --code 0"}};
  check.Interval = 30;
  check.Roles = {"healthy"};
  check.Tags = {"default"};
  check.Modified = kModified;

  model::Alert alert;
  alert.ID = Seq(0x30);
  alert.Name = "Test";
  alert.Type = model::AlertType::Exec;
  alert.Parameters = {{"command", "echo {{.Status}}"}};
  alert.Roles = {"default"};
  alert.Tags = {"default"};
  alert.Modified = kModified;

  model::CheckState state;  // no owner, no reminders
  state.ID = {Seq(0x40), Seq(0x50)};
  state.StatusChanged = kStart;
  state.Updated = kModified;
  state.Status = model::CheckStatus::Warning;
  state.Roles = {"web"};
  state.Type = model::CheckType::HTTP;
  // Copied after the shared fields are set, so the two states differ only in owner and reminders.
  // A field set on state below this point would be missing from owned.
  model::CheckState owned = state;
  owned.Owner = Seq(0x60);
  owned.Reminders = {{"email", kEnd}};

  model::Period period;  // two subjects, nothing else to restrict it
  period.ID = Seq(0x70);
  period.Name = "maintenance";
  period.Type = model::PeriodType{3};
  period.Modified = kModified;
  period.Start = kStart;
  period.End = kEnd;
  period.Subjects = {Seq(0x80), Seq(0x90)};

  const std::string subjectDoc = Doc(
      Uuid("_id", subject.ID) + Str("name", "web-1") +
      Arr("roles", Str("0", "web") + Str("1", "db")) +
      Date("modified", 1700000000123) + Date("lastcheckin", kZeroTimeMillis));
  const std::string checkDoc = Doc(
      Uuid("_id", check.ID) + Str("name", "Test OK") + Int32("type", 1) +
      Sub("parameters", Str("command", "testcheck --code 0")) +
      Int32("interval", 30) + Arr("roles", Str("0", "healthy")) +
      Arr("tags", Str("0", "default")) + Date("modified", 1700000000123));
  const std::string alertDoc = Doc(
      Uuid("_id", alert.ID) + Str("name", "Test") + Int32("type", 1) +
      Sub("parameters", Str("command", "echo {{.Status}}")) +
      Int32("reminderinterval", 0) + Arr("roles", Str("0", "default")) +
      Arr("tags", Str("0", "default")) + Date("modified", 1700000000123));
  // A check state is identified by a nested document, subject first. The order matters: MongoDB
  // compares an embedded document for equality with its fields in order, so the same pair swapped
  // would not match.
  const std::string pair =
      Sub("_id", Uuid("subjectid", Seq(0x40)) + Uuid("checkid", Seq(0x50)));
  // Nothing is left out for being unset: a missing owner is stored as the all-zero UUID, no tags
  // as an empty array and no reminders as an empty document. The type comes after the lists here,
  // unlike in checks and alerts.
  const std::string stateDoc = Doc(
      pair + Date("statuschanged", -86400000) +
      Date("updated", 1700000000123) + Int32("status", 2) +
      Arr("roles", Str("0", "web")) + Arr("tags", "") + Int32("type", 2) +
      Uuid("owner", UUID{}) + Sub("reminders", ""));
  const std::string ownedDoc = Doc(
      pair + Date("statuschanged", -86400000) +
      Date("updated", 1700000000123) + Int32("status", 2) +
      Arr("roles", Str("0", "web")) + Arr("tags", "") + Int32("type", 2) +
      Uuid("owner", Seq(0x60)) +
      Sub("reminders", Date("email", 1800000000000)));
  // Only subjects is filled. Parameters is a map and so becomes an empty document, while roles and
  // tags become empty arrays.
  const std::string periodDoc = Doc(
      Uuid("_id", period.ID) + Str("name", "maintenance") + Int32("type", 3) +
      Date("modified", 1700000000123) + Date("start", -86400000) +
      Date("end", 1800000000000) + Sub("parameters", "") + Arr("roles", "") +
      Arr("tags", "") +
      Arr("subjects", Uuid("0", Seq(0x80)) + Uuid("1", Seq(0x90))));
  // Every field is written even when zero.
  const std::string zeroCheckDoc = Doc(
      Uuid("_id", UUID{}) + Str("name", "") + Int32("type", 0) +
      Sub("parameters", "") + Int32("interval", 0) + Arr("roles", "") +
      Arr("tags", "") + Date("modified", kZeroTimeMillis));

  EXPECT_EQ(Hex(Written(subject)), Hex(subjectDoc));
  EXPECT_EQ(Hex(Written(check)), Hex(checkDoc));
  EXPECT_EQ(Hex(Written(alert)), Hex(alertDoc));
  EXPECT_EQ(Hex(Written(state)), Hex(stateDoc));
  EXPECT_EQ(Hex(Written(owned)), Hex(ownedDoc));
  EXPECT_EQ(Hex(Written(period)), Hex(periodDoc));
  EXPECT_EQ(Hex(Written(model::Check{})), Hex(zeroCheckDoc));
}

// An integer is written as int32 when it fits and as int64 otherwise. The cases sit on both sides
// of each limit: 2147483647 stays narrow, 2147483648 goes wide, and likewise -2147483648 and
// -2147483649.
TEST(WriteTest, IntegerWidth) {
  const struct {
    int64_t value;
    bool wide;
  } cases[] = {
      {0, false},
      {30, false},
      {-1, false},
      {2147483647, false},
      {-2147483648, false},
      {2147483648, true},
      {-2147483649, true},
      {std::numeric_limits<int64_t>::max(), true},
      {std::numeric_limits<int64_t>::min(), true},
  };
  for (const auto& c : cases) {
    Bson doc = NewBson();
    ASSERT_TRUE(AppendInt(doc.get(), "interval", c.value));
    std::string want =
        Doc(c.wide ? Int64("interval", c.value)
                   : Int32("interval", static_cast<int32_t>(c.value)));
    EXPECT_EQ(Hex(BsonBytes(doc.get())), Hex(want)) << c.value;
  }
}

// Rounding goes down, not toward zero, which only shows before 1970. The nanoseconds count forward
// from the second, so FromUnix(-2, 500000) is -1999.5 ms and must give -2000, where plain
// truncation would give -1999.
TEST(WriteTest, TimeRoundsTowardThePast) {
  const struct {
    Time time;
    int64_t millis;
  } cases[] = {
      {Time(), kZeroTimeMillis},
      {Time::FromUnix(0, 0), 0},
      {Time::FromUnix(-1, 999999999), -1},          // -1 ns
      {Time::FromUnix(-2, 500000), -2000},          // -1999.5 ms
      {Time::FromUnix(43200, 999900000), 43200999},  // 12:00:00.9999
      {Time::FromUnix(0, 999999), 0},
  };
  for (const auto& c : cases) {
    Bson doc = NewBson();
    ASSERT_TRUE(AppendTime(doc.get(), "t", c.time));
    EXPECT_EQ(Hex(BsonBytes(doc.get())), Hex(Doc(Date("t", c.millis))))
        << c.millis;
  }
}

// A BSON string value carries its length, so a NUL inside it can be kept. The test string is built
// with an explicit length of 4 for the same reason. Map keys are another matter, as the next test
// shows.
TEST(WriteTest, StringsAreWrittenAsHeld) {
  // An embedded NUL and bytes that are not UTF-8 go through unchanged.
  const std::string odd("a\0\xff\xfe", 4);
  model::Check c;
  c.Name = odd;
  c.Parameters = {{"k", odd}};
  std::string doc = Written(c);
  EXPECT_NE(doc.find(Str("name", odd)), std::string::npos);
  EXPECT_NE(doc.find(Sub("parameters", Str("k", odd))), std::string::npos);
  EXPECT_EQ(Read<model::Check>(doc), c);
}

// BSON ends a key at its first NUL, so "com\0mand" would be stored as "com" and could collide with
// another key. The conversion has to fail instead, and give no partial document even though the
// url entry is fine.
TEST(WriteTest, NulInMapKeyIsRefused) {
  const std::string key("com\0mand", 8);
  model::Check check;
  check.Parameters = {{"url", "x"}, {key, "secret"}};
  model::Alert alert;
  alert.Parameters = check.Parameters;
  model::Period period;
  period.Parameters = check.Parameters;
  model::CheckState state;
  state.Reminders = {{key, kModified}};

  // The order matters for the checks after the loop: indexes 0 to 2 fail on a parameter key and
  // index 3 on a reminder key, and each kind has its own message.
  const Result<Bson> results[] = {ToDocument(check), ToDocument(alert),
                                  ToDocument(period), ToDocument(state)};
  for (const auto& [doc, err] : results) {
    EXPECT_EQ(doc, nullptr);
    ASSERT_TRUE(err);
    EXPECT_NE(err.Text().find("NUL"), std::string::npos) << err.Text();
    // Neither the key nor the value leaks into the message.
    EXPECT_EQ(err.Text().find("com"), std::string::npos) << err.Text();
    EXPECT_EQ(err.Text().find("secret"), std::string::npos) << err.Text();
  }
  EXPECT_EQ(std::get<1>(results[0]).Text(), "parameter key holds a NUL byte");
  EXPECT_EQ(std::get<1>(results[3]).Text(), "reminder key holds a NUL byte");
}

// Exercises the appenders one by one into a single document, to pin that values put in queries are
// encoded like stored fields. Keys such as _id and type repeat on purpose, since the appenders add
// elements without looking for an earlier one.
TEST(WriteTest, QueryValuesMatchStoredFields) {
  Bson doc = NewBson();
  bson_t* b = doc.get();
  ASSERT_TRUE(AppendUUID(b, "_id", Seq(1)));
  ASSERT_TRUE(AppendPair(b, "_id", {Seq(2), Seq(3)}));
  ASSERT_TRUE(AppendTime(b, "modified", Time()));
  ASSERT_TRUE(AppendString(b, "name", "web"));
  ASSERT_TRUE(AppendStrings(b, "roles", {"a", "b"}));
  ASSERT_TRUE(AppendUUIDs(b, "subjects", {Seq(4)}));
  // Width is chosen per element, not per array: 1 becomes an int32 and 1 << 40 an int64 side by
  // side.
  ASSERT_TRUE(AppendEnums(
      b, "type",
      std::vector{model::CheckType::Exec, model::CheckType{1LL << 40}}));
  ASSERT_TRUE(AppendEnums(
      b, "status",
      std::vector{model::CheckStatus::Failed, model::CheckStatus::Critical}));
  ASSERT_TRUE(AppendEnums(b, "type", std::vector<model::PeriodType>{}));
  // The dotted name is written as an ordinary key. In a MongoDB query it addresses the subjectid
  // field inside _id.
  ASSERT_TRUE(AppendUUID(b, "_id.subjectid", Seq(5)));

  const std::string want = Doc(
      Uuid("_id", Seq(1)) +
      Sub("_id", Uuid("subjectid", Seq(2)) + Uuid("checkid", Seq(3))) +
      Date("modified", kZeroTimeMillis) + Str("name", "web") +
      Arr("roles", Str("0", "a") + Str("1", "b")) +
      Arr("subjects", Uuid("0", Seq(4))) +
      Arr("type", Int32("0", 1) + Int64("1", 1LL << 40)) +
      Arr("status", Int32("0", -1) + Int32("1", 3)) + Arr("type", "") +
      Uuid("_id.subjectid", Seq(5)));
  EXPECT_EQ(Hex(BsonBytes(b)), Hex(want));
}

// Array elements are keyed by their decimal position. Twelve entries reach "10" and "11", so a key
// built from one digit would be caught.
TEST(WriteTest, ArrayKeysCountPastNine) {
  model::Strings many;
  std::string body;
  for (int i = 0; i < 12; i++) {
    many.push_back("r" + std::to_string(i));
    body += Str(std::to_string(i), many.back());
  }
  Bson doc = NewBson();
  ASSERT_TRUE(AppendStrings(doc.get(), "roles", many));
  EXPECT_EQ(Hex(BsonBytes(doc.get())), Hex(Doc(Arr("roles", body))));
}

// Queries --------------------------------------------------------------------

TEST(QueryTest, BuildersWriteTheShapesTheServerExpects) {
  // In the search cases the name is a literal substring, so "a.b" is escaped to "a\.b" and the dot
  // matches only a dot, while the i option ignores case. Empty arguments add no condition, so a
  // search with three empty strings is an empty document, which matches everything.
  const struct {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything and each must
    // create its own document.
    Bson (*build)();
    std::string want;
  } cases[] = {
      {"nested documents and arrays",
       [] {
         // The callbacks fill a child and return whether that worked. An empty callback that
         // returns true still leaves its element behind, here the empty document at "1".
         Bson q = NewBson();
         AppendDoc(q.get(), "a", [](bson_t* a) {
           return AppendArray(a, "b", [](bson_t* b) {
             return AppendNull(b, "0") && AppendDoc(b, "1", [](bson_t*) {
                      return true;
                    });
           });
         });
         return q;
       },
       Doc(Sub("a", Arr("b", El(kNull, "0", "") + Sub("1", ""))))},
      {"list operator",
       [] {
         Bson q = NewBson();
         AppendListOp(q.get(), "roles", "$all", model::Strings{"x", "y"});
         AppendIn(q.get(), "type",
                  std::vector{model::CheckType::Exec,
                              model::CheckType{1LL << 40}});
         return q;
       },
       Doc(Sub("roles", Arr("$all", Str("0", "x") + Str("1", "y"))) +
           Sub("type", Arr("$in", Int32("0", 1) + Int64("1", 1LL << 40))))},
      {"empty list", [] {
         // An empty list still writes the $in operator, which matches nothing. Dropping the
         // condition instead would widen the query to everything.
         Bson q = NewBson();
         AppendIn(q.get(), "tags", model::Strings{});
         return q;
       },
       Doc(Sub("tags", Arr("$in", "")))},
      {"count by", [] {
         // Groups by the given field and adds 1 per document, giving rows with _id and count.
         // ValueReadersForAggregationRows reads a row of that form.
         Bson q = NewBson();
         AppendCountBy(q.get(), "$owner");
         return q;
       },
       Doc(Sub("$group",
               Str("_id", "$owner") + Sub("count", Int32("$sum", 1))))},
      {"by identifier", [] { return ByID(Seq(1)); }, Doc(Uuid("_id", Seq(1)))},
      {"by pair", [] { return ByID(model::SubjectCheckID{Seq(1), Seq(2)}); },
       Doc(Sub("_id", Uuid("subjectid", Seq(1)) + Uuid("checkid", Seq(2))))},
      {"search", [] { return SearchQuery("a.b", "r", "t"); },
       Doc(Sub("name", Str("$regex", "a\\.b") + Str("$options", "i")) +
           Str("roles", "r") + Str("tags", "t"))},
      {"empty search", [] { return SearchQuery("", "", ""); }, Doc("")},
  };
  for (const auto& c : cases) {
    Bson q = c.build();
    EXPECT_EQ(Hex(BsonBytes(q.get())), Hex(c.want)) << c.name;
  }
}

TEST(QueryTest, ChildIsClosedWhenFillFails) {
  // A refused element inside must leave the parent a whole document, with
  // the child closed after what was written, and say so.
  Bson q = NewBson();
  // The first element is accepted and the second is refused for the NUL in its key, so x stays in
  // the closed child while the call reports false.
  EXPECT_FALSE(AppendDoc(q.get(), "a", [](bson_t* a) {
    return AppendInt(a, "x", 1) && AppendInt(a, std::string_view("b\0c", 3), 2);
  }));
  // Failing before anything is written still leaves an empty array in the parent.
  EXPECT_FALSE(AppendArray(q.get(), "l", [](bson_t*) { return false; }));
  // Proves the children were closed: libbson does not allow a parent to be appended to while a
  // child of it is open.
  ASSERT_TRUE(AppendInt(q.get(), "after", 3));
  EXPECT_EQ(Hex(BsonBytes(q.get())),
            Hex(Doc(Sub("a", Int32("x", 1)) + Arr("l", "") +
                    Int32("after", 3))));

  // A key libbson refuses opens no child at all.
  Bson r = NewBson();
  // Records whether the callback ran. It must not, as there would be no open child for it to write
  // to.
  bool filled = false;
  EXPECT_FALSE(AppendDoc(r.get(), std::string_view("k\0", 2), [&](bson_t*) {
    filled = true;
    return true;
  }));
  EXPECT_FALSE(filled);
  EXPECT_EQ(Hex(BsonBytes(r.get())), Hex(Doc("")));
}

// Round trips ----------------------------------------------------------------

template <class Record>
void ExpectRoundTrip(const Record& r) {
  // Expects exact equality, so records passed here need times in whole milliseconds; finer parts
  // are lost on writing.
  EXPECT_EQ(Read<Record>(Written(r)), r);
}

TEST(RoundTripTest, EveryKind) {
  const testsupport::FilledRecords r = testsupport::Filled();
  const model::Subject& subject = r.subject;
  const model::Check& check = r.check;
  const model::Alert& alert = r.alert;
  const model::CheckResult& result = r.result;
  const model::CheckState& state = r.state;
  const model::Period& period = r.period;

  // Fresh records are tried along with filled ones because zero times, zero UUIDs and empty lists
  // must also come back as they were.
  ExpectRoundTrip(model::Subject{});
  ExpectRoundTrip(subject);
  ExpectRoundTrip(model::Check{});
  ExpectRoundTrip(check);
  ExpectRoundTrip(model::Alert{});
  ExpectRoundTrip(alert);
  ExpectRoundTrip(model::CheckResult{});
  ExpectRoundTrip(result);
  ExpectRoundTrip(model::CheckState{});
  ExpectRoundTrip(state);
  ExpectRoundTrip(model::Period{});
  ExpectRoundTrip(period);
}

// Sends the same limits through the integer and enum fields of five record kinds. Enum values
// without a name, such as 2147483648, have to survive unchanged, and the change of width between
// int32 and int64 must not show to the reader.
TEST(RoundTripTest, IntegerBoundaries) {
  const int64_t cases[] = {0,
                           2147483647,
                           -2147483648,
                           2147483648,
                           -2147483649,
                           std::numeric_limits<int64_t>::max(),
                           std::numeric_limits<int64_t>::min()};
  for (int64_t v : cases) {
    model::Check check;
    check.Type = model::CheckType{v};
    check.Interval = v;
    model::Alert alert;
    alert.Type = model::AlertType{v};
    alert.ReminderInterval = v;
    model::CheckResult result;
    result.Status = model::CheckStatus{v};
    model::CheckState state;
    state.Status = model::CheckStatus{v};
    state.Type = model::CheckType{v};
    model::Period period;
    period.Type = model::PeriodType{v};

    ExpectRoundTrip(check);
    ExpectRoundTrip(alert);
    ExpectRoundTrip(result);
    ExpectRoundTrip(state);
    ExpectRoundTrip(period);
  }
}

// The value read back is compared with the rounded time, not the one written, so ExpectRoundTrip
// does not fit. For example, FromUnix(-1, 1) is -999.999999 ms and returns as -1000.
TEST(RoundTripTest, TimesKeepWholeMillisecondsTowardThePast) {
  const struct {
    Time written;
    int64_t millis;
  } cases[] = {
      {Time::FromUnix(-1, 999999999), -1},
      {Time::FromUnix(-1, 1), -1000},
      {Time::FromUnix(43200, 999900000), 43200999},
      {Time::FromUnix(1700000000, 123456789), 1700000000123},
      {Time(), kZeroTimeMillis},
  };
  for (const auto& c : cases) {
    model::Subject s;
    s.Modified = c.written;
    model::Subject back = Read<model::Subject>(Written(s));
    EXPECT_EQ(back.Modified, Time::FromUnixMillis(c.millis)) << c.millis;
    EXPECT_EQ(back.Modified.UnixMillis(), c.millis);
  }
  // The stored zero time reads back as the zero time.
  model::Subject back = Read<model::Subject>(Written(model::Subject{}));
  EXPECT_TRUE(back.Modified.IsZero());
}

// Reading --------------------------------------------------------------------

TEST(ReadTest, CheckCases) {
  using C = model::Check;
  // NaN has no integer value and reads as 0. Other doubles are cut toward zero, 30.7 to 30 and
  // -30.7 to -30, unlike times, which round down.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Doubles beyond int64 are clamped to its limits. 2^63 is the tight case: it is exact as a
  // double but one above the largest int64, so converting it directly would be undefined in C++.
  // -2^63 is exactly the smallest int64 and fits.
  const struct {
    const char* name;
    // The identifier cases depend on the binary subtype. Subtype 0 is read directly, subtype 2 has
    // an inner length of 16 ahead of the bytes that must be skipped, and subtype 4 leaves the zero
    // UUID. Two bytes fill only the front of the UUID, and bytes past the sixteenth are ignored.
    std::string doc;
    void (*want)(C&);  // the fields that differ from a fresh record
  } cases[] = {
      {"empty document", Doc(""), [](C&) {}},
      {"missing tags", Doc(Str("name", "n") + Arr("roles", Str("0", "r"))),
       [](C& c) { c.Name = "n", c.Roles = {"r"}; }},
      {"extra key ignored", Doc(Str("comment", "hi") + Int32("interval", 5)),
       [](C& c) { c.Interval = 5; }},
      {"key case matters", Doc(Str("Name", "n") + Int32("Interval", 5)),
       [](C&) {}},
      {"double 30.0", Doc(Double("interval", 30.0)),
       [](C& c) { c.Interval = 30; }},
      {"double 30.7", Doc(Double("interval", 30.7)),
       [](C& c) { c.Interval = 30; }},
      {"double -30.7", Doc(Double("interval", -30.7)),
       [](C& c) { c.Interval = -30; }},
      {"double NaN", Doc(Double("interval", nan)), [](C&) {}},
      {"double too large", Doc(Double("interval", 1e300)),
       [](C& c) { c.Interval = std::numeric_limits<int64_t>::max(); }},
      {"double 2^63", Doc(Double("interval", 9223372036854775808.0)),
       [](C& c) { c.Interval = std::numeric_limits<int64_t>::max(); }},
      {"double too small", Doc(Double("interval", -1e300)),
       [](C& c) { c.Interval = std::numeric_limits<int64_t>::min(); }},
      {"double -2^63", Doc(Double("interval", -9223372036854775808.0)),
       [](C& c) { c.Interval = std::numeric_limits<int64_t>::min(); }},
      {"int64 in range", Doc(Int64("interval", 7)),
       [](C& c) { c.Interval = 7; }},
      {"bool true", Doc(El(kBool, "interval", "\x01")),
       [](C& c) { c.Interval = 1; }},
      {"bool false", Doc(El(kBool, "interval", std::string(1, '\0'))),
       [](C&) {}},
      {"enum from double", Doc(Double("type", 2.9)),
       [](C& c) { c.Type = model::CheckType::HTTP; }},
      {"string into integer", Doc(Str("interval", "30")), [](C&) {}},
      {"binary subtype 4", Doc(Bin("_id", 4, Raw(Seq(1)))), [](C&) {}},
      {"binary subtype 0", Doc(Bin("_id", 0, Raw(Seq(1)))),
       [](C& c) { c.ID = Seq(1); }},
      {"binary subtype 2", Doc(Bin("_id", 2, I32(16) + Raw(Seq(1)))),
       [](C& c) { c.ID = Seq(1); }},
      {"short binary", Doc(Bin("_id", 0, "\x07\x08")),
       [](C& c) { c.ID.bytes[0] = 7, c.ID.bytes[1] = 8; }},
      {"long binary", Doc(Bin("_id", 0, Raw(Seq(1)) + "\x99\x99")),
       [](C& c) { c.ID = Seq(1); }},
      {"string into uuid", Doc(Str("_id", "0102")), [](C&) {}},
      {"nulls",
       Doc(El(kNull, "_id", "") + El(kNull, "name", "") +
           El(kNull, "interval", "") + El(kNull, "tags", "") +
           El(kNull, "parameters", "") + El(kNull, "modified", "")),
       [](C&) {}},
      {"array leaves out what does not convert",
       Doc(Arr("tags", Str("0", "a") + Int32("1", 5) + Str("2", "b") +
                           Sub("3", "") + El(kNull, "4", ""))),
       [](C& c) { c.Tags = {"a", "b", ""}; }},
      {"array keys not examined",
       Doc(Arr("roles", Str("7", "x") + Str("zz", "y"))),
       [](C& c) { c.Roles = {"x", "y"}; }},
      {"document where array expected", Doc(Sub("tags", Str("0", "a"))),
       [](C&) {}},
      {"parameters leave out what does not convert",
       Doc(Sub("parameters",
               Str("a", "1") + Int32("b", 2) + El(kNull, "c", ""))),
       [](C& c) { c.Parameters = {{"a", "1"}, {"c", ""}}; }},
      {"stored zero time", Doc(Date("modified", kZeroTimeMillis)),
       [](C&) {}},
      {"time before 1970", Doc(Date("modified", -1)),
       [](C& c) { c.Modified = Time::FromUnix(-1, 999000000); }},
      {"later key wins", Doc(Str("name", "a") + Str("name", "b")),
       [](C& c) { c.Name = "b"; }},
  };
  // Each expectation starts from a fresh record, so a field the case does not name must keep its
  // default. Null counts as an empty string inside lists and maps, while other types are left out:
  // "a", 5, "b", a document and null give {"a", "b", ""}.
  for (const auto& c : cases) {
    C want;
    c.want(want);
    EXPECT_EQ(Read<C>(c.doc), want) << c.name;
  }
}

// Each field is given a non-default value and the document supplies only the name, so anything
// carried over from the old record shows up in the comparison.
TEST(ReadTest, ResetsTheRecordFirst) {
  model::Check c;
  c.ID = Seq(1);
  c.Name = "old";
  c.Type = model::CheckType::CPU;
  c.Parameters = {{"a", "b"}};
  c.Interval = 9;
  c.Roles = {"r"};
  c.Tags = {"t"};
  c.Modified = kModified;
  Bson doc = BsonFromBytes(Doc(Str("name", "new")));
  FromDocument(doc.get(), &c);
  model::Check want;
  want.Name = "new";
  EXPECT_EQ(c, want);

  // The same with an empty document, for the pair, owner and reminders that a check does not have.
  model::CheckState s;
  s.ID = {Seq(1), Seq(2)};
  s.Owner = Seq(3);
  s.Reminders = {{"a", kModified}};
  doc = BsonFromBytes(Doc(""));
  FromDocument(doc.get(), &s);
  EXPECT_EQ(s, model::CheckState{});
}

TEST(ReadTest, PairsListsAndMapsOfOtherRecords) {
  // Pair keys are matched by name, not position; a reminder that is no
  // datetime is left out.
  model::CheckState state = Read<model::CheckState>(Doc(
      Sub("_id", Uuid("checkid", Seq(2)) + Uuid("subjectid", Seq(1)) +
                     Str("extra", "x")) +
      Sub("reminders", Date("a", 1000) + Str("b", "x") + El(kNull, "c", "")) +
      Bin("owner", 4, Raw(Seq(3)))));
  // Owner stays at zero because it was stored with subtype 4. The null reminder is kept with a
  // zero time, while the string one is dropped.
  model::CheckState wantState;
  wantState.ID = {Seq(1), Seq(2)};
  wantState.Reminders = {{"a", Time::FromUnixMillis(1000)}, {"c", Time()}};
  EXPECT_EQ(state, wantState);

  // A pair with one half missing leaves that half zero. The status is an int64 although the writer
  // would store 3 as an int32; the reader accepts either.
  model::CheckResult result = Read<model::CheckResult>(
      Doc(Sub("subjectcheckid", Uuid("subjectid", Seq(1))) +
          Int64("status", 3)));
  model::CheckResult wantResult;
  wantResult.SubjectCheckID.SubjectID = Seq(1);
  wantResult.Status = model::CheckStatus::Critical;
  EXPECT_EQ(result, wantResult);

  // A binary of another subtype still stands for a UUID, the all-zero one;
  // elements of other types are left out.
  model::Period period = Read<model::Period>(Doc(Arr(
      "subjects", Uuid("0", Seq(1)) + Bin("1", 4, Raw(Seq(2))) +
                      Str("2", "x") + Bin("3", 2, I32(16) + Raw(Seq(3))))));
  // Four elements give three UUIDs: only the string is dropped, while the subtype 4 binary holds
  // its place as zero. The outer parentheses keep the macro from splitting the list at its commas.
  EXPECT_EQ(period.Subjects, (std::vector<UUID>{Seq(1), UUID{}, Seq(3)}));
}

// Calls the value readers directly on an iterator, once with a fitting type and again with a wrong
// one. A wrong type yields the empty or zero value rather than an error, so callers cannot tell it
// from a stored zero.
TEST(ReadTest, ValueReadersForAggregationRows) {
  Bson doc = BsonFromBytes(Doc(Uuid("_id", Seq(1)) + Int64("count", 1LL << 40) +
                               Date("t", 5) + Str("s", "x") +
                               Arr("l", Str("0", "a")) +
                               Sub("p", Uuid("subjectid", Seq(2)))));
  ASSERT_NE(doc, nullptr);
  bson_iter_t it;
  // Initialising places the iterator before the first element, so a step is needed before reading.
  // The steps below follow the order of the fields above, and doc must outlive the iterator, which
  // points into its bytes.
  ASSERT_TRUE(bson_iter_init(&it, doc.get()));
  ASSERT_TRUE(bson_iter_next(&it));
  EXPECT_EQ(ReadUUID(it), Seq(1));
  EXPECT_EQ(ReadInt(it), 0);  // a binary is no integer
  ASSERT_TRUE(bson_iter_next(&it));
  // 1 << 40 does not fit in 32 bits, so a count cut to an int would fail here.
  EXPECT_EQ(ReadInt(it), 1LL << 40);
  EXPECT_EQ(ReadUUID(it), UUID{});
  ASSERT_TRUE(bson_iter_next(&it));
  EXPECT_EQ(ReadTime(it), Time::FromUnixMillis(5));
  ASSERT_TRUE(bson_iter_next(&it));
  EXPECT_EQ(ReadString(it), "x");
  EXPECT_EQ(ReadTime(it), Time());
  ASSERT_TRUE(bson_iter_next(&it));
  EXPECT_EQ(ReadStrings(it), model::Strings{"a"});
  EXPECT_EQ(ReadString(it), "");
  ASSERT_TRUE(bson_iter_next(&it));
  // Only subjectid is present, so the check half is the zero UUID.
  EXPECT_EQ(ReadPair(it), (model::SubjectCheckID{Seq(2), UUID{}}));
  // A document is not accepted as a list, even though both are stored as keyed elements.
  EXPECT_EQ(ReadStrings(it), model::Strings{});
}

}  // namespace
}  // namespace vendrel::mongo
