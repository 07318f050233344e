#include "app/meetings/meeting_texts.h"

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/listformatter.h>
#include <unicode/smpdtfmt.h>

#include <unicode/timezone.h>

#include <cmath>
#include <functional>
#include <map>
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

// Making a format reads the locale's data, which takes far longer than
// using one: each thread keeps the ones it made, per locale, and gives them
// the current time zone on every use.
icu::DateFormat* kept(const std::string& key, const std::function<icu::DateFormat*()>& make) {
  thread_local std::map<std::string, std::unique_ptr<icu::DateFormat>> formats;
  const std::string name = std::string(icu::Locale::getDefault().getName()) + "/" + key;
  auto it = formats.find(name);
  if (it == formats.end()) it = formats.emplace(name, std::unique_ptr<icu::DateFormat>(make())).first;
  dates::followSystemTimeZone();
  if (it->second) it->second->adoptTimeZone(icu::TimeZone::createDefault());
  return it->second.get();
}

std::string withSkeleton(const char* skeleton, dates::TimePoint t) {
  return formatted(kept(skeleton,
                        [skeleton]() -> icu::DateFormat* {
                          UErrorCode status = U_ZERO_ERROR;
                          std::unique_ptr<icu::DateTimePatternGenerator> generator(
                              icu::DateTimePatternGenerator::createInstance(icu::Locale::getDefault(), status));
                          if (U_FAILURE(status)) return nullptr;
                          const icu::UnicodeString pattern =
                              generator->getBestPattern(icu::UnicodeString(skeleton), status);
                          if (U_FAILURE(status)) return nullptr;
                          auto format = std::make_unique<icu::SimpleDateFormat>(pattern, icu::Locale::getDefault(), status);
                          return U_FAILURE(status) ? nullptr : format.release();
                        }),
                   t);
}

double secondsBetween(dates::TimePoint from, dates::TimePoint to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

std::string dayTitle(dates::TimePoint t, dates::TimePoint now) { return DayTitles(now).of(t); }

DayTitles::DayTitles(dates::TimePoint now)
    : calendar_(dates::Calendar::current()), today_(calendar_.startOfDay(now)) {
  if (const auto yesterday = calendar_.addingDays(today_, -1)) yesterday_ = calendar_.startOfDay(*yesterday);
}

std::string DayTitles::of(dates::TimePoint t) {
  const dates::TimePoint day = calendar_.startOfDay(t);
  if (day == today_) return "Today";
  if (yesterday_ && day == *yesterday_) return "Yesterday";
  auto it = titles_.find(day);
  if (it == titles_.end()) it = titles_.emplace(day, withSkeleton("EEEdMMM", t)).first;
  return it->second;
}

std::string shortTime(dates::TimePoint t) {
  return formatted(kept("short time", [] { return icu::DateFormat::createTimeInstance(icu::DateFormat::kShort); }), t);
}

std::string longDateShortTime(dates::TimePoint t) {
  dates::followSystemTimeZone();
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createDateTimeInstance(icu::DateFormat::kLong, icu::DateFormat::kShort));
  return formatted(format.get(), t);
}

std::string abbreviatedDate(dates::TimePoint t) {
  dates::followSystemTimeZone();
  std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium));
  return formatted(format.get(), t);
}

std::string length(dates::TimePoint from, std::optional<dates::TimePoint> to, dates::TimePoint now) {
  return clockForm(std::max(0.0, secondsBetween(from, to.value_or(now))));
}

std::string audioLeft(double seconds) {
  if (!(seconds >= 1)) return {};
  return clockForm(std::ceil(seconds)) + " of audio left to transcribe";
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

std::string notSaved(const std::string& reason) {
  return "Not saved yet: " + reason + " Velmo tries again when there's room, and as it quits.";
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
