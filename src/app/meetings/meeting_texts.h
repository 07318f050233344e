// The texts the meeting cards and the Meeting Notes window show, worked out
// from the meeting values and a moment, in the user's locale and time zone.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/meetings/meeting_store.h"
#include "core/dates.h"

namespace velmo::MeetingTexts {

// A sidebar group's title: "Today", "Yesterday", else the abbreviated
// weekday, day and abbreviated month without year ("Tue, Jun 3").
std::string dayTitle(dates::TimePoint t, dates::TimePoint now);
// The same for many moments against one `now`, with one calendar and each
// day worked out once.
class DayTitles {
 public:
  explicit DayTitles(dates::TimePoint now);
  std::string of(dates::TimePoint t);

 private:
  dates::Calendar calendar_;
  dates::TimePoint today_;
  std::optional<dates::TimePoint> yesterday_;
  std::map<dates::TimePoint, std::string> titles_;
};
// The time alone in the locale's short style ("9:41 AM").
std::string shortTime(dates::TimePoint t);
// The long date with the short time.
std::string longDateShortTime(dates::TimePoint t);
// The abbreviated date without time ("Jun 3, 2025").
std::string abbreviatedDate(dates::TimePoint t);

// Seconds from `from` to `to` (to now when absent), never below zero, as a clock.
std::string length(dates::TimePoint from, std::optional<dates::TimePoint> to, dates::TimePoint now);

// While notes finish: "1:48 of audio left to transcribe" (whole seconds,
// rounded up), nothing below one second.
std::string audioLeft(double seconds);

// A brief's countdown: minutes left rounded up, "In N min", below one
// "Starting now".
std::string countdown(dates::TimePoint starts, dates::TimePoint now);
// The people of a brief: up to three in the locale's list ("A, B and C"),
// more as "A, B and 2 more".
std::string peopleText(const std::vector<std::string>& attendees);
// The brief's lines under "Last time": up to three action items
// ("· Owner: task"), else "Notes from <date>.".
std::vector<std::string> lastTimeLines(const Meeting& previous);

// The facts line of a saved meeting: start, length and app joined with
// " · ", then "\nWith " and the attendees.
std::string meta(const Meeting& meeting, dates::TimePoint now);
// The reminders button: "Add to Reminders Again" once added, else
// "Add N to Reminders".
std::string remindersButton(const Meeting& meeting, int items);
// "Added 1 reminder", "Added 3 reminders".
std::string remindersAdded(int count);
// A meeting that could not be written: "Not saved yet: <reason> Velmo
// tries again when there's room, and as it quits."
std::string notSaved(const std::string& reason);
// The file name an export proposes: the title and ".md", a "/" (which no
// file name holds) shown as "-".
std::string exportFileName(const std::string& title);

// The live light's opacity: 1 in even 0.6-second periods since 2001-01-01
// UTC, 0.3 in odd ones; always 1 in a still picture.
double liveLightOpacity(dates::TimePoint now, bool snapshot);

}  // namespace velmo::MeetingTexts
