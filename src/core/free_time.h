// Free periods of a range of working days, given the periods already taken.
#pragma once

#include <cstdint>
#include <vector>

#include "core/dates.h"

namespace velmo {

// A span of time; `end` is never before `start`.
struct DateInterval {
  dates::TimePoint start{};
  dates::TimePoint end{};

  double duration() const { return (end - start).count(); }
  friend bool operator==(const DateInterval&, const DateInterval&) = default;
};

struct FreeTime {
  // The free slots of at least `minutes` minutes between `dayStart` and
  // `dayEnd` o'clock (24 = the next midnight) on every day from the day of
  // `from` to the day of `to`, skipping the calendar's weekend days, never
  // beginning before `now`. Earliest first.
  static std::vector<DateInterval> slots(std::vector<DateInterval> busy, dates::TimePoint from, dates::TimePoint to,
                                         std::int64_t minutes, int dayStart, int dayEnd, dates::TimePoint now,
                                         const dates::Calendar& calendar = dates::Calendar::current());
};

}  // namespace velmo
