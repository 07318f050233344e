#include "core/dates.h"

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/simpletz.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "core/time_zone.h"

namespace velmo::dates {

namespace {

using civil::civilFromDays;
using civil::daysFromCivil;
using civil::daysInMonth;
using civil::floorDiv;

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


}  // namespace

TimePoint now() { return std::chrono::time_point_cast<TimePoint::duration>(Clock::now()); }

TimePoint steadyNow() {
  static const auto anchor = std::make_pair(now(), std::chrono::steady_clock::now());
  return anchor.first + std::chrono::duration_cast<TimePoint::duration>(std::chrono::steady_clock::now() - anchor.second);
}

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

namespace {

// Beyond about 5.8 million years from 1970 there are no calendar dates here,
// as with the platform's calendar.
constexpr double kLimitSeconds = 1.8e14;

bool inRange(double seconds) { return std::fabs(seconds) < kLimitSeconds; }

bool fieldsInRange(int hour, int minute, int second) {
  return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

// How a region reckons each weekday (ICU's week data: weekday, weekend, or
// a weekend that starts or ends at a time of that day).
struct WeekendRule {
  std::array<UCalendarWeekdayType, 8> type{};  // by weekday, 1 Sunday ... 7 Saturday
  std::array<int32_t, 8> transitionMillis{};
};

WeekendRule weekendRule(const icu::Locale& locale) {
  static std::mutex mutex;
  static auto* rules = new std::map<std::string, WeekendRule>();
  const std::string name = locale.getName();
  std::lock_guard lock(mutex);
  if (auto it = rules->find(name); it != rules->end()) return it->second;
  UErrorCode status = U_ZERO_ERROR;
  icu::GregorianCalendar calendar(locale, status);
  if (U_FAILURE(status)) throw CalendarError(std::string("The calendar could not be created: ") + u_errorName(status));
  WeekendRule rule;
  for (int day = UCAL_SUNDAY; day <= UCAL_SATURDAY; ++day) {
    const auto weekday = static_cast<UCalendarDaysOfWeek>(day);
    status = U_ZERO_ERROR;
    rule.type[static_cast<std::size_t>(day)] = calendar.getDayOfWeekType(weekday, status);
    if (U_FAILURE(status)) rule.type[static_cast<std::size_t>(day)] = UCAL_WEEKDAY;
    const auto type = rule.type[static_cast<std::size_t>(day)];
    if (type == UCAL_WEEKEND_ONSET || type == UCAL_WEEKEND_CEASE) {
      status = U_ZERO_ERROR;
      rule.transitionMillis[static_cast<std::size_t>(day)] = calendar.getWeekendTransition(weekday, status);
    }
  }
  if (rules->size() < 256) rules->emplace(name, rule);
  return rule;
}

struct Local {
  int64_t days;          // since 1970-01-01 in local time
  int64_t secondOfDay;   // 0 to 86399
};

}  // namespace

struct Calendar::Impl {
  std::shared_ptr<const TimeZone> zone;
  WeekendRule weekend;

  Local local(TimePoint t) const {
    const double seconds = std::floor(unixSeconds(t));
    if (!inRange(seconds)) throw CalendarError("The time is outside the range of calendar dates.");
    const auto whole = static_cast<int64_t>(seconds);
    const int64_t local = whole + zone->offsetAt(whole);
    const int64_t days = floorDiv(local, 86400);
    return {days, local - days * 86400};
  }

  // The instant of a local wall time, by the wall-time rules of the zone.
  std::optional<TimePoint> resolve(int64_t days, int64_t secondOfDay) const {
    const double local = static_cast<double>(days) * 86400.0 + static_cast<double>(secondOfDay);
    if (!inRange(local)) return std::nullopt;
    return fromUnixSeconds(static_cast<double>(zone->instantOf(days * 86400 + secondOfDay)));
  }
};

Calendar::Calendar(std::string_view timeZone, std::string_view locale) {
  auto impl = std::make_shared<Impl>();
  if (timeZone.empty()) {
    impl->zone = TimeZone::system();
  } else {
    try {
      impl->zone = TimeZone::named(timeZone);
    } catch (const TimeZoneError&) {
      throw CalendarError("Unknown time zone \"" + std::string(timeZone) + "\".");
    }
  }
  const icu::Locale where =
      locale.empty() ? icu::Locale::getDefault() : icu::Locale::createCanonical(std::string(locale).c_str());
  impl->weekend = weekendRule(where);
  impl_ = std::move(impl);
}

std::string Calendar::timeZoneID() const { return impl_->zone->id(); }

int Calendar::secondsFromGMT(TimePoint t) const {
  const double seconds = std::floor(unixSeconds(t));
  if (!inRange(seconds)) throw CalendarError("The time is outside the range of calendar dates.");
  return impl_->zone->offsetAt(static_cast<int64_t>(seconds));
}

Calendar::Components Calendar::components(TimePoint t) const {
  const Local local = impl_->local(t);
  int64_t year;
  unsigned month, day;
  civilFromDays(local.days, year, month, day);
  Components c;
  c.year = static_cast<int>(year);
  c.month = static_cast<int>(month);
  c.day = static_cast<int>(day);
  c.hour = static_cast<int>(local.secondOfDay / 3600);
  c.minute = static_cast<int>(local.secondOfDay / 60 % 60);
  c.second = static_cast<int>(local.secondOfDay % 60);
  c.weekday = civil::weekdayFromDays(local.days) + 1;
  return c;
}

int Calendar::weekday(TimePoint t) const { return civil::weekdayFromDays(impl_->local(t).days) + 1; }

std::optional<TimePoint> Calendar::date(int year, int month, int day, int hour, int minute, int second) const {
  if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > daysInMonth(year, static_cast<unsigned>(month)) ||
      !fieldsInRange(hour, minute, second))
    return std::nullopt;
  return impl_->resolve(daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)),
                        hour * 3600 + minute * 60 + second);
}

std::optional<TimePoint> Calendar::bySettingTime(TimePoint day, int hour, int minute, int second) const {
  if (!fieldsInRange(hour, minute, second)) return std::nullopt;
  return impl_->resolve(impl_->local(day).days, hour * 3600 + minute * 60 + second);
}

TimePoint Calendar::startOfDay(TimePoint t) const { return bySettingTime(t, 0, 0, 0).value_or(t); }

std::optional<TimePoint> Calendar::addingDays(TimePoint t, int days) const {
  const Local local = impl_->local(t);
  const auto result = impl_->resolve(local.days + days, local.secondOfDay);
  if (!result) return std::nullopt;
  // The same wall time keeps the fraction of its second; the end of a
  // skipped hour is the clock change itself.
  const auto whole = static_cast<int64_t>(unixSeconds(*result));
  if (whole + impl_->zone->offsetAt(whole) != (local.days + days) * 86400 + local.secondOfDay) return result;
  return fromUnixSeconds(unixSeconds(*result) + (unixSeconds(t) - std::floor(unixSeconds(t))));
}

bool Calendar::isWeekend(TimePoint t) const {
  const Local local = impl_->local(t);
  const auto weekday = static_cast<std::size_t>(civil::weekdayFromDays(local.days) + 1);
  const int64_t millis = local.secondOfDay * 1000;
  switch (impl_->weekend.type[weekday]) {
    case UCAL_WEEKEND: return true;
    case UCAL_WEEKEND_ONSET: return millis >= impl_->weekend.transitionMillis[weekday];
    case UCAL_WEEKEND_CEASE: return millis < impl_->weekend.transitionMillis[weekday];
    default: return false;
  }
}

void followSystemTimeZone() {
  const std::shared_ptr<const TimeZone> zone = TimeZone::system();
  static std::mutex mutex;
  // The zone given to ICU last; the system's zone object changes only when
  // the zone does (see TimeZone::system).
  static std::shared_ptr<const TimeZone> adopted;
  std::lock_guard lock(mutex);
  if (adopted == zone) return;
  adopted = zone;
  const icu::UnicodeString id = icu::UnicodeString::fromUTF8(zone->id());
  std::unique_ptr<icu::TimeZone> icuZone(icu::TimeZone::createTimeZone(id));
  if (!icuZone || *icuZone == icu::TimeZone::getUnknown()) {
    // A rule (TZ=EST5EDT) or a zone file ICU has no name for: its offset now.
    const auto seconds = static_cast<std::int64_t>(std::floor(unixSeconds(now())));
    icuZone = std::make_unique<icu::SimpleTimeZone>(zone->offsetAt(seconds) * 1000, id);
  }
  icu::TimeZone::adoptDefault(icuZone.release());
}

}  // namespace velmo::dates
