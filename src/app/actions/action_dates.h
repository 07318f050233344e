// Dates as the desktop action tools read them from the model and write them
// in their answers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/dates.h"

namespace velmo::action_dates {

// A date the model wrote, in the user's time zone: an internet date-time
// with seconds and a zone ("2026-10-21T15:00:00Z", also with a fraction), or
// local "2026-10-21T15:00:30", "2026-10-21T15:00", "2026-10-21 15:00" or
// "2026-10-21" (midnight). Spaces and tabs around it are ignored; anything
// else gives nothing.
std::optional<dates::TimePoint> parse(const std::optional<std::string>& text,
                                      const dates::Calendar& calendar = dates::Calendar::current());

// Whether a date text the model wrote names a time of day (holds ":").
bool hasTime(std::string_view text);

// The three forms of the answers, in the user's locale and time zone: the
// abbreviated date with the short time ("Oct 21, 2026, 3:00 PM"), the short
// time alone ("4:00 PM") and the abbreviated date alone ("Oct 21, 2026").
std::string dateTime(dates::TimePoint t);
std::string time(dates::TimePoint t);
std::string date(dates::TimePoint t);
// The days from the day of `first` to the day of `last` as one range in the
// abbreviated date style ("Mar 22 – 28, 2027"); the date form alone when
// they are the same day.
std::string days(dates::TimePoint first, dates::TimePoint last);

}  // namespace velmo::action_dates
