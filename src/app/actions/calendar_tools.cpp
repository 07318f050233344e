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

// When an event now is: the days of an all-day event, from its first to its
// last, else its start and end time.
std::string eventSpan(const CalendarEvent& event) {
  if (!event.allDay) return action_dates::dateTime(event.start) + "–" + action_dates::time(event.end);
  const auto calendar = dates::Calendar::current();
  const auto last = calendar.addingDays(event.end, -1).value_or(event.start);
  if (daysBetween(event.start, last, calendar) <= 0) return action_dates::date(event.start) + " (all day)";
  return action_dates::date(event.start) + "–" + action_dates::date(last) + " (all day)";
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
  EventDraft draft;
  draft.title = *title;
  draft.allDay = !action_dates::hasTime(text::trimHorizontal(*startText));
  draft.start = *start;
  if (const auto end = action_dates::parse(string(arguments, "end")))
    draft.end = *end;
  else
    draft.end = *start + std::chrono::seconds(draft.allDay ? 86400 : 3600);
  draft.location = location.value_or("");
  draft.notes = notes.value_or("");
  CalendarBridge::store()->add(draft);
  return ToolResult::ok("Added " + quoted(*title) + " on " + action_dates::dateTime(*start) + ".");
}

ToolResult list(const JSON& arguments) {
  const auto fromText = string(arguments, "from"), toText = string(arguments, "to");
  const auto from = action_dates::parse(fromText), to = action_dates::parse(toText);
  if (!from || !to) throw ToolFailure("Needs from and to dates.");
  const auto end = rangeEnd(*to, text::trimHorizontal(*toText));
  checkCalendarAccess();
  auto events = CalendarBridge::store()->events(*from, end);
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  if (events.size() > 60) events.resize(60);
  if (events.empty()) return ToolResult::ok("No events.");
  std::vector<std::string> lines;
  for (const auto& event : events) lines.push_back(eventLine(event));
  return ToolResult::ok(text::join(lines, "\n"));
}

ToolResult edit(const JSON& arguments) {
  CalendarEvent event = lookUp(arguments);
  const auto calendar = dates::Calendar::current();
  const auto length = event.end - event.start;
  // An all-day event keeps its number of days: counted in hours, it would
  // lose or gain one across a clock change.
  const int days = event.allDay ? daysBetween(event.start, event.end, calendar) : 0;
  if (auto title = calendarText(arguments, "title")) event.title = *title;
  if (auto start = action_dates::parse(string(arguments, "start"))) {
    event.start = event.allDay ? calendar.startOfDay(*start) : *start;
    event.end = event.allDay ? calendar.addingDays(event.start, days).value_or(event.start + length)
                             : event.start + length;
  }
  if (auto end = action_dates::parse(string(arguments, "end"))) event.end = *end;
  if (!(event.end > event.start)) throw ToolFailure("The end has to be after the start.");
  if (auto location = calendarText(arguments, "location")) event.location = *location;
  // Notes given as an empty text clear them; a location stays.
  if (arguments["notes"].string() != nullptr) event.notes = calendarText(arguments, "notes").value_or("");
  const CalendarEvent saved = CalendarBridge::store()->change(event);
  return ToolResult::ok(quoted(saved.title) + " is now " + eventSpan(saved) + ".");
}

ToolResult remove(const JSON& arguments) {
  const CalendarEvent event = lookUp(arguments);
  const std::string name = event.title.empty() ? std::string("the event") : event.title;
  CalendarBridge::store()->remove(event.id);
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
  std::string line = event.allDay ? action_dates::date(event.start) + " (all day): " + event.title
                                  : action_dates::dateTime(event.start) + "–" + action_dates::time(event.end) +
                                        ": " + event.title;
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
    return quoted(event->title) + ", " +
           (event->allDay ? action_dates::date(event->start) : action_dates::dateTime(event->start));
  } catch (const CalendarStoreError&) {
    return std::nullopt;
  }
}

std::shared_ptr<const AgentTool> addCalendarEvent() {
  return std::make_shared<ActionTool>(
      "add_calendar_event", "Add an event to the user's default calendar.",
      object({{"title", parameter("string")},
              {"start", parameter("string", "Local time, YYYY-MM-DDTHH:MM, or YYYY-MM-DD for all day.")},
              {"end", parameter("string", "Optional; defaults to one hour after the start.")},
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
              {"end", parameter("string")},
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
