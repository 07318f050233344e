#include "core/dates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace velmo::dates {
namespace VELMO_UNITY_ID {

TEST(Dates, Iso8601WritesWholeSecondsFlooredInUtc) {
  struct Case {
    double unix;
    std::string text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1743299999, "2025-03-30T01:59:59Z"},
      {1743299999.999, "2025-03-30T01:59:59Z"},  // cut, never rounded up
      {12.9, "1970-01-01T00:00:12Z"},
      {-0.5, "1969-12-31T23:59:59Z"},             // floor, not toward zero
      {-1, "1969-12-31T23:59:59Z"},
      {-86400, "1969-12-31T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},        // leap day of a 400-year
      {978307200, "2001-01-01T00:00:00Z"},
      {4107542399, "2100-02-28T23:59:59Z"},
      {4107542400, "2100-03-01T00:00:00Z"},       // 2100 is no leap year
      {253402300799, "9999-12-31T23:59:59Z"},
      {-62135596800, "0001-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(iso8601(fromUnixSeconds(c.unix)), c.text);
    const auto parsed = parseISO8601(c.text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(unixSeconds(*parsed), std::floor(c.unix));
  }
  EXPECT_THROW(iso8601(fromUnixSeconds(std::nan(""))), std::domain_error);
}

TEST(Dates, ParseAcceptsZuluAndOffsets) {
  struct Case {
    std::string text;
    double unix;
  };
  const Case cases[] = {
      {"2025-03-30T01:59:59Z", 1743299999},
      {"2025-03-30T03:59:59+02:00", 1743299999},
      {"2025-03-29T20:29:59-05:30", 1743299999},
      {"2025-03-30T01:59:59+00:00", 1743299999},
      {"2025-03-30T01:59:59-00:00", 1743299999},
      {"2024-02-29T12:00:00Z", 1709208000},
      {"2000-01-01T00:00:00+23:59", 946598460},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parseISO8601(c.text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(unixSeconds(*parsed), c.unix);
  }
}

TEST(Dates, ParseRejectsMalformedText) {
  const std::string cases[] = {
      "",
      "2025-03-30T01:59:59.5Z",     // fractional seconds
      "2025-03-30T01:59:59.000Z",
      "2025-03-30T01:59:59",        // no zone
      "2025-03-30 01:59:59Z",
      "2025-03-30t01:59:59Z",
      "2025-03-30T01:59:59z",
      "2025-13-01T00:00:00Z",
      "2025-00-01T00:00:00Z",
      "2025-02-30T00:00:00Z",
      "2025-02-29T00:00:00Z",       // not a leap year
      "1900-02-29T00:00:00Z",
      "2025-04-31T00:00:00Z",
      "2025-01-00T00:00:00Z",
      "2025-01-01T24:00:00Z",
      "2025-01-01T00:60:00Z",
      "2025-01-01T00:00:60Z",
      "2025-01-01T00:00:00+0200",
      "2025-01-01T00:00:00+02",
      "2025-01-01T00:00:00+24:00",
      "2025-01-01T00:00:00+02:60",
      "25-01-01T00:00:00Z",
      "2025-1-01T00:00:00Z",
      "+2025-01-01T00:00:00Z",
      "2025-01-01T00:00:00Z ",
      " 2025-01-01T00:00:00Z",
      "2025-01-01T0a:00:00Z",
      "2025-01-01",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parseISO8601(text), std::nullopt);
  }
}

TEST(Dates, ReferenceDateSeconds) {
  EXPECT_EQ(secondsSinceReferenceDate(fromUnixSeconds(978307200.0)), 0.0);
  EXPECT_EQ(secondsSinceReferenceDate(fromUnixSeconds(978307200.25)), 0.25);
  EXPECT_EQ(secondsSinceReferenceDate(fromUnixSeconds(0)), -978307200.0);
  EXPECT_EQ(unixSeconds(fromSecondsSinceReferenceDate(764000000.5)), 1742307200.5);
  EXPECT_EQ(iso8601(fromSecondsSinceReferenceDate(0)), "2001-01-01T00:00:00Z");
  const double before = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
  const double current = unixSeconds(now());
  const double after = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
  EXPECT_LE(before, current);
  EXPECT_LE(current, after);
}

}  // namespace
TEST(Calendar, WallTimesAcrossClockChanges) {
  const Calendar berlin("Europe/Berlin", "de_DE");
  struct Case {
    int month, day, hour, minute;
    const char* utc;
  } cases[] = {
      {3, 30, 1, 59, "2025-03-30T00:59:00Z"},
      {3, 30, 2, 0, "2025-03-30T01:00:00Z"},   // skipped: the next time that exists, 3:00
      {3, 30, 2, 30, "2025-03-30T01:00:00Z"},
      {3, 30, 3, 0, "2025-03-30T01:00:00Z"},
      {10, 26, 2, 30, "2025-10-26T00:30:00Z"},  // repeated: the first one
      {10, 26, 3, 0, "2025-10-26T02:00:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utc);
    EXPECT_EQ(iso8601(*berlin.date(2025, c.month, c.day, c.hour, c.minute)), c.utc);
    const auto noon = *berlin.date(2025, c.month, c.day, 12, 0);
    EXPECT_EQ(iso8601(*berlin.bySettingTime(noon, c.hour, c.minute)), c.utc);
  }
  // Calendar days of 23 and 25 hours.
  const auto march29 = *berlin.date(2025, 3, 29, 12, 0);
  EXPECT_EQ(unixSeconds(*berlin.addingDays(march29, 1)) - unixSeconds(march29), 23 * 3600.0);
  const auto october25 = *berlin.date(2025, 10, 25, 12, 0);
  EXPECT_EQ(unixSeconds(*berlin.addingDays(october25, 1)) - unixSeconds(october25), 25 * 3600.0);
  EXPECT_EQ(iso8601(berlin.startOfDay(*berlin.date(2025, 10, 26, 23, 59))), "2025-10-25T22:00:00Z");
}

TEST(Calendar, FieldsWeekdaysAndWeekends) {
  const Calendar utc("UTC", "en_US");
  EXPECT_FALSE(utc.date(2025, 2, 29).has_value());
  EXPECT_FALSE(utc.date(2025, 13, 1).has_value());
  EXPECT_FALSE(utc.date(2025, 1, 1, 24, 0).has_value());
  EXPECT_FALSE(utc.bySettingTime(fromUnixSeconds(0), 0, 60).has_value());
  EXPECT_TRUE(utc.date(2024, 2, 29).has_value());
  // 2025-06-01 is a Sunday: weekday 1.
  const int expected[] = {1, 2, 3, 4, 5, 6, 7};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(utc.weekday(*utc.date(2025, 6, 1 + i, 12)), expected[i]);
  EXPECT_TRUE(utc.isWeekend(*utc.date(2025, 6, 1, 12)));
  EXPECT_TRUE(utc.isWeekend(*utc.date(2025, 6, 7, 12)));
  EXPECT_FALSE(utc.isWeekend(*utc.date(2025, 6, 6, 12)));
  const Calendar cairo("Africa/Cairo", "ar_EG");  // Friday and Saturday
  EXPECT_TRUE(cairo.isWeekend(*cairo.date(2025, 6, 6, 12)));
  EXPECT_FALSE(cairo.isWeekend(*cairo.date(2025, 6, 1, 12)));
  const auto c = Calendar("Asia/Tokyo").components(fromUnixSeconds(0));
  EXPECT_EQ(c.year * 10000 + c.month * 100 + c.day, 19700101);
  EXPECT_EQ(c.hour, 9);
  EXPECT_THROW(Calendar("Mars/Olympus"), CalendarError);
}

}  // namespace velmo::dates
