// CalendarStore: the user's calendars and task lists as the desktop keeps
// them (Evolution Data Server). One shared store per process; every call
// but snapshot() waits for the store's own thread, so only worker threads
// make them. snapshot() never waits: it reads the events around now that
// the store's thread keeps fresh (every minute and whenever a calendar
// changes), for callers on the GUI thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/dates.h"

namespace velmo {

// A calendar or task list refused a read or write; the message is a sentence
// for the user.
class CalendarStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CalendarAttendee {
  std::string name;     // the CN parameter, may be empty
  std::string address;  // the attendee's value, such as "mailto:ann@example.org"
  bool isCurrentUser = false;
  friend bool operator==(const CalendarAttendee&, const CalendarAttendee&) = default;
};

// How a whole series repeats, as its rule says.
struct CalendarRepeat {
  // `dates`: no rule, only the dates the series lists.
  enum class Unit { second, minute, hour, day, week, month, year, dates };
  Unit unit = Unit::week;
  int interval = 1;  // every `interval` units
  // The days of the week it falls on within each unit, 1 Sunday … 7
  // Saturday, as the rule names them (none: the start's).
  std::vector<int> weekdays;
  // The rule ends after so many occurrences, or with the last one that
  // starts by `until`.
  std::optional<int> count;
  std::optional<dates::TimePoint> until;
  friend bool operator==(const CalendarRepeat&, const CalendarRepeat&) = default;
};

// One occurrence of an event.
struct CalendarEvent {
  // Names this occurrence: calendar, UID and RECURRENCE-ID (empty for an
  // event that does not repeat), each percent-encoded, joined with "/".
  std::string id;
  std::string title;
  std::string location;
  std::string notes;
  std::optional<std::string> url;
  dates::TimePoint start{};
  dates::TimePoint end{};
  bool allDay = false;
  // TRANSP:TRANSPARENT: the time shows as free.
  bool free = false;
  // The event's calendar cannot be changed.
  bool readOnly = false;
  std::vector<CalendarAttendee> attendees;
  // Set when the id names a whole series rather than one occurrence.
  std::optional<CalendarRepeat> repeats;
  friend bool operator==(const CalendarEvent&, const CalendarEvent&) = default;
};

struct EventDraft {
  std::string title;
  dates::TimePoint start{};
  dates::TimePoint end{};
  // Written as DATE values: the local day of start to the local day of end,
  // at least one day.
  bool allDay = false;
  std::string location;
  std::string notes;
};

// An edit of one occurrence, or of a whole series (an id without an
// occurrence part). Only what is given is written: the rest stays as it is,
// times with their zone (or as dates, or floating) and a series with its
// exclusions and its occurrences changed on their own.
struct EventChange {
  std::string id;
  std::optional<std::string> title;
  // An empty text clears the location or the notes.
  std::optional<std::string> location;
  std::optional<std::string> notes;
  // Written in the zone the event's own times are in. A new start without an
  // end keeps the event's length as days on the calendar plus clock time;
  // an all-day event takes the days of both (the end is the midnight after
  // its last day).
  std::optional<dates::TimePoint> start;
  std::optional<dates::TimePoint> end;
};

// A reminder: a task in the default task list.
struct ReminderDraft {
  struct Due {
    int year = 0, month = 0, day = 0;
    std::optional<int> hour, minute;  // both or neither
  };
  std::string title;
  std::optional<std::string> notes;
  std::optional<Due> due;
  // An alarm at this moment.
  std::optional<dates::TimePoint> alarm;
};

// Sentences for the user: the desktop has no calendar (task list) yet, and
// what follows the store's error when the calendar service can't be reached.
inline constexpr const char* noCalendarText =
    "Velmo finds no calendar on this computer. Add one in a calendar app that keeps its calendars in Evolution "
    "Data Server, such as GNOME Calendar or Evolution, then try again.";
inline constexpr const char* noTaskListText =
    "Velmo finds no task list on this computer. Add one in a calendar app that keeps its task lists in Evolution "
    "Data Server, such as Evolution, then try again.";
inline constexpr const char* calendarServiceAdvice =
    "Velmo uses the desktop's calendar service, Evolution Data Server: install it (GNOME Calendar and Evolution "
    "bring it along), then try again.";

// What addReminders finds when there is no task list to add to.
class NoTaskListError : public CalendarStoreError {
 public:
  NoTaskListError();
};

class CalendarStore {
 public:
  virtual ~CalendarStore() = default;

  // How many calendars (task lists) are switched on. Throws when the
  // calendar service can't be reached.
  virtual int calendarCount() = 0;
  virtual int taskListCount() = 0;

  // Every occurrence that overlaps [from, to) in every calendar, calendar by
  // calendar in the order the desktop lists them.
  virtual std::vector<CalendarEvent> events(dates::TimePoint from, dates::TimePoint to) = 0;
  // The occurrence an id names; nothing when it is gone.
  virtual std::optional<CalendarEvent> event(const std::string& id) = 0;
  // A new event in the default calendar, in the user's time zone.
  virtual CalendarEvent add(const EventDraft& draft) = 0;
  // Writes what the change gives to one occurrence (the others of a
  // repeating event stay as they are) or to a whole series.
  virtual CalendarEvent change(const EventChange& change) = 0;
  // Removes one occurrence (a whole series by its own id). A cancelled
  // occurrence of a series in a zone is excluded by its time in UTC, which
  // every reader of the calendar takes the same way.
  virtual void remove(const std::string& id) = 0;
  // Adds every reminder to the default task list, or none: when one fails,
  // those this call made are removed again before the error is thrown.
  virtual void addReminders(const std::vector<ReminderDraft>& reminders) = 0;

  // The occurrences from three hours ago to an hour ahead, as last read.
  // Never waits.
  virtual std::vector<CalendarEvent> snapshot() const = 0;
  // Reads the snapshot again now (returns once it is read).
  virtual void refreshSnapshot() = 0;
};

// The store on Evolution Data Server in the session bus, connected on its own
// thread when made. `timeZone` is the zone new events are written in (empty:
// the system's).
std::shared_ptr<CalendarStore> makeEdsCalendarStore(std::string timeZone = {});

// Percent-encoding of the parts of an occurrence id: everything but ASCII
// letters, digits, "-", ".", "_" and "~".
std::string encodeIdPart(std::string_view part);
std::optional<std::string> decodeIdPart(std::string_view part);

}  // namespace velmo

namespace velmo {

// Opens the desktop's default app for calendar files (text/calendar), where
// the user manages calendars and task lists, off the calling thread. `done`
// runs on the GUI thread: false with a sentence when there is no such app.
void openCalendarApp(std::function<void(bool ok, std::string message)> done);

}  // namespace velmo
