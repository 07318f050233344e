// Time zones from the system's database: the TZif files under
// /usr/share/zoneinfo (or $TZDIR) that the tzdata package keeps current,
// with their transitions and the rule in their footer for the years after.
// ICU's built-in rules are years old on a stable system; these are not.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

// Proleptic Gregorian dates as days since 1970-01-01 and back (H. Hinnant's
// civil algorithms, exact over the whole int64 range used here).
namespace civil {

inline std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

inline void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

inline bool isLeapYear(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

inline unsigned daysInMonth(std::int64_t y, unsigned m) {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (m == 2 && isLeapYear(y)) ? 29 : kDays[m - 1];
}

// 0 Sunday ... 6 Saturday.
inline int weekdayFromDays(std::int64_t days) { return static_cast<int>(((days % 7) + 11) % 7); }

inline std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace civil

class TimeZoneError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An immutable zone; shared between calendars and threads.
class TimeZone {
 public:
  // A clock change: at `at` (seconds since the epoch, UTC) the offset from
  // UTC goes from `before` to `after` seconds.
  struct Transition {
    std::int64_t at = 0;
    int before = 0;
    int after = 0;
    friend bool operator==(const Transition&, const Transition&) = default;
  };

  // A zone of the database by its id ("Europe/Berlin", "UTC"). Throws
  // TimeZoneError when the database holds no readable zone of that name.
  static std::shared_ptr<const TimeZone> named(std::string_view id);
  // The system's zone as it is now: TZ when set (a database id, with or
  // without a leading ":", a TZif file's path, or a POSIX rule such as
  // "EST5EDT,M3.2.0,M11.1.0"; empty is UTC), else /etc/localtime; UTC when
  // none of them reads. Cheap when nothing changed: TZ and the file's
  // identity are checked on every call, and the zone is read again when
  // either changes.
  static std::shared_ptr<const TimeZone> system();

  // A zone from the bytes of a TZif file. Throws TimeZoneError when they
  // are not one.
  static std::shared_ptr<const TimeZone> fromTZif(std::string id, std::string_view bytes);
  // A zone from a POSIX TZ rule ("CET-1CEST,M3.5.0,M10.5.0/3", "<+03>-3").
  // Throws TimeZoneError when the rule does not read.
  static std::shared_ptr<const TimeZone> fromRule(std::string_view rule);

  const std::string& id() const { return id_; }

  // Seconds east of UTC at the instant.
  int offsetAt(std::int64_t unixSeconds) const;
  // The instant that a wall-clock time names, given as seconds since
  // 1970-01-01 00:00 read as local time: in a time skipped by a clock change
  // the change itself (the next time that exists), in a repeated time the
  // first occurrence.
  std::int64_t instantOf(std::int64_t localSeconds) const;
  // The clock changes in [from, to], in order; changes that keep the offset
  // (a new abbreviation only) are left out.
  std::vector<Transition> transitions(std::int64_t from, std::int64_t to) const;

  struct Rule;  // a POSIX TZ rule, read from a TZif footer or from TZ

  TimeZone(std::string id, std::vector<std::int64_t> times, std::vector<int> offsets, int initialOffset,
           std::shared_ptr<const Rule> rule);
  ~TimeZone();

 private:
  std::string id_;
  std::vector<std::int64_t> times_;  // explicit transitions, ascending
  std::vector<int> offsets_;         // the offset from each transition on
  int initialOffset_;                // before the first transition
  std::shared_ptr<const Rule> rule_; // after the last transition (or always), if any
};

}  // namespace velmo
