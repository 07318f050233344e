#include "core/dates.h"

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace velmo::dates {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's
// civil algorithms; exact over the whole int64 range used here).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

bool isLeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (m == 2 && isLeapYear(y)) ? 29 : kDays[m - 1];
}

// Reads exactly `count` ASCII digits at text[pos].
bool readDigits(std::string_view text, std::size_t pos, std::size_t count, int& value) {
  if (pos + count > text.size()) return false;
  value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

TimePoint now() { return std::chrono::time_point_cast<TimePoint::duration>(Clock::now()); }

double unixSeconds(TimePoint t) { return t.time_since_epoch().count(); }

TimePoint fromUnixSeconds(double seconds) { return TimePoint(TimePoint::duration(seconds)); }

double secondsSinceReferenceDate(TimePoint t) { return unixSeconds(t) - referenceDateOffset; }

TimePoint fromSecondsSinceReferenceDate(double seconds) {
  return fromUnixSeconds(seconds + referenceDateOffset);
}

std::string iso8601(TimePoint t) {
  const double seconds = std::floor(unixSeconds(t));
  // About ±290 million years; beyond that (or NaN) there is no date to write.
  if (!(std::fabs(seconds) < 9.0e15)) throw std::domain_error("The time is outside the range of calendar dates.");
  const auto whole = static_cast<int64_t>(seconds);
  const int64_t days = floorDiv(whole, 86400);
  const int64_t secondOfDay = whole - days * 86400;
  int64_t year;
  unsigned month, day;
  civilFromDays(days, year, month, day);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02d:%02d:%02dZ", static_cast<long long>(year), month, day,
                static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                static_cast<int>(secondOfDay % 60));
  return buffer;
}

std::optional<TimePoint> parseISO8601(std::string_view text) {
  // "YYYY-MM-DDTHH:MM:SS" then "Z" or "+HH:MM" / "-HH:MM".
  if (text.size() != 20 && text.size() != 25) return std::nullopt;
  int year, month, day, hour, minute, second;
  if (!readDigits(text, 0, 4, year) || text[4] != '-' || !readDigits(text, 5, 2, month) || text[7] != '-' ||
      !readDigits(text, 8, 2, day) || text[10] != 'T' || !readDigits(text, 11, 2, hour) || text[13] != ':' ||
      !readDigits(text, 14, 2, minute) || text[16] != ':' || !readDigits(text, 17, 2, second))
    return std::nullopt;
  if (month < 1 || month > 12) return std::nullopt;
  if (day < 1 || static_cast<unsigned>(day) > daysInMonth(year, static_cast<unsigned>(month))) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  int offsetSeconds = 0;
  if (text.size() == 20) {
    if (text[19] != 'Z') return std::nullopt;
  } else {
    const char sign = text[19];
    int offsetHours, offsetMinutes;
    if ((sign != '+' && sign != '-') || !readDigits(text, 20, 2, offsetHours) || text[22] != ':' ||
        !readDigits(text, 23, 2, offsetMinutes))
      return std::nullopt;
    if (offsetHours > 23 || offsetMinutes > 59) return std::nullopt;
    offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (sign == '-' ? -1 : 1);
  }
  const int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  const int64_t unix = days * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds;
  return fromUnixSeconds(static_cast<double>(unix));
}

// --- Calendar ------------------------------------------------------------------

struct Calendar::Impl {
  std::unique_ptr<icu::Calendar> prototype;

  // Each operation works on its own copy, so one Calendar may serve several threads.
  std::unique_ptr<icu::Calendar> make() const { return std::unique_ptr<icu::Calendar>(prototype->clone()); }
};

namespace {

double toUDate(TimePoint t) { return unixSeconds(t) * 1000.0; }
TimePoint fromUDate(double ms) { return fromUnixSeconds(ms / 1000.0); }

bool fieldsInRange(int hour, int minute, int second) {
  return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

// Sets a wall-clock time on `cal` (lenient, so the wall-time options decide
// skipped and repeated hours) and reads the instant back.
std::optional<TimePoint> resolve(icu::Calendar& cal, int year, int month0, int day, int hour, int minute, int second) {
  cal.clear();
  cal.set(year, month0, day, hour, minute, second);
  cal.set(UCAL_MILLISECOND, 0);
  UErrorCode status = U_ZERO_ERROR;
  const UDate result = cal.getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return fromUDate(result);
}

}  // namespace

Calendar::Calendar(std::string_view timeZone, std::string_view locale) {
  std::unique_ptr<icu::TimeZone> zone;
  if (timeZone.empty()) {
    zone.reset(icu::TimeZone::createDefault());
  } else {
    zone.reset(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
        icu::StringPiece(timeZone.data(), static_cast<int32_t>(timeZone.size())))));
    icu::UnicodeString id;
    zone->getID(id);
    if (id == icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID))
      throw CalendarError("Unknown time zone \"" + std::string(timeZone) + "\".");
  }
  const icu::Locale where =
      locale.empty() ? icu::Locale::getDefault() : icu::Locale::createCanonical(std::string(locale).c_str());
  UErrorCode status = U_ZERO_ERROR;
  auto cal = std::make_unique<icu::GregorianCalendar>(zone.release(), where, status);
  if (U_FAILURE(status)) throw CalendarError(std::string("The calendar could not be created: ") + u_errorName(status));
  cal->setLenient(true);
  cal->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
  cal->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
  auto impl = std::make_shared<Impl>();
  impl->prototype = std::move(cal);
  impl_ = std::move(impl);
}

std::string Calendar::timeZoneID() const {
  icu::UnicodeString id;
  impl_->prototype->getTimeZone().getID(id);
  std::string out;
  id.toUTF8String(out);
  return out;
}

Calendar::Components Calendar::components(TimePoint t) const {
  auto cal = impl_->make();
  UErrorCode status = U_ZERO_ERROR;
  cal->setTime(toUDate(t), status);
  Components c;
  c.year = cal->get(UCAL_EXTENDED_YEAR, status);
  c.month = cal->get(UCAL_MONTH, status) + 1;
  c.day = cal->get(UCAL_DAY_OF_MONTH, status);
  c.hour = cal->get(UCAL_HOUR_OF_DAY, status);
  c.minute = cal->get(UCAL_MINUTE, status);
  c.second = cal->get(UCAL_SECOND, status);
  c.weekday = cal->get(UCAL_DAY_OF_WEEK, status);
  if (U_FAILURE(status)) throw CalendarError("The time is outside the range of calendar dates.");
  return c;
}

int Calendar::weekday(TimePoint t) const { return components(t).weekday; }

std::optional<TimePoint> Calendar::date(int year, int month, int day, int hour, int minute, int second) const {
  if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > daysInMonth(year, static_cast<unsigned>(month)) ||
      !fieldsInRange(hour, minute, second))
    return std::nullopt;
  auto cal = impl_->make();
  return resolve(*cal, year, month - 1, day, hour, minute, second);
}

std::optional<TimePoint> Calendar::bySettingTime(TimePoint day, int hour, int minute, int second) const {
  if (!fieldsInRange(hour, minute, second)) return std::nullopt;
  const Components c = components(day);
  auto cal = impl_->make();
  return resolve(*cal, c.year, c.month - 1, c.day, hour, minute, second);
}

TimePoint Calendar::startOfDay(TimePoint t) const { return bySettingTime(t, 0, 0, 0).value_or(t); }

std::optional<TimePoint> Calendar::addingDays(TimePoint t, int days) const {
  auto cal = impl_->make();
  UErrorCode status = U_ZERO_ERROR;
  cal->setTime(toUDate(t), status);
  cal->add(UCAL_DATE, days, status);
  const UDate result = cal->getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return fromUDate(result);
}

bool Calendar::isWeekend(TimePoint t) const {
  auto cal = impl_->make();
  UErrorCode status = U_ZERO_ERROR;
  const bool weekend = cal->isWeekend(toUDate(t), status);
  return U_SUCCESS(status) && weekend;
}

}  // namespace velmo::dates
