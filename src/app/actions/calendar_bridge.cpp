#include "app/actions/calendar_bridge.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "app/actions/action_dates.h"
#include "app/foundation/async_wait.h"
#include "core/text.h"
#include "platform/user_defaults.h"

namespace velmo::CalendarBridge {

namespace {

constexpr std::string_view calendarGrantKey = "calendarAccessGranted";
constexpr std::string_view remindersGrantKey = "remindersAccessGranted";

std::mutex storeMutex;
std::shared_ptr<CalendarStore>& storeSlot() {
  static std::shared_ptr<CalendarStore> slot;
  return slot;
}

// One host per video-call service, in the order they are tried.
constexpr std::array<std::string_view, 8> callHosts = {
    "zoom.us",             // Zoom
    "meet.google.com",     // Google Meet
    "teams.microsoft.com", // Microsoft Teams (work and school)
    "teams.live.com",      // Microsoft Teams (personal)
    "webex.com",           // Webex
    "whereby.com",         // Whereby
    "around.co",           // Around
    "facetime.apple.com",  // FaceTime
};

bool isLinkCharacter(unsigned char c) {
  // Everything an address may hold; spaces, controls, quotes and angle
  // brackets end it.
  return c > 0x20 && c != 0x7f && c != '"' && c != '<' && c != '>' && c != '`' && c != '{' && c != '}' &&
         c != '|' && c != '\\' && c != '^';
}

}  // namespace

std::shared_ptr<CalendarStore> store() {
  std::lock_guard lock(storeMutex);
  auto& slot = storeSlot();
  if (!slot) slot = makeEdsCalendarStore();
  return slot;
}

std::shared_ptr<CalendarStore> use(std::shared_ptr<CalendarStore> next) {
  std::lock_guard lock(storeMutex);
  auto previous = std::move(storeSlot());
  storeSlot() = std::move(next);
  return previous;
}

bool calendarGranted() { return UserDefaults::standard().boolValue(calendarGrantKey); }
bool remindersGranted() { return UserDefaults::standard().boolValue(remindersGrantKey); }

bool hasCalendarAccess() { return calendarGranted() && !calendarProblem(); }

bool hasReminderAccess() { return remindersGranted() && !taskListProblem(); }

namespace {

// How many calendars (task lists) the store has, or the sentence of why it
// can't be asked.
std::optional<std::string> problemOf(int (CalendarStore::*count)(), const char* noneText) {
  try {
    const std::shared_ptr<CalendarStore> shared = store();
    if ((shared.get()->*count)() > 0) return std::nullopt;
    return std::string(noneText);
  } catch (const CalendarStoreError& error) {
    return std::string(error.what()) + " " + calendarServiceAdvice;
  }
}

}  // namespace

std::optional<std::string> calendarProblem() { return problemOf(&CalendarStore::calendarCount, noCalendarText); }
std::optional<std::string> taskListProblem() { return problemOf(&CalendarStore::taskListCount, noTaskListText); }

void requestCalendar(std::function<void(bool)> done) {
  connectCalendar([done = std::move(done)](const std::optional<std::string>& problem) { done(!problem); });
}

void connectCalendar(std::function<void(std::optional<std::string> problem)> done) {
  UserDefaults::standard().set(calendarGrantKey, true);
  runDetached([done = std::move(done)]() mutable {
    auto problem = calendarProblem();
    postToGui([done = std::move(done), problem = std::move(problem)] { done(problem); });
  });
}

void requestReminders(std::function<void(bool)> done) {
  UserDefaults::standard().set(remindersGrantKey, true);
  runDetached([done = std::move(done)]() mutable {
    const bool ok = !taskListProblem();
    postToGui([done = std::move(done), ok] { done(ok); });
  });
}

std::optional<std::string> grantCalendarNow() {
  UserDefaults::standard().set(calendarGrantKey, true);
  return calendarProblem();
}

std::optional<std::string> grantRemindersNow() {
  UserDefaults::standard().set(remindersGrantKey, true);
  return taskListProblem();
}

void openPrivacySettings(bool) {
  openCalendarApp([](bool, std::string) {});
}

std::optional<CalendarEvent> currentEvent() {
  if (!calendarGranted()) return std::nullopt;
  return currentEvent(store()->snapshot(), dates::now());
}

std::vector<CalendarEvent> upcomingCalls(double minutes) {
  if (!calendarGranted()) return {};
  return upcomingCalls(store()->snapshot(), dates::now(), minutes);
}

std::optional<CalendarEvent> currentEvent(const std::vector<CalendarEvent>& events, dates::TimePoint now) {
  const auto soon = now + std::chrono::seconds(900);
  std::vector<std::pair<int, const CalendarEvent*>> kept;
  for (const auto& event : events) {
    if (event.allDay || !(event.end > now) || !(event.start < soon)) continue;
    int score = event.start <= now ? 4 : 0;
    if (event.attendees.size() >= 2) score += 2;
    if (meetingLink(event)) score += 1;
    kept.emplace_back(score, &event);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  if (kept.empty()) return std::nullopt;
  return *kept.front().second;
}

std::vector<CalendarEvent> upcomingCalls(const std::vector<CalendarEvent>& events, dates::TimePoint now,
                                         double minutes) {
  const auto until = now + std::chrono::duration<double>(minutes * 60.0);
  std::vector<CalendarEvent> out;
  for (const auto& event : events) {
    if (event.allDay || !(event.start > now) || event.start >= until) continue;
    if (meetingLink(event) || event.attendees.size() > 1) out.push_back(event);
  }
  return out;
}

std::vector<std::string> findLinks(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (true) {
    std::size_t found = std::string_view::npos;
    for (std::size_t i = at; i + 8 <= text.size(); ++i) {
      if (text::lowercased(text.substr(i, 8)) == "https://" &&
          (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1])))) {
        found = i;
        break;
      }
    }
    if (found == std::string_view::npos) break;
    std::size_t end = found + 8;
    while (end < text.size() && isLinkCharacter(static_cast<unsigned char>(text[end]))) ++end;
    // Punctuation that closes a sentence or a bracket is not part of it.
    while (end > found + 8 && std::string_view(".,;:!?)]'").find(text[end - 1]) != std::string_view::npos) --end;
    if (end > found + 8) out.emplace_back(text.substr(found, end - found));
    at = end;
  }
  return out;
}

bool isCallLink(std::string_view link) {
  if (link.size() < 8 || text::lowercased(link.substr(0, 8)) != "https://") return false;
  std::string_view rest = link.substr(8);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.starts_with("[")) rest = rest.substr(0, rest.find(':'));
  const std::string host = text::lowercased(rest);
  if (host.empty()) return false;
  for (const auto entry : callHosts)
    if (host == entry || (host.size() > entry.size() && host.ends_with(entry) &&
                          host[host.size() - entry.size() - 1] == '.'))
      return true;
  return false;
}

std::optional<std::string> meetingLink(const CalendarEvent& event) {
  if (event.url && isCallLink(*event.url)) return event.url;
  std::vector<std::string> parts;
  if (!event.location.empty()) parts.push_back(event.location);
  if (!event.notes.empty()) parts.push_back(event.notes);
  for (const auto& link : findLinks(text::join(parts, "\n")))
    if (isCallLink(link)) return link;
  return std::nullopt;
}

std::vector<std::string> attendeeNames(const CalendarEvent& event) {
  std::vector<std::string> out;
  for (const auto& attendee : event.attendees) {
    if (attendee.isCurrentUser) continue;
    if (!attendee.name.empty() && attendee.name.find('@') == std::string::npos) {
      out.push_back(attendee.name);
      continue;
    }
    std::string address = attendee.address;
    for (std::size_t at; (at = address.find("mailto:")) != std::string::npos;) address.erase(at, 7);
    out.push_back(address);
  }
  return out;
}

ReminderDraft reminderFor(const ActionItem& item, const Meeting& meeting, dates::TimePoint now,
                          const dates::Calendar& calendar) {
  ReminderDraft draft;
  const std::string owner = item.owner ? text::lowercased(*item.owner) : std::string();
  draft.title = !item.owner || owner == "you" || owner == "du" ? item.task : *item.owner + ": " + item.task;
  draft.notes = "From “" + meeting.title + "”, " + action_dates::dateTime(meeting.startedAt) + " · Velmo";
  if (const auto due = findDueDate(item.task, now, calendar))
    draft.due = ReminderDraft::Due{due->year, due->month, due->day, due->hour, due->minute};
  return draft;
}

int addReminders(const std::vector<ActionItem>& items, const Meeting& meeting) {
  const auto now = dates::now();
  const auto calendar = dates::Calendar::current();
  std::vector<ReminderDraft> drafts;
  for (const auto& item : items) drafts.push_back(reminderFor(item, meeting, now, calendar));
  store()->addReminders(drafts);
  return static_cast<int>(drafts.size());
}

}  // namespace velmo::CalendarBridge
