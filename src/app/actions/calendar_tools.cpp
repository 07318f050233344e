#include "app/actions/calendar_tools.h"

#include <algorithm>
#include <chrono>

#include "app/actions/action_dates.h"
#include "app/actions/action_tool.h"
#include "app/actions/calendar_bridge.h"
#include "core/free_time.h"
#include "core/text.h"
#include "core/tool_arguments.h"

namespace velmo::calendar_tools {

namespace {

using action_schema::object;
using action_schema::parameter;
using tool_arguments::string;

std::string quoted(const std::string& s) { return "“" + s + "”"; }

// The most events one list gives, whatever the range.
constexpr std::size_t maxListed = 60;

// How often a whole series repeats: "every week", "every 2 days, 10 times",
// "every week on Monday and Thursday until Dec 31, 2027".
std::string repeatText(const CalendarRepeat& repeat) {
  using Unit = CalendarRepeat::Unit;
  if (repeat.unit == Unit::dates) return "on dates of its own";
  static const std::pair<Unit, const char*> units[] = {{Unit::second, "second"}, {Unit::minute, "minute"},
                                                      {Unit::hour, "hour"},     {Unit::day, "day"},
                                                      {Unit::week, "week"},     {Unit::month, "month"},
                                                      {Unit::year, "year"}};
  std::string unit;
  for (const auto& [u, name] : units)
    if (u == repeat.unit) unit = name;
  std::string out = repeat.interval > 1 ? "every " + std::to_string(repeat.interval) + " " + unit + "s" : "every " + unit;
  static const char* const days[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  std::vector<std::string> on;
  for (const int day : repeat.weekdays)
    if (day >= 1 && day <= 7) on.emplace_back(days[day - 1]);
  for (std::size_t i = 0; i < on.size(); ++i)
    out += (i == 0 ? " on " : i + 1 == on.size() ? " and " : ", ") + on[i];
  if (repeat.count) out += *repeat.count == 1 ? ", once" : ", " + std::to_string(*repeat.count) + " times";
  if (repeat.until) out += " until " + action_dates::date(*repeat.until);
  return out;
}

// A call that only reads runs without the user's approval, so it needs their
// earlier grant.
void checkCalendarAccess() {
  if (!CalendarBridge::calendarGranted()) throw ToolFailure(noCalendarAccess);
  if (const auto problem = CalendarBridge::calendarProblem()) throw ToolFailure(*problem);
}

// A call that changes the calendar runs only once the user has approved it:
// that approval is their grant.
void grantCalendarAccess() {
  if (const auto problem = CalendarBridge::grantCalendarNow()) throw ToolFailure(*problem);
}

// The end of a listed range: a bare date includes its whole day.
dates::TimePoint rangeEnd(dates::TimePoint to, const std::string& text) {
  if (action_dates::hasTime(text)) return to;
  return dates::Calendar::current().addingDays(to, 1).value_or(to);
}

// A text the calendar keeps. One holding a NUL character is refused: the
// calendar would keep it only up to there, while the answer gave it whole.
std::optional<std::string> calendarText(const JSON& arguments, const char* key) {
  auto value = string(arguments, key);
  if (value && value->find('\0') != std::string::npos)
    throw ToolFailure(std::string("The ") + key + " can't hold a NUL character.");
  return value;
}

// Calendar days from the day of `from` to the day of `to`: a day with a
// clock change still counts as one.
int daysBetween(dates::TimePoint from, dates::TimePoint to, const dates::Calendar& calendar) {
  const auto day = [&](dates::TimePoint t) {
    const auto c = calendar.components(t);
    return std::chrono::sys_days(std::chrono::year(c.year) / c.month / c.day);
  };
  return static_cast<int>((day(to) - day(from)).count());
}

// When an event is: the days of an all-day event, from its first to its
// last; else its start and end, the end with its date when it ends on
// another day.
std::string eventSpan(const CalendarEvent& event) {
  const auto calendar = dates::Calendar::current();
  if (event.allDay) {
    const auto last = calendar.addingDays(event.end, -1).value_or(event.start);
    return action_dates::days(event.start, daysBetween(event.start, last, calendar) > 0 ? last : event.start) +
           " (all day)";
  }
  const bool sameDay = daysBetween(event.start, event.end, calendar) == 0;
  return action_dates::dateTime(event.start) + "–" +
         (sameDay ? action_dates::time(event.end) : action_dates::dateTime(event.end));
}

// The end an all-day event's `end` names: its last day, so the midnight
// after it.
std::optional<dates::TimePoint> allDayEnd(std::optional<dates::TimePoint> lastDay, const dates::Calendar& calendar) {
  if (!lastDay) return std::nullopt;
  return calendar.addingDays(calendar.startOfDay(*lastDay), 1);
}

CalendarEvent lookUp(const JSON& arguments) {
  grantCalendarAccess();
  const auto id = string(arguments, "id");
  if (!id) throw ToolFailure("Needs the event's id from list_calendar_events.");
  auto event = CalendarBridge::store()->event(*id);
  if (!event) throw ToolFailure("That event wasn't found. List the calendar again.");
  if (event->readOnly) throw ToolFailure(quoted(event->title) + " is in a calendar that can't be changed.");
  return *event;
}

ToolResult add(const JSON& arguments) {
  const auto title = calendarText(arguments, "title");
  const auto startText = string(arguments, "start");
  const auto start = action_dates::parse(startText);
  if (!title || !start) throw ToolFailure("Needs a title and a start like 2026-10-21T15:00.");
  const auto location = calendarText(arguments, "location");
  const auto notes = calendarText(arguments, "notes");
  grantCalendarAccess();
  const auto calendar = dates::Calendar::current();
  EventDraft draft;
  draft.title = *title;
  draft.allDay = !action_dates::hasTime(text::trimHorizontal(*startText));
  draft.start = *start;
  const auto end = action_dates::parse(string(arguments, "end"));
  if (draft.allDay)
    draft.end = allDayEnd(end ? end : start, calendar).value_or(*start + std::chrono::seconds(86400));
  else
    draft.end = end.value_or(*start + std::chrono::seconds(3600));
  // The calendar service would store an event that ends before it starts
  // as given: a broken event in the user's calendar, answered as added.
  if (draft.end < draft.start) throw ToolFailure("The end has to be after the start.");
  draft.location = location.value_or("");
  draft.notes = notes.value_or("");
  const CalendarEvent saved = CalendarBridge::store()->add(draft);
  // A timed event within one day is named by its start, as it was asked
  // for; one that ends on another day, or lasts all day, by its whole span.
  const bool oneDay = !saved.allDay && daysBetween(saved.start, saved.end, calendar) == 0;
  return ToolResult::ok("Added " + quoted(*title) + " on " +
                        (oneDay ? action_dates::dateTime(saved.start) : eventSpan(saved)) + ".");
}

ToolResult list(const JSON& arguments) {
  const auto fromText = string(arguments, "from"), toText = string(arguments, "to");
  const auto from = action_dates::parse(fromText), to = action_dates::parse(toText);
  if (!from || !to) throw ToolFailure("Needs from and to dates.");
  const auto end = rangeEnd(*to, text::trimHorizontal(*toText));
  checkCalendarAccess();
  auto events = CalendarBridge::store()->events(*from, end);
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  if (events.empty()) return ToolResult::ok("No events.");
  const std::size_t shown = std::min(events.size(), maxListed);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < shown; ++i) lines.push_back(eventLine(events[i]));
  // A list that was cut says so, and where: the model would take it for the
  // whole calendar.
  if (const std::size_t left = events.size() - shown; left > 0)
    lines.push_back(left == 1 ? "1 more event from " + action_dates::date(events[shown].start) +
                                    " on isn't listed: list a shorter range to see it."
                              : std::to_string(left) + " more events from " + action_dates::date(events[shown].start) +
                                    " on aren't listed: list a shorter range to see them.");
  return ToolResult::ok(text::join(lines, "\n"));
}

ToolResult edit(const JSON& arguments) {
  const CalendarEvent event = lookUp(arguments);
  const auto calendar = dates::Calendar::current();
  EventChange change;
  change.id = event.id;
  change.title = calendarText(arguments, "title");
  // An empty location or notes clears them.
  if (arguments["location"].string() != nullptr) change.location = calendarText(arguments, "location").value_or("");
  if (arguments["notes"].string() != nullptr) change.notes = calendarText(arguments, "notes").value_or("");
  change.start = action_dates::parse(string(arguments, "start"));
  change.end = action_dates::parse(string(arguments, "end"));
  if (event.allDay) {
    if (change.start) change.start = calendar.startOfDay(*change.start);
    change.end = allDayEnd(change.end, calendar);
  }
  if (change.end && !(*change.end > change.start.value_or(event.start)))
    throw ToolFailure("The end has to be after the start.");
  const CalendarEvent saved = CalendarBridge::store()->change(change);
  return ToolResult::ok(quoted(saved.title) + " is now " + eventSpan(saved) + ".");
}

ToolResult remove(const JSON& arguments) {
  const CalendarEvent event = lookUp(arguments);
  const std::string name = event.title.empty() ? std::string("the event") : event.title;
  CalendarBridge::store()->remove(event.id);
  // A series' own id takes every occurrence with it: said, not passed off
  // as one event.
  if (event.repeats)
    return ToolResult::ok("Removed the repeating series " + quoted(name) + " (" + repeatText(*event.repeats) +
                          ") with all its occurrences.");
  return ToolResult::ok("Removed " + quoted(name) + ".");
}

ToolResult freeTime(const JSON& arguments) {
  const auto from = action_dates::parse(string(arguments, "from"));
  const auto to = action_dates::parse(string(arguments, "to"));
  if (!from || !to) throw ToolFailure("Needs from and to dates.");
  // Held as doubles first, so that a number like 1e300 never reaches an
  // integer conversion.
  const std::int64_t minutes = tool_arguments::clampedInteger(arguments, "minutes", 5, 1e9).value_or(30);
  const int dayStart = static_cast<int>(tool_arguments::clampedInteger(arguments, "day_start", 0, 23).value_or(9));
  const int dayEnd =
      static_cast<int>(tool_arguments::clampedInteger(arguments, "day_end", dayStart + 1, 24).value_or(
          std::clamp(17, dayStart + 1, 24)));
  checkCalendarAccess();
  const auto calendar = dates::Calendar::current();
  const auto queryStart = calendar.startOfDay(*from);
  const auto queryEnd = calendar.addingDays(calendar.startOfDay(*to), 1).value_or(*to);
  std::vector<DateInterval> busy;
  for (const auto& event : CalendarBridge::store()->events(queryStart, queryEnd)) {
    if (event.allDay || event.free) continue;
    busy.push_back(DateInterval{event.start, std::max(event.start, event.end)});
  }
  auto slots = FreeTime::slots(std::move(busy), *from, *to, minutes, dayStart, dayEnd, dates::now(), calendar);
  if (slots.empty())
    return ToolResult::ok("No free slots of " + std::to_string(minutes) + " minutes in that range.");
  if (slots.size() > 40) slots.resize(40);
  std::vector<std::string> lines;
  for (const auto& slot : slots)
    lines.push_back(action_dates::dateTime(slot.start) + "–" + action_dates::time(slot.end));
  return ToolResult::ok(text::join(lines, "\n"));
}

ToolResult reminder(const JSON& arguments) {
  const auto title = calendarText(arguments, "title");
  if (!title) throw ToolFailure("Needs a title.");
  const auto notes = calendarText(arguments, "notes");
  const auto dueText = string(arguments, "due");
  // The approved call is the user's consent to use the task list.
  if (const auto problem = CalendarBridge::grantRemindersNow()) throw ToolFailure(*problem);
  ReminderDraft draft;
  draft.title = *title;
  draft.notes = notes;
  if (const auto due = action_dates::parse(dueText)) {
    const auto c = dates::Calendar::current().components(*due);
    draft.due = ReminderDraft::Due{c.year, c.month, c.day, std::nullopt, std::nullopt};
    if (action_dates::hasTime(*dueText)) {
      draft.due->hour = c.hour;
      draft.due->minute = c.minute;
      draft.alarm = *due;
    }
  }
  CalendarBridge::store()->addReminders({draft});
  return ToolResult::ok("Added the reminder " + quoted(*title) + ".");
}

const char* const dateRange = "YYYY-MM-DD or YYYY-MM-DDTHH:MM";

}  // namespace

std::string eventLine(const CalendarEvent& event) {
  std::string line = eventSpan(event) + ": " + event.title;
  if (!event.location.empty()) line += " @ " + event.location;
  if (const auto names = CalendarBridge::attendeeNames(event); !names.empty())
    line += " with " + text::join(names, ", ");
  if (!event.id.empty()) line += " [id: " + event.id + "]";
  return line;
}

std::optional<std::string> approvalDetail(const std::string& toolName, const JSON& arguments) {
  if (toolName != "edit_calendar_event" && toolName != "delete_calendar_event") return std::nullopt;
  const auto id = string(arguments, "id");
  if (!id || !CalendarBridge::hasCalendarAccess()) return std::nullopt;
  try {
    const auto event = CalendarBridge::store()->event(*id);
    if (!event) return std::nullopt;
    const std::string when = event->allDay ? action_dates::date(event->start) : action_dates::dateTime(event->start);
    if (event->repeats)
      return quoted(event->title) + ", a repeating series (" + repeatText(*event->repeats) + ") from " + when;
    return quoted(event->title) + ", " + when;
  } catch (const CalendarStoreError&) {
    return std::nullopt;
  }
}

std::shared_ptr<const AgentTool> addCalendarEvent() {
  return std::make_shared<ActionTool>(
      "add_calendar_event", "Add an event to the user's default calendar.",
      object({{"title", parameter("string")},
              {"start", parameter("string", "Local time, YYYY-MM-DDTHH:MM, or YYYY-MM-DD for all day.")},
              {"end", parameter("string",
                                "Optional; defaults to one hour after the start. For an all-day event, its last "
                                "day (YYYY-MM-DD), not the day after.")},
              {"location", parameter("string")},
              {"notes", parameter("string")}},
             {"title", "start"}),
      true, [](const JSON& a, const ToolContext&) { return add(a); });
}

std::shared_ptr<const AgentTool> listCalendarEvents() {
  return std::make_shared<ActionTool>(
      "list_calendar_events",
      "List the user's calendar events between two dates, to answer questions about their schedule.",
      object({{"from", parameter("string", dateRange)}, {"to", parameter("string", dateRange)}}, {"from", "to"}),
      false, [](const JSON& a, const ToolContext&) { return list(a); });
}

std::shared_ptr<const AgentTool> editCalendarEvent() {
  return std::make_shared<ActionTool>(
      "edit_calendar_event",
      "Move or change an event in the user's calendar: new start, end, title, location or notes. Only what's given "
      "changes; moving the start keeps the length unless an end is given.",
      object({{"id", parameter("string", "From list_calendar_events.")},
              {"event", parameter("string",
                                  "The event's current title and date, as the user knows it. Shown to them when "
                                  "they approve.")},
              {"title", parameter("string", "A new title, only to rename it.")},
              {"start", parameter("string", "Local time, YYYY-MM-DDTHH:MM.")},
              {"end", parameter("string", "For an all-day event, its last day (YYYY-MM-DD), not the day after.")},
              {"location", parameter("string")},
              {"notes", parameter("string")}},
             {"id", "event"}),
      true, [](const JSON& a, const ToolContext&) { return edit(a); });
}

std::shared_ptr<const AgentTool> deleteCalendarEvent() {
  return std::make_shared<ActionTool>(
      "delete_calendar_event",
      "Remove an event from the user's calendar. For a repeating event, only that one occurrence.",
      object({{"id", parameter("string", "From list_calendar_events.")},
              {"event", parameter("string", "The event's title and date, shown to the user when they approve.")}},
             {"id", "event"}),
      true, [](const JSON& a, const ToolContext&) { return remove(a); });
}

std::shared_ptr<const AgentTool> findFreeTime() {
  return std::make_shared<ActionTool>(
      "find_free_time",
      "Find open slots in the user's calendar between two dates, within working hours, long enough for a meeting.",
      object({{"from", parameter("string", "YYYY-MM-DD")},
              {"to", parameter("string", "YYYY-MM-DD, inclusive")},
              {"minutes", parameter("integer", "How long the slot must be. Default 30.")},
              {"day_start", parameter("integer", "Hour the working day starts, default 9.")},
              {"day_end", parameter("integer", "Hour it ends, default 17.")}},
             {"from", "to"}),
      false, [](const JSON& a, const ToolContext&) { return freeTime(a); });
}

std::shared_ptr<const AgentTool> addReminder() {
  return std::make_shared<ActionTool>(
      "add_reminder", "Add a reminder to the user's default task list.",
      object({{"title", parameter("string")},
              {"due", parameter("string", "Optional. YYYY-MM-DD or YYYY-MM-DDTHH:MM, local time.")},
              {"notes", parameter("string")}},
             {"title"}),
      true, [](const JSON& a, const ToolContext&) { return reminder(a); });
}

}  // namespace velmo::calendar_tools
