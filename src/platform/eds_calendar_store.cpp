// The calendar store's ids and errors, and the store itself from the
// calendar layer (src/platform/calendar), whose Evolution Data Server
// libraries are loaded only when a store is first made.

#include <algorithm>
#include <cmath>
#include <ctime>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "core/text.h"
#include "platform/calendar_layer.h"
#include "platform/calendar_store.h"
#include "platform/desktop_layer.h"
#include "platform/layer_loader.h"
#include "platform/workspace.h"

namespace velmo {

NoTaskListError::NoTaskListError()
    : CalendarStoreError(noTaskListText) {}

std::string encodeIdPart(std::string_view part) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : part) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::optional<std::string> decodeIdPart(std::string_view part) {
  std::string out;
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (part[i] != '%') {
      out.push_back(part[i]);
      continue;
    }
    if (i + 2 >= part.size()) return std::nullopt;
    const int high = text::hexDigitValue(part[i + 1]), low = text::hexDigitValue(part[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

namespace {

// A store that says why there are no calendars: the calendar layer's library
// could not be opened.
class UnavailableCalendarStore final : public CalendarStore {
 public:
  explicit UnavailableCalendarStore(std::string why) : why_(std::move(why)) {}
  int calendarCount() override { throw CalendarStoreError(why_); }
  int taskListCount() override { throw CalendarStoreError(why_); }
  std::vector<CalendarEvent> events(dates::TimePoint, dates::TimePoint) override { throw CalendarStoreError(why_); }
  std::optional<CalendarEvent> event(const std::string&) override { throw CalendarStoreError(why_); }
  CalendarEvent add(const EventDraft&) override { throw CalendarStoreError(why_); }
  CalendarEvent change(const EventChange&) override { throw CalendarStoreError(why_); }
  void remove(const std::string&) override { throw CalendarStoreError(why_); }
  void addReminders(const std::vector<ReminderDraft>&) override { throw CalendarStoreError(why_); }
  std::vector<CalendarEvent> snapshot() const override { return {}; }
  void refreshSnapshot() override {}

 private:
  std::string why_;
};

}  // namespace

// The store lives in the calendar layer, opened with the first store.
std::shared_ptr<CalendarStore> makeEdsCalendarStore(std::string timeZone) {
  try {
    return CalendarLayer::get().store(std::move(timeZone));
  } catch (const LayerLoader::Missing& missing) {
    logLine(std::string("Calendar: ") + missing.what());
    return std::make_shared<UnavailableCalendarStore>(missing.what());
  }
}

}  // namespace velmo

namespace velmo {

void openCalendarApp(std::function<void(bool ok, std::string message)> done) {
  std::thread([done = std::move(done)]() mutable {
    std::string path;
    try {
      path = DesktopLayer::get().defaultAppEntry("text/calendar");
    } catch (const LayerLoader::Missing& missing) {
      logLine(std::string("Calendar: ") + missing.what());
    }
    if (path.empty()) {
      Workspace::launchApplication("", [done = std::move(done)](bool, std::string) {
        done(false, "No calendar app is installed to manage calendars and task lists.");
      });
      return;
    }
    Workspace::launchApplication(path, std::move(done));
  }).detach();
}

}  // namespace velmo
