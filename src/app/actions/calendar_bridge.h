// CalendarBridge: the app's one doorway to the user's calendars and task
// lists. Linux asks no permission for them, so access means the user's own
// grant (stored when their action asks for it: the Meetings page, the guide,
// an approved reminder) and at least one calendar (task list) on the desktop.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/actions/action_item.h"
#include "app/meetings/meeting_store.h"
#include "core/dates.h"
#include "platform/calendar_store.h"

namespace velmo::CalendarBridge {

// The shared store, made on first use.
std::shared_ptr<CalendarStore> store();
// Puts another store in place (tests); gives the one it replaces.
std::shared_ptr<CalendarStore> use(std::shared_ptr<CalendarStore> store);

// The user's grants, as stored in the defaults.
bool calendarGranted();
bool remindersGranted();
// Grant and at least one calendar (task list). Waits for the store: worker
// threads only. Without the grant the store is not asked.
bool hasCalendarAccess();
bool hasReminderAccess();

// What keeps the desktop's calendars (task lists) from being used: nothing
// when there is one, else a sentence for the user that says what to do (no
// calendar yet, or no calendar service to reach). Asks the store whatever
// the grant: worker threads only.
std::optional<std::string> calendarProblem();
std::optional<std::string> taskListProblem();

// The user's action asks for access: the grant is stored, then the store is
// asked whether there is a calendar (task list). `done` runs on the GUI
// thread. No dialog is shown.
void requestCalendar(std::function<void(bool)> done);
void requestReminders(std::function<void(bool)> done);
// The same, with the sentence of calendarProblem() when it fails.
void connectCalendar(std::function<void(std::optional<std::string> problem)> done);
// The same, waiting (worker threads: a tool call the user approved, which is
// their grant): nothing when the calendar (task list) can be used, else the
// sentence of calendarProblem() (taskListProblem()).
std::optional<std::string> grantCalendarNow();
std::optional<std::string> grantRemindersNow();

// Opens the desktop's calendar app, where calendars and task lists are made.
void openPrivacySettings(bool reminders);

// The event the user is most likely in now, and the calls that start within
// `minutes` (up to an hour: the snapshot's reach), from the store's snapshot
// (never waits). Nothing without the grant.
std::optional<CalendarEvent> currentEvent();
std::vector<CalendarEvent> upcomingCalls(double minutes);
// The same choices over given events at a given moment.
std::optional<CalendarEvent> currentEvent(const std::vector<CalendarEvent>& events, dates::TimePoint now);
std::vector<CalendarEvent> upcomingCalls(const std::vector<CalendarEvent>& events, dates::TimePoint now,
                                         double minutes);

// The event's video-call link: its URL when that is one, else the first
// call link in its location, then its notes.
std::optional<std::string> meetingLink(const CalendarEvent& event);
// An https link whose host is a known video-call service's (or below it).
bool isCallLink(std::string_view link);
// Every https link in a text, in order.
std::vector<std::string> findLinks(std::string_view text);
// The other attendees: names, or addresses without "mailto:".
std::vector<std::string> attendeeNames(const CalendarEvent& event);

// One reminder per item in the default task list, noting the meeting; all or
// none. Gives the number made.
int addReminders(const std::vector<ActionItem>& items, const Meeting& meeting);

// The reminder an item becomes (title, notes and due date), at `now`.
ReminderDraft reminderFor(const ActionItem& item, const Meeting& meeting, dates::TimePoint now,
                          const dates::Calendar& calendar);

}  // namespace velmo::CalendarBridge
