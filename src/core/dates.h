// Dates as the stored files hold them.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmo::dates {

using Clock = std::chrono::system_clock;
using TimePoint = std::chrono::time_point<Clock, std::chrono::duration<double>>;

// Seconds between the Unix epoch and 2001-01-01T00:00:00Z, the reference date of
// the plain encoder's dates.
inline constexpr double referenceDateOffset = 978307200.0;

TimePoint now();
// A moment for animations and for time passing on screen: it counts with the
// monotonic clock, from the date at its first use, so that setting the
// computer's clock moves it not (an animation neither stalls nor skips an
// hour). Never a date that is shown or kept.
TimePoint steadyNow();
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

class CalendarError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A Gregorian calendar in one time zone and locale: day boundaries, hours of
// a day, weekdays and weekends the way the user's region reckons them. The
// zone's rules come from the system's time zone database (kept current by
// the tzdata package), the weekend from ICU's data for the locale's region.
// A plain value; copies may cross threads.
class Calendar {
 public:
  struct Components {
    int year = 0;
    int month = 0;  // 1 to 12
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int weekday = 0;  // 1 Sunday ... 7 Saturday
  };

  // An empty zone or locale means the system's (the zone as TZ or
  // /etc/localtime give it at this moment). Throws CalendarError for a
  // time-zone id the database does not hold.
  explicit Calendar(std::string_view timeZone = {}, std::string_view locale = {});
  // The user's calendar: the system time zone and locale. Each call follows
  // a change of the system's zone; a calendar already made keeps its zone.
  static Calendar current() { return Calendar(); }

  std::string timeZoneID() const;
  // The zone's offset from UTC at t, in seconds east.
  int secondsFromGMT(TimePoint t) const;

  // 1 Sunday, 2 Monday ... 7 Saturday.
  int weekday(TimePoint t) const;
  Components components(TimePoint t) const;
  // Midnight (or the first existing time after it) of the day containing t.
  TimePoint startOfDay(TimePoint t) const;
  // The given wall time on the day of `day`: in an hour skipped by a clock
  // change, the next existing time; in a repeated hour, the first occurrence.
  // Nothing for a field out of range (an hour of 24, a minute of 60).
  std::optional<TimePoint> bySettingTime(TimePoint day, int hour, int minute, int second = 0) const;
  // A wall-clock date in this calendar, by the same rules; nothing when a field is out of range.
  std::optional<TimePoint> date(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) const;
  // Calendar days later (23- and 25-hour days included), same wall time where it exists.
  std::optional<TimePoint> addingDays(TimePoint t, int days) const;
  // Whether the day of t is a weekend day in the locale's region.
  bool isWeekend(TimePoint t) const;

 private:
  struct Impl;
  std::shared_ptr<const Impl> impl_;
};

// Makes ICU's default time zone the system's zone as it is now (TZ, else
// /etc/localtime): ICU reads the host's zone once per process and keeps it,
// so a zone changed while the app runs (timedatectl, an automatic zone)
// would show only after a restart. Call it before making anything that
// formats with ICU's default zone. Cheap when the zone did not change.
void followSystemTimeZone();

}  // namespace velmo::dates
