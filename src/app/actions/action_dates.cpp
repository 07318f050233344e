#include "app/actions/action_dates.h"

#include <unicode/datefmt.h>
#include <unicode/dtitvfmt.h>
#include <unicode/simpletz.h>

#include <cctype>
#include <memory>

#include "core/text.h"
#include "core/time_zone.h"

namespace velmo::action_dates {

namespace {

// Reads exactly `count` ASCII digits at `at`.
std::optional<int> digits(std::string_view s, std::size_t at, std::size_t count) {
  if (at + count > s.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    value = value * 10 + (s[i] - '0');
  }
  return value;
}

struct Wall {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// "yyyy-MM-dd" at the start of s.
std::optional<Wall> calendarDate(std::string_view s) {
  const auto y = digits(s, 0, 4), m = digits(s, 5, 2), d = digits(s, 8, 2);
  if (!y || !m || !d || s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  if (*m < 1 || *m > 12 || *d < 1 || *d > 31) return std::nullopt;
  return Wall{*y, *m, *d};
}

// "HH:mm" or "HH:mm:ss" filling the whole of s.
bool clock(std::string_view s, bool withSeconds, Wall& wall) {
  if (s.size() != (withSeconds ? 8u : 5u) || s[2] != ':' || (withSeconds && s[5] != ':')) return false;
  const auto h = digits(s, 0, 2), mi = digits(s, 3, 2);
  const auto sec = withSeconds ? digits(s, 6, 2) : std::optional<int>(0);
  if (!h || !mi || !sec || *h > 23 || *mi > 59 || *sec > 59) return false;
  wall.hour = *h;
  wall.minute = *mi;
  wall.second = *sec;
  return true;
}

int daysInMonth(int year, int month) { return static_cast<int>(civil::daysInMonth(year, static_cast<unsigned>(month))); }

// An internet date-time: date "T" HH:mm:ss, an optional fraction, then "Z"
// or "+HH:MM"/"-HH:MM".
std::optional<dates::TimePoint> internetDateTime(std::string_view s) {
  auto wall = calendarDate(s);
  if (!wall || s.size() < 20 || (s[10] != 'T' && s[10] != 't')) return std::nullopt;
  if (wall->day > daysInMonth(wall->year, wall->month)) return std::nullopt;
  if (!clock(s.substr(11, 8), true, *wall)) return std::nullopt;
  std::size_t at = 19;
  double fraction = 0;
  if (s[at] == '.') {
    std::size_t end = at + 1;
    double scale = 0.1;
    while (end < s.size() && s[end] >= '0' && s[end] <= '9') {
      fraction += (s[end] - '0') * scale;
      scale /= 10;
      ++end;
    }
    if (end == at + 1) return std::nullopt;
    at = end;
  }
  int offset = 0;
  const std::string_view zone = s.substr(at);
  if (zone == "Z" || zone == "z") {
    offset = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    const auto h = digits(zone, 1, 2), m = digits(zone, 4, 2);
    if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
    offset = (*h * 3600 + *m * 60) * (zone[0] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  const std::int64_t days = civil::daysFromCivil(wall->year, static_cast<unsigned>(wall->month),
                                                 static_cast<unsigned>(wall->day));
  const double seconds = static_cast<double>(days) * 86400.0 + wall->hour * 3600 + wall->minute * 60 +
                         wall->second + fraction - offset;
  return dates::fromUnixSeconds(seconds);
}

std::optional<dates::TimePoint> localDate(std::string_view s, const dates::Calendar& calendar) {
  auto wall = calendarDate(s);
  if (!wall) return std::nullopt;
  if (s.size() > 10) {
    const char separator = s[10];
    const std::string_view rest = s.substr(11);
    const bool ok = (separator == 'T' && (clock(rest, true, *wall) || clock(rest, false, *wall))) ||
                    (separator == ' ' && clock(rest, false, *wall));
    if (!ok) return std::nullopt;
  }
  if (wall->day > daysInMonth(wall->year, wall->month)) return std::nullopt;
  return calendar.date(wall->year, wall->month, wall->day, wall->hour, wall->minute, wall->second);
}

std::string format(dates::TimePoint t, icu::DateFormat::EStyle dateStyle, icu::DateFormat::EStyle timeStyle) {
  std::unique_ptr<icu::DateFormat> formatter(
      icu::DateFormat::createDateTimeInstance(dateStyle, timeStyle, icu::Locale::getDefault()));
  if (!formatter) return dates::iso8601(t);
  int offset = 0;
  try {
    offset = dates::Calendar::current().secondsFromGMT(t);
  } catch (const dates::CalendarError&) {
    // A zone the database does not hold: UTC.
  }
  // The zone's rules come from the system's database; the styles show no
  // zone name, so the offset at that moment is all the formatter needs.
  formatter->adoptTimeZone(new icu::SimpleTimeZone(offset * 1000, icu::UnicodeString(u"local")));
  icu::UnicodeString out;
  formatter->format(static_cast<UDate>(dates::unixSeconds(t) * 1000.0), out);
  std::string utf8;
  out.toUTF8String(utf8);
  return utf8;
}

}  // namespace

std::optional<dates::TimePoint> parse(const std::optional<std::string>& text, const dates::Calendar& calendar) {
  if (!text) return std::nullopt;
  const std::string s = text::trimHorizontal(*text);
  if (s.empty()) return std::nullopt;
  if (auto instant = internetDateTime(s)) return instant;
  return localDate(s, calendar);
}

bool hasTime(std::string_view text) { return text.find(':') != std::string_view::npos; }

std::string dateTime(dates::TimePoint t) { return format(t, icu::DateFormat::kMedium, icu::DateFormat::kShort); }
std::string time(dates::TimePoint t) { return format(t, icu::DateFormat::kNone, icu::DateFormat::kShort); }
std::string date(dates::TimePoint t) { return format(t, icu::DateFormat::kMedium, icu::DateFormat::kNone); }

std::string days(dates::TimePoint first, dates::TimePoint last) {
  const auto calendar = dates::Calendar::current();
  const auto a = calendar.components(first), b = calendar.components(last);
  if (a.year == b.year && a.month == b.month && a.day == b.day) return date(first);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateIntervalFormat> formatter(
      icu::DateIntervalFormat::createInstance(icu::UnicodeString(u"yMMMd"), icu::Locale::getDefault(), status));
  if (U_FAILURE(status) || !formatter) return date(first) + "–" + date(last);
  // Each day as its noon in UTC, read in UTC: a clock change between them
  // moves neither to another day.
  const auto noon = [](const dates::Calendar::Components& c) {
    const auto day = civil::daysFromCivil(c.year, static_cast<unsigned>(c.month), static_cast<unsigned>(c.day));
    return static_cast<UDate>((static_cast<double>(day) * 86400.0 + 43200.0) * 1000.0);
  };
  formatter->adoptTimeZone(new icu::SimpleTimeZone(0, icu::UnicodeString(u"UTC")));
  icu::DateInterval interval(noon(a), noon(b));
  icu::UnicodeString out;
  icu::FieldPosition position;
  formatter->format(&interval, out, position, status);
  if (U_FAILURE(status)) return date(first) + "–" + date(last);
  std::string utf8;
  out.toUTF8String(utf8);
  return utf8;
}

}  // namespace velmo::action_dates
