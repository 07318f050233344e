#include "core/free_time.h"

#include <gtest/gtest.h>

#include <string>

using namespace velmo;

namespace VELMO_UNITY_ID {

// 2025-06-02 is a Monday; Berlin is on UTC+2 then.
const dates::Calendar berlin("Europe/Berlin", "de_DE");

dates::TimePoint at(int d, int h, int mi = 0, int s = 0, int month = 6, const dates::Calendar& cal = berlin) {
  return *cal.date(2025, month, d, h, mi, s);
}

// Slots as "D hh:mm:ss-D hh:mm:ss" in the calendar's wall time, for readable failures.
std::vector<std::string> show(const std::vector<DateInterval>& slots, const dates::Calendar& cal = berlin) {
  std::vector<std::string> out;
  const auto wall = [&](dates::TimePoint t) {
    const auto c = cal.components(t);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%d %02d:%02d:%02d", c.day, c.hour, c.minute, c.second);
    return std::string(buffer);
  };
  for (const auto& s : slots) out.push_back(wall(s.start) + "-" + wall(s.end));
  return out;
}

using Slots = std::vector<std::string>;

TEST(FreeTime, BusyPeriodsSplitTheWorkingDay) {
  const auto early = at(1, 0);
  struct Case {
    const char* what;
    std::vector<DateInterval> busy;
    std::int64_t minutes;
    Slots expected;
  } cases[] = {
      {"overlapping meetings", {{at(2, 10), at(2, 11)}, {at(2, 10, 30), at(2, 12)}}, 30,
       {"2 09:00:00-2 10:00:00", "2 12:00:00-2 17:00:00"}},
      {"longer minimum", {{at(2, 10), at(2, 11)}, {at(2, 10, 30), at(2, 12)}}, 61, {"2 12:00:00-2 17:00:00"}},
      {"unsorted input", {{at(2, 10, 30), at(2, 12)}, {at(2, 10), at(2, 11)}}, 30,
       {"2 09:00:00-2 10:00:00", "2 12:00:00-2 17:00:00"}},
      {"starts before the window", {{at(2, 8), at(2, 9, 30)}}, 30, {"2 09:30:00-2 17:00:00"}},
      {"runs past the window", {{at(2, 16, 50), at(2, 18)}}, 30, {"2 09:00:00-2 16:50:00"}},
      {"gap of exactly the minimum", {{at(2, 9), at(2, 12)}, {at(2, 12, 30), at(2, 17)}}, 30,
       {"2 12:00:00-2 12:30:00"}},
      {"gap one second short", {{at(2, 9), at(2, 12)}, {at(2, 12, 29, 59), at(2, 17)}}, 30, {}},
      {"touching meetings", {{at(2, 9), at(2, 12)}, {at(2, 12), at(2, 17)}}, 0, {}},
      {"outside the window", {{at(2, 6), at(2, 8)}, {at(2, 18), at(2, 20)}, {at(1, 10), at(1, 12)}}, 30,
       {"2 09:00:00-2 17:00:00"}},
      {"whole day busy", {{at(2, 0), at(3, 0)}}, 30, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(show(FreeTime::slots(c.busy, at(2, 14), at(2, 8), c.minutes, 9, 17, early, berlin)), c.expected);
  }
}

TEST(FreeTime, NowCutsTheCurrentDay) {
  EXPECT_EQ(show(FreeTime::slots({}, at(2, 8), at(3, 8), 30, 9, 17, at(2, 14, 37, 20), berlin)),
            (Slots{"2 14:37:20-2 17:00:00", "3 09:00:00-3 17:00:00"}));
  // The window has already passed today.
  EXPECT_EQ(show(FreeTime::slots({}, at(2, 8), at(3, 8), 30, 9, 17, at(2, 17, 0, 1), berlin)),
            (Slots{"3 09:00:00-3 17:00:00"}));
  // A meeting that began before now only pushes the cursor on.
  EXPECT_EQ(show(FreeTime::slots({{at(2, 13), at(2, 15)}}, at(2, 8), at(2, 8), 30, 9, 17, at(2, 14), berlin)),
            (Slots{"2 15:00:00-2 17:00:00"}));
}

TEST(FreeTime, WeekendsAndWholeDays) {
  // Friday 6 to Monday 9 June: Saturday and Sunday give nothing.
  EXPECT_EQ(show(FreeTime::slots({}, at(6, 23), at(9, 1), 30, 9, 17, at(1, 0), berlin)),
            (Slots{"6 09:00:00-6 17:00:00", "9 09:00:00-9 17:00:00"}));
  // In a region whose weekend is Friday and Saturday, Sunday is a working day.
  const dates::Calendar riyadh("Asia/Riyadh", "ar_SA");
  EXPECT_EQ(show(FreeTime::slots({}, at(6, 12, 0, 0, 6, riyadh), at(9, 12, 0, 0, 6, riyadh), 30, 9, 17,
                                 at(1, 0, 0, 0, 6, riyadh), riyadh),
                 riyadh),
            (Slots{"8 09:00:00-8 17:00:00", "9 09:00:00-9 17:00:00"}));
  // `to` before `from`: nothing.
  EXPECT_TRUE(FreeTime::slots({}, at(9, 12), at(6, 12), 30, 9, 17, at(1, 0), berlin).empty());
}

TEST(FreeTime, DayEndOf24IsTheNextMidnight) {
  EXPECT_EQ(show(FreeTime::slots({{at(2, 20), at(2, 21)}}, at(2, 12), at(2, 12), 30, 18, 24, at(1, 0), berlin)),
            (Slots{"2 18:00:00-2 20:00:00", "2 21:00:00-3 00:00:00"}));
  // Across a clock change the window still ends at that night's midnight: the
  // last Sunday of October in Berlin has 25 hours, but it is a weekend day, so
  // take a region that works on Sundays.
  const dates::Calendar tehranLike("Europe/Berlin", "fa_IR");
  const auto slots = FreeTime::slots({}, at(26, 12, 0, 0, 10, tehranLike), at(26, 12, 0, 0, 10, tehranLike), 30, 0,
                                     24, at(1, 0, 0, 0, 10, tehranLike), tehranLike);
  ASSERT_EQ(slots.size(), 1u);
  EXPECT_EQ(slots[0].duration(), 25 * 3600.0);
}

TEST(FreeTime, DegenerateArguments) {
  // A minimum too long to count in seconds, or windows the calendar cannot form.
  EXPECT_TRUE(FreeTime::slots({}, at(2, 8), at(2, 8), INT64_MAX / 2, 9, 17, at(1, 0), berlin).empty());
  EXPECT_TRUE(FreeTime::slots({}, at(2, 8), at(2, 8), 30, 9, 25, at(1, 0), berlin).empty());
  EXPECT_TRUE(FreeTime::slots({}, at(2, 8), at(2, 8), 30, -1, 17, at(1, 0), berlin).empty());
  // A negative minimum never gives inverted slots.
  for (const auto& s : FreeTime::slots({{at(2, 10), at(2, 12)}, {at(2, 11), at(2, 13)}}, at(2, 8), at(2, 8), -60,
                                       9, 17, at(1, 0), berlin))
    EXPECT_GT(s.duration(), 0);
}

}  // namespace
