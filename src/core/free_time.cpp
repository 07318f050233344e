#include "core/free_time.h"

#include <algorithm>

namespace velmo {

std::vector<DateInterval> FreeTime::slots(std::vector<DateInterval> busy, dates::TimePoint from, dates::TimePoint to,
                                          std::int64_t minutes, int dayStart, int dayEnd, dates::TimePoint now,
                                          const dates::Calendar& calendar) {
  std::vector<DateInterval> result;
  std::int64_t minimumSeconds = 0;
  // A minimum too long to count in seconds leaves no slot worth reporting.
  if (__builtin_mul_overflow(minutes, std::int64_t{60}, &minimumSeconds)) return result;
  // A slot is a real span: a non-positive minimum would report empty or
  // inverted spans between touching busy periods.
  const double minimum = static_cast<double>(std::max<std::int64_t>(minimumSeconds, 0));
  const auto longEnough = [&](dates::TimePoint a, dates::TimePoint b) {
    const double length = (b - a).count();
    return length > 0 && length >= minimum;
  };

  std::stable_sort(busy.begin(), busy.end(),
                   [](const DateInterval& a, const DateInterval& b) { return a.start < b.start; });

  dates::TimePoint day = calendar.startOfDay(from);
  const dates::TimePoint lastDay = calendar.startOfDay(to);
  while (day <= lastDay) {
    if (!calendar.isWeekend(day)) {
      const auto windowStart = calendar.bySettingTime(day, dayStart, 0, 0);
      std::optional<dates::TimePoint> windowEnd;
      if (dayEnd == 24) {
        if (const auto next = calendar.addingDays(day, 1)) windowEnd = calendar.startOfDay(*next);
      } else {
        windowEnd = calendar.bySettingTime(day, dayEnd, 0, 0);
      }
      if (windowStart && windowEnd) {
        dates::TimePoint cursor = std::max(*windowStart, now);
        for (const DateInterval& b : busy) {
          if (!(b.end > cursor && b.start < *windowEnd)) continue;
          if (longEnough(cursor, b.start)) result.push_back({cursor, b.start});
          cursor = std::max(cursor, b.end);
        }
        if (longEnough(cursor, *windowEnd)) result.push_back({cursor, *windowEnd});
      }
    }
    const auto next = calendar.addingDays(day, 1);
    if (!next) break;
    // Guards against a calendar that cannot move forward.
    if (!(*next > day)) break;
    day = *next;
  }
  return result;
}

}  // namespace velmo
