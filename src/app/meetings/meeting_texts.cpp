#include "app/meetings/meeting_texts.h"

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/listformatter.h>
#include <unicode/smpdtfmt.h>

#include <cmath>
#include <memory>

#include "app/actions/action_item.h"

namespace velmo::MeetingTexts {

namespace {

UDate udate(dates::TimePoint t) { return dates::unixSeconds(t) * 1000.0; }

std::string formatted(icu::DateFormat* format, dates::TimePoint t) {
  if (!format) return {};
  icu::UnicodeString out;
  format->format(udate(t), out);
  std::string text;
  out.toUTF8String(text);
  return text;
}

std::string withSkeleton(const char* skeleton, dates::TimePoint t) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(icu::Locale::getDefault(), status));
  if (U_FAILURE(status)) return {};
  const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
  if (U_FAILURE(status)) return {};
  icu::SimpleDateFormat format(pattern, icu::Locale::getDefault(), status);
  if (U_FAILURE(status)) return {};
  return formatted(&format, t);
}

double secondsBetween(dates::TimePoint from, dates::TimePoint to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

std::string dayTitle(dates::TimePoint t, dates::TimePoint now) {
  const dates::Calendar calendar = dates::Calendar::current();
  const dates::TimePoint today = calendar.startOfDay(now);
  const dates::TimePoint day = calendar.startOfDay(t);
  if (day == today) return "Today";
  if (const auto yesterday = calendar.addingDays(today, -1); yesterday && day == calendar.startOfDay(*yesterday))
    return "Yesterday";
  return withSkeleton("EEEdMMM", t);
}

std::string shortTime(dates::TimePoint t) {
  std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort));
  return formatted(format.get(), t);
}

std::string longDateShortTime(dates::TimePoint t) {
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createDateTimeInstance(icu::DateFormat::kLong, icu::DateFormat::kShort));
  return formatted(format.get(), t);
}

std::string abbreviatedDate(dates::TimePoint t) {
  std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium));
  return formatted(format.get(), t);
}

std::string length(dates::TimePoint from, std::optional<dates::TimePoint> to, dates::TimePoint now) {
  return clockForm(std::max(0.0, secondsBetween(from, to.value_or(now))));
}

std::string countdown(dates::TimePoint starts, dates::TimePoint now) {
  const double minutes = std::ceil(secondsBetween(now, starts) / 60.0);
  if (minutes < 1) return "Starting now";
  return "In " + std::to_string(static_cast<long long>(minutes)) + " min";
}

std::string peopleText(const std::vector<std::string>& attendees) {
  if (attendees.size() > 3)
    return attendees[0] + ", " + attendees[1] + " and " + std::to_string(attendees.size() - 2) + " more";
  std::vector<icu::UnicodeString> items;
  for (const std::string& a : attendees) items.push_back(icu::UnicodeString::fromUTF8(a));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::ListFormatter> format(
      icu::ListFormatter::createInstance(icu::Locale::getDefault(), ULISTFMT_TYPE_AND, ULISTFMT_WIDTH_WIDE, status));
  std::string joined;
  if (format && U_SUCCESS(status)) {
    icu::UnicodeString out;
    format->format(items.data(), int32_t(items.size()), out, status);
    if (U_SUCCESS(status)) out.toUTF8String(joined);
  }
  if (joined.empty()) {
    for (std::size_t i = 0; i < attendees.size(); ++i)
      joined += (i == 0 ? "" : i + 1 == attendees.size() ? " and " : ", ") + attendees[i];
  }
  return joined;
}

std::vector<std::string> lastTimeLines(const Meeting& previous) {
  const std::vector<ActionItem> items = ActionItem::parse(previous.summary.value_or(""));
  if (items.empty()) return {"Notes from " + abbreviatedDate(previous.startedAt) + "."};
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < items.size() && i < 3; ++i)
    lines.push_back("\u00B7 " + (items[i].owner ? *items[i].owner + ": " : std::string()) + items[i].task);
  return lines;
}

std::string meta(const Meeting& meeting, dates::TimePoint now) {
  std::string text = longDateShortTime(meeting.startedAt) + " \u00B7 " + length(meeting.startedAt, meeting.endedAt, now);
  if (meeting.app) text += " \u00B7 " + *meeting.app;
  if (meeting.attendees && !meeting.attendees->empty()) {
    text += "\nWith ";
    for (std::size_t i = 0; i < meeting.attendees->size(); ++i) text += (i ? ", " : "") + (*meeting.attendees)[i];
  }
  return text;
}

std::string remindersButton(const Meeting& meeting, int items) {
  if (meeting.remindersAdded.value_or(false)) return "Add to Reminders Again";
  return "Add " + std::to_string(items) + " to Reminders";
}

std::string remindersAdded(int count) {
  return "Added " + std::to_string(count) + " reminder" + (count == 1 ? "" : "s");
}

std::string exportFileName(const std::string& title) {
  std::string name = title;
  for (char& c : name)
    if (c == '/') c = '-';
  return name + ".md";
}

double liveLightOpacity(dates::TimePoint now, bool snapshot) {
  if (snapshot) return 1.0;
  const double periods = std::floor(dates::secondsSinceReferenceDate(now) / 0.6);
  return std::fmod(periods, 2.0) == 0 ? 1.0 : 0.3;
}

}  // namespace velmo::MeetingTexts
