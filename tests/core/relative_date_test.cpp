#include "core/relative_date.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmo {
namespace VELMO_UNITY_ID {

// A wall time in Stockholm.
dates::TimePoint stockholm(int year, int month, int day, int hour, int minute = 0, int second = 0) {
  return *dates::Calendar("Europe/Stockholm").date(year, month, day, hour, minute, second);
}

TEST(RelativeDate, NamesTheLargestCalendarUnitInTheZone) {
  const RelativeDateFormatter formatter("Europe/Stockholm", "en_US");
  const dates::TimePoint now = stockholm(2025, 3, 14, 13, 5);
  struct Case {
    dates::TimePoint date;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {now, "now"},
      {stockholm(2025, 3, 14, 13, 4, 30), "30 seconds ago"},
      {stockholm(2025, 3, 14, 13, 3), "2 minutes ago"},
      {stockholm(2025, 3, 14, 12, 5), "1 hour ago"},
      {stockholm(2025, 3, 14, 0, 10), "12 hours ago"},
      // 17 hours back is still hours, though it was yesterday's evening.
      {stockholm(2025, 3, 13, 20, 0), "17 hours ago"},
      {stockholm(2025, 3, 13, 12, 0), "yesterday"},
      {stockholm(2025, 3, 11, 9, 0), "3 days ago"},
      {stockholm(2025, 3, 7, 13, 5), "last week"},
      {stockholm(2025, 2, 27, 13, 5), "2 weeks ago"},
      {stockholm(2025, 2, 10, 8, 0), "last month"},
      {stockholm(2024, 12, 1, 8, 0), "3 months ago"},
      {stockholm(2024, 3, 14, 13, 5), "last year"},
      {stockholm(2021, 1, 1, 0, 0), "4 years ago"},
      {stockholm(2025, 3, 14, 13, 10), "in 5 minutes"},
      {stockholm(2025, 3, 15, 14, 0), "tomorrow"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatter.format(c.date, now), c.expected) << dates::iso8601(c.date);
}

TEST(RelativeDate, CountsCalendarDaysAcrossClockChangesAndShortMonths) {
  const RelativeDateFormatter formatter("Europe/Stockholm", "en_US");
  // The clocks went forward on 30 March 2025: noon to noon is 23 hours but one day.
  EXPECT_EQ(formatter.format(stockholm(2025, 3, 29, 12), stockholm(2025, 3, 30, 12)), "yesterday");
  EXPECT_EQ(formatter.difference(stockholm(2025, 3, 29, 12), stockholm(2025, 3, 30, 12)),
            (RelativeDateFormatter::Difference{0, 0, 0, -1, 0, 0, 0}));
  // 31 January plus one month is the last day of February.
  EXPECT_EQ(formatter.difference(stockholm(2025, 1, 31, 9), stockholm(2025, 2, 28, 9)),
            (RelativeDateFormatter::Difference{0, -1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(formatter.difference(stockholm(2025, 1, 31, 9), stockholm(2025, 3, 1, 10, 30)),
            (RelativeDateFormatter::Difference{0, -1, 0, -1, -1, -30, 0}));
}

TEST(RelativeDate, TheZoneDecidesWhatCountsAsADay) {
  // Noon to noon in Stockholm over the night the clocks went forward: 23
  // hours, which is a calendar day there and not in UTC or Tokyo.
  const dates::TimePoint saved = stockholm(2025, 3, 29, 12);
  const dates::TimePoint reference = stockholm(2025, 3, 30, 12);
  EXPECT_EQ(dates::unixSeconds(reference) - dates::unixSeconds(saved), 23 * 3600);
  EXPECT_EQ(RelativeDateFormatter("Europe/Stockholm", "en_US").format(saved, reference), "yesterday");
  EXPECT_EQ(RelativeDateFormatter("UTC", "en_US").format(saved, reference), "23 hours ago");
  EXPECT_EQ(RelativeDateFormatter("Asia/Tokyo", "en_US").format(saved, reference), "23 hours ago");
}

TEST(RelativeDate, SpeaksTheUsersLanguage) {
  const dates::TimePoint now = stockholm(2025, 3, 14, 13, 5);
  EXPECT_EQ(RelativeDateFormatter("Europe/Stockholm", "de_DE").format(stockholm(2025, 3, 13, 9), now), "gestern");
  EXPECT_EQ(RelativeDateFormatter("Europe/Stockholm", "sv_SE").format(stockholm(2025, 3, 11, 9), now),
            "för 3 dagar sedan");
}

TEST(RelativeDate, AnUnknownZoneIsRefused) {
  EXPECT_THROW(RelativeDateFormatter("Mars/Olympus_Mons", "en_US"), dates::CalendarError);
}

}  // namespace
}  // namespace velmo
