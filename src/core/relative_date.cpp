#include "core/relative_date.h"

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/time_zone.h"

namespace velmo {

struct RelativeDateFormatter::Impl {
  dates::Calendar calendar;
  std::unique_ptr<icu::RelativeDateTimeFormatter> formatter;
};

RelativeDateFormatter::RelativeDateFormatter(std::string_view timeZone, std::string_view locale)
    : impl_(std::make_unique<Impl>(Impl{dates::Calendar(timeZone, locale), nullptr})) {
  const icu::Locale where =
      locale.empty() ? icu::Locale::getDefault() : icu::Locale::createCanonical(std::string(locale).c_str());
  UErrorCode status = U_ZERO_ERROR;
  auto formatter = std::make_unique<icu::RelativeDateTimeFormatter>(where, nullptr, UDAT_STYLE_LONG,
                                                                     UDISPCTX_CAPITALIZATION_NONE, status);
  if (U_SUCCESS(status)) impl_->formatter = std::move(formatter);
}

RelativeDateFormatter::~RelativeDateFormatter() = default;
RelativeDateFormatter::RelativeDateFormatter(RelativeDateFormatter&&) noexcept = default;
RelativeDateFormatter& RelativeDateFormatter::operator=(RelativeDateFormatter&&) noexcept = default;

namespace {

std::int64_t dayNumber(const dates::Calendar::Components& c) {
  return civil::daysFromCivil(c.year, static_cast<unsigned>(c.month), static_cast<unsigned>(c.day));
}

}  // namespace

RelativeDateFormatter::Difference RelativeDateFormatter::difference(dates::TimePoint date,
                                                                    dates::TimePoint reference) const {
  // Counted forwards from the earlier instant, in whole seconds.
  const bool past = date < reference;
  const dates::TimePoint from = dates::fromUnixSeconds(std::floor(dates::unixSeconds(past ? date : reference)));
  const dates::TimePoint to = dates::fromUnixSeconds(std::floor(dates::unixSeconds(past ? reference : date)));
  const dates::Calendar& calendar = impl_->calendar;
  Difference out;
  try {
    const auto start = calendar.components(from);
    const auto end = calendar.components(to);

    // Whole months (years are twelve of them), keeping the day of the month
    // where the target month has it and its last day where it is shorter.
    auto addMonths = [&](std::int64_t months) -> std::optional<dates::TimePoint> {
      const std::int64_t total = std::int64_t(start.year) * 12 + (start.month - 1) + months;
      const std::int64_t year = civil::floorDiv(total, 12);
      const auto month = static_cast<unsigned>(total - year * 12 + 1);
      const int day = std::min<int>(start.day, static_cast<int>(civil::daysInMonth(year, month)));
      return calendar.date(static_cast<int>(year), static_cast<int>(month), day, start.hour, start.minute,
                           start.second);
    };
    std::int64_t months = (std::int64_t(end.year) * 12 + end.month) - (std::int64_t(start.year) * 12 + start.month);
    std::optional<dates::TimePoint> base = addMonths(months);
    while (months > 0 && (!base || *base > to)) base = addMonths(--months);
    if (!base || months == 0) base = from;

    const auto baseParts = calendar.components(*base);
    std::int64_t days = dayNumber(end) - dayNumber(baseParts);
    std::optional<dates::TimePoint> dayBase = calendar.addingDays(*base, static_cast<int>(days));
    while (days > 0 && (!dayBase || *dayBase > to)) dayBase = calendar.addingDays(*base, static_cast<int>(--days));
    if (!dayBase || days <= 0) {
      days = 0;
      dayBase = base;
    }

    const auto seconds = static_cast<std::int64_t>(std::max(0.0, dates::unixSeconds(to) - dates::unixSeconds(*dayBase)));
    out.years = static_cast<int>(months / 12);
    out.months = static_cast<int>(months % 12);
    out.weeks = static_cast<int>(days / 7);
    out.days = static_cast<int>(days % 7);
    out.hours = static_cast<int>(seconds / 3600);
    out.minutes = static_cast<int>(seconds / 60 % 60);
    out.seconds = static_cast<int>(seconds % 60);
  } catch (const dates::CalendarError&) {
    // Outside the calendar's range: only the elapsed time can be told.
    const double seconds = std::min(std::fabs(dates::unixSeconds(to) - dates::unixSeconds(from)), 3.0e15);
    out.years = static_cast<int>(std::min(seconds / (365.2425 * 86400), 2.0e9));
  }
  if (past) {
    for (int* field : {&out.years, &out.months, &out.weeks, &out.days, &out.hours, &out.minutes, &out.seconds})
      *field = -*field;
  }
  return out;
}

std::string RelativeDateFormatter::format(dates::TimePoint date, dates::TimePoint reference) const {
  const Difference d = difference(date, reference);
  const std::pair<int, URelativeDateTimeUnit> units[] = {
      {d.years, UDAT_REL_UNIT_YEAR},  {d.months, UDAT_REL_UNIT_MONTH},   {d.weeks, UDAT_REL_UNIT_WEEK},
      {d.days, UDAT_REL_UNIT_DAY},    {d.hours, UDAT_REL_UNIT_HOUR},     {d.minutes, UDAT_REL_UNIT_MINUTE},
      {d.seconds, UDAT_REL_UNIT_SECOND}};
  int value = 0;
  URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
  for (const auto& [amount, which] : units) {
    if (amount != 0) {
      value = amount;
      unit = which;
      break;
    }
  }
  if (!impl_->formatter) return dates::iso8601(date);
  icu::UnicodeString text;
  UErrorCode status = U_ZERO_ERROR;
  impl_->formatter->format(static_cast<double>(value), unit, text, status);
  if (U_FAILURE(status)) return dates::iso8601(date);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace velmo
