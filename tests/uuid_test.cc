#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "vendrel/shared/utils/timeuuid.h"
#include "vendrel/shared/utils/uuid.h"

namespace vendrel {
namespace {

const char kText[] = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

struct ParseCase {
  std::string input;
  std::string want_error;  // empty: parses to kText
};

TEST(ParseUUIDTest, AcceptedFormsAndErrors) {
  const std::string t = kText;
  const ParseCase cases[] = {
      {t, ""},
      {"6BA7B810-9DAD-11D1-80B4-00C04FD430C8", ""},
      {"{" + t + "}", ""},
      {"{" + t, ""},  // a braced text may end without its "}"
      {"urn:uuid:" + t, ""},
      {"", "uuid: UUID string too short: "},
      {t.substr(0, 31), "uuid: UUID string too short: " + t.substr(0, 31)},
      // 32 characters, but the last group runs out.
      {t.substr(0, 32), "uuid: UUID string too short: " + t.substr(0, 32)},
      {"urn:uuid:" + t.substr(0, 33),
       "uuid: UUID string too short: urn:uuid:" + t.substr(0, 33)},
      {"6ba7b8109dad11d180b400c04fd430c8", "uuid: invalid string format"},
      {"6ba7b810x9dad-11d1-80b4-00c04fd430c8", "uuid: invalid string format"},
      {t + "-0000", "uuid: UUID string too long: " + t + "-0000"},
      {t + "}", "uuid: UUID string too long: " + t + "}"},
      {t + "0", "uuid: UUID string too long: " + t + "0"},
      {t + " ", "uuid: UUID string too long: " + t + " "},
      {"{" + t + "}}", "uuid: UUID string too long: {" + t + "}}"},
      {"{" + t + "0", "uuid: UUID string too long: {" + t + "0"},
      // The prefix is known in lower case only; "U" is then a bad digit.
      {"URN:UUID:" + t, "uuid: invalid character U+0055 'U'"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430cg", "uuid: invalid character U+0067 'g'"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c\xC3\xA9",
       "uuid: invalid character U+00E9 '\xC3\xA9'"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.input);
    auto [id, err] = ParseUUID(c.input);
    if (c.want_error.empty()) {
      ASSERT_FALSE(err) << err.Text();
      EXPECT_EQ(id.String(), kText);
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Text(), c.want_error);
    }
  }
}

// Callers tell the faults apart by their kind, never by the text; each
// fault must come with the text that names it.
TEST(ParseUUIDTest, FaultTravelsWithTheError) {
  const std::string t = kText;
  const struct {
    std::string input;
    UUIDFault want;
    const char* text_head;
  } cases[] = {
      {"", UUIDFault::kTooShort, "uuid: UUID string too short"},
      {t.substr(0, 32), UUIDFault::kTooShort, "uuid: UUID string too short"},
      {t + "0", UUIDFault::kTooLong, "uuid: UUID string too long"},
      {"6ba7b8109dad11d180b400c04fd430c8", UUIDFault::kFormat,
       "uuid: invalid string format"},
      {"URN:UUID:" + t, UUIDFault::kCharacter, "uuid: invalid character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto [id, err] = ParseUUID(c.input);
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.IsInvalidArgument());
    EXPECT_EQ(UUIDFaultOf(err), c.want);
    EXPECT_TRUE(err.Text().starts_with(c.text_head)) << err.Text();
  }
  EXPECT_EQ(UUIDFaultOf(ParseUUID(t).second), UUIDFault::kNone);
  // The same words from elsewhere are no fault of the parser.
  EXPECT_EQ(UUIDFaultOf(Error::New("uuid: invalid character")), UUIDFault::kNone);
}

// Lengths are counted in characters, whatever their size in bytes; a byte
// that starts no character counts as one.
TEST(ParseUUIDTest, LengthsInCharacters) {
  const std::string t = kText;
  const std::string e = "\xC3\xA9";          // two bytes, one character
  const std::string yen = "\xEF\xBF\xA5";   // three bytes
  const std::string emoji = "\xF0\x9F\x98\x80";  // four bytes
  std::string e17, e31, e32;
  for (int i = 0; i < 17; i++) e17 += e;
  for (int i = 0; i < 31; i++) e31 += e;
  for (int i = 0; i < 32; i++) e32 += e;
  std::string emoji8;
  for (int i = 0; i < 8; i++) emoji8 += emoji;
  const ParseCase cases[] = {
      {e17, "uuid: UUID string too short: " + e17},  // 34 bytes
      {e31, "uuid: UUID string too short: " + e31},
      {emoji8, "uuid: UUID string too short: " + emoji8},  // 32 bytes
      {yen + t.substr(0, 30), "uuid: UUID string too short: " + yen + t.substr(0, 30)},
      // 32 characters or more: the first one that is no digit is named.
      {e32, "uuid: invalid character U+00E9 '" + e + "'"},
      // The last group holds 11 characters in 12 bytes: too short.
      {t.substr(0, 34) + e, "uuid: UUID string too short: " + t.substr(0, 34) + e},
      {t.substr(0, 33) + emoji, "uuid: UUID string too short: " + t.substr(0, 33) + emoji},
      // A second group of 3 characters in 4 bytes.
      {"6ba7b810-9da" + e + "-11d1-80b4-00c04fd430c8",
       "uuid: invalid character U+00E9 '" + e + "'"},
      {"6ba7b810-9d" + e + "11d1-80b4-00c04fd430c8-",
       "uuid: invalid character U+00E9 '" + e + "'"},
      // The last group after "{" and "urn:uuid:", 11 characters in 12 bytes.
      {"{" + t.substr(0, 34) + e, "uuid: UUID string too short: {" + t.substr(0, 34) + e},
      {"urn:uuid:" + t.substr(0, 34) + e,
       "uuid: UUID string too short: urn:uuid:" + t.substr(0, 34) + e},
      // Bytes that start no character count one each.
      {std::string(32, '\xFF'), "uuid: invalid character U+FFFD '\xEF\xBF\xBD'"},
      {std::string(31, '\xFF'), "uuid: UUID string too short: " + std::string(31, '\xFF')},
      // Whatever follows the last group is too long, counted or not.
      {t + e, "uuid: UUID string too long: " + t + e},
      {"{" + t + e, "uuid: UUID string too long: {" + t + e},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.input);
    auto [id, err] = ParseUUID(c.input);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), c.want_error);
    EXPECT_TRUE(id.IsZero());
  }
}

TEST(UUIDTextTest, BytesInOrderAsLowerCaseHexGroups) {
  EXPECT_EQ(UUID{}.String(), "00000000-0000-0000-0000-000000000000");
  EXPECT_TRUE(UUID{}.IsZero());

  UUID u{{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA,
          0x98, 0x76, 0x54, 0x32, 0x10}};
  EXPECT_EQ(u.String(), "01234567-89ab-cdef-fedc-ba9876543210");
  EXPECT_FALSE(u.IsZero());

  auto [back, err] = ParseUUID(u.String());
  ASSERT_FALSE(err);
  EXPECT_EQ(back, u);
}

TEST(TimeUUIDTest, LayoutOfTheWorkedExample) {
  // 2016-11-15 12:00:00.123456789 UTC.
  const uint8_t random[8] = {0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x99, 0x88};
  UUID u = TimeUUIDFrom(1479211200123456789, random);
  EXPECT_EQ(u.String(), "148736bf-d323-4d15-3fee-ddccbbaa9988");
}

TEST(TimeUUIDTest, MaskClearsOnlyTheTopTwoBitsOfByte8) {
  const uint8_t random[8] = {0xC0, 0xFF, 0, 0, 0, 0, 0, 0x01};
  UUID u = TimeUUIDFrom(-1, random);  // before 1970: all time bits set
  EXPECT_EQ(u.String(), "ffffffff-ffff-ffff-00ff-000000000001");
}

int64_t TimeOf(const UUID& u) {
  uint64_t t = 0;
  for (int i = 0; i < 8; i++) t = t << 8 | u.bytes[i];
  return static_cast<int64_t>(t);
}

int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(NewTimeUUIDTest, StartsWithTheClockAndSortsByIt) {
  const int64_t before = NowNanos();
  std::vector<UUID> ids;
  for (int i = 0; i < 1000; i++) ids.push_back(NewTimeUUID());
  const int64_t after = NowNanos();

  for (size_t i = 0; i < ids.size(); i++) {
    const UUID& u = ids[i];
    EXPECT_GE(TimeOf(u), before);
    EXPECT_LE(TimeOf(u), after);
    if (i > 0) {
      EXPECT_GE(TimeOf(u), TimeOf(ids[i - 1]));
      // Text order follows byte order.
      if (TimeOf(u) > TimeOf(ids[i - 1])) {
        EXPECT_GT(u.String(), ids[i - 1].String());
      }
    }
    EXPECT_LE(u.bytes[8], 0x3F);
    EXPECT_NE(std::string("0123").find(u.String()[19]), std::string::npos);
  }
}

TEST(NewTimeUUIDTest, RandomPartDiffers) {
  UUID a = NewTimeUUID();
  UUID b = NewTimeUUID();
  EXPECT_FALSE(std::equal(a.bytes.begin() + 8, a.bytes.end(), b.bytes.begin() + 8));
}

}  // namespace
}  // namespace vendrel
