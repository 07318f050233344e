// Dates as the stored files hold them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::dates {

using Clock = std::chrono::system_clock;
using TimePoint = std::chrono::time_point<Clock, std::chrono::duration<double>>;

// Seconds between the Unix epoch and 2001-01-01T00:00:00Z, the reference date of
// the plain encoder's dates.
inline constexpr double referenceDateOffset = 978307200.0;

TimePoint now();
double unixSeconds(TimePoint t);
TimePoint fromUnixSeconds(double seconds);
// Seconds since 2001-01-01 UTC (with fraction).
double secondsSinceReferenceDate(TimePoint t);
TimePoint fromSecondsSinceReferenceDate(double seconds);

// ISO 8601 in whole seconds, UTC with "Z": "2025-03-30T01:59:59Z". The fraction is cut.
std::string iso8601(TimePoint t);
// Reads exactly "YYYY-MM-DDTHH:MM:SSZ" or with a "+HH:MM"/"-HH:MM" offset;
// fractional seconds are rejected.
std::optional<TimePoint> parseISO8601(std::string_view text);

}  // namespace velmo::dates
