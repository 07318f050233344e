// The Meetings page's access requests on Evolution Data Server, in a private
// session bus of this process over the test's temporary home: first with the
// built-in calendars and task list switched off (none on this computer), then
// with a local calendar and task list added while EDS runs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QLabel>
#include <filesystem>
#include <fstream>
#include <future>

#include "app/actions/calendar_bridge.h"
#include "app/foundation/app_settings.h"
#include "app/look/fonts.h"
#include "app/look/handheld_toggle.h"
#include "app/look/key_button.h"
#include "app/settings/meeting_settings.h"
#include "dbus/private_bus.h"
#include "platform/user_defaults.h"
#include "process_setup.h"
#include "qt/settings_kit.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;

std::string sourcesFolder() { return testing::testHome() + "/config/evolution/sources/"; }

void write(const std::string& path, const std::string& contents) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << contents;
}

class EdsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The built-in calendar and task list hang under "On This Computer", the
    // birthdays calendar under the contacts: both switched off, the desktop
    // has neither calendar nor task list.
    for (const char* stub : {"local-stub", "contacts-stub"})
      write(sourcesFolder() + stub + ".source", "[Data Source]\nDisplayName=Off\nEnabled=false\nParent=\n");
    bus_ = std::make_unique<test::PrivateBus>(std::vector<std::string>{
        "org.gnome.evolution.dataserver.Sources5", "org.gnome.evolution.dataserver.Calendar8"});
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
  }
  // The bus ends with the process: ended earlier, the session-bus
  // connections GLib keeps here would end the process before it reports.
  void TearDown() override {
    CalendarBridge::use(nullptr);
    test::PrivateBus::keepToTheEnd(std::move(bus_));
  }

 private:
  std::unique_ptr<test::PrivateBus> bus_;
};

VELMO_PROCESS_SETUP(startCalendarService) { ::testing::AddGlobalTestEnvironment(new EdsEnvironment); }

// The number of calendars (task lists) EDS offers, asked off the GUI thread.
int count(bool taskLists) {
  return std::async(std::launch::async, [taskLists] {
           try {
             auto store = CalendarBridge::store();
             return taskLists ? store->taskListCount() : store->calendarCount();
           } catch (const std::exception&) {
             return -1;
           }
         }).get();
}

std::unique_ptr<MeetingSettings> makePage(AppSettings& settings) {
  MeetingSettings::Services services = MeetingSettings::Services::live();
  services.settings = &settings;
  auto page = std::make_unique<MeetingSettings>(std::move(services));
  page->resize(620, 1250);
  page->show();
  return page;
}

TEST(MeetingSettingsOnEds, TheCalendarSwitchAndTheRemindersRowFollowTheDesktop) {
  Fonts::installAppFont();
  fs::create_directories(testing::testHome() + "/meetings-eds");
  AppSettings settings(UserDefaults(testing::testHome() + "/meetings-eds/defaults.json"), testing::testHome());
  UserDefaults::standard().set("calendarAccessGranted", false);
  UserDefaults::standard().set("remindersAccessGranted", true);
  ASSERT_EQ(count(false), 0);
  ASSERT_EQ(count(true), 0);

  auto page = makePage(settings);
  const auto shown = [&](QWidget* w) { return w->isVisibleTo(page.get()); };

  // The grant alone is not access: "Allow…" finds no task list.
  ASSERT_TRUE(shown(page->remindersAllowButton()));
  page->remindersAllowButton()->click();
  ASSERT_TRUE(testing::waitFor([&] { return shown(page->remindersOpenButton()); }));
  EXPECT_FALSE(shown(page->remindersAllowedLabel()));

  // No calendar: the switch goes back off, the row says so, the brief keeps
  // its value but is disabled.
  page->calendarToggle()->click();
  ASSERT_TRUE(testing::waitFor([&] { return page->calendarDenied(); }));
  EXPECT_FALSE(settings.useCalendar());
  EXPECT_FALSE(page->calendarToggle()->isChecked());
  EXPECT_TRUE(shown(page->deniedRow()));
  EXPECT_TRUE(settings.meetingBriefs());
  EXPECT_FALSE(page->briefsToggle()->isEnabled());
  EXPECT_TRUE(CalendarBridge::calendarGranted());

  // A calendar and a task list made meanwhile: the next request keeps the
  // switch on, and a page made now starts with reminders allowed.
  write(sourcesFolder() + "work.source",
        "[Data Source]\nDisplayName=Work\nEnabled=true\nParent=\n\n[Calendar]\nBackendName=local\n");
  write(sourcesFolder() + "chores.source",
        "[Data Source]\nDisplayName=Chores\nEnabled=true\nParent=\n\n[Task List]\nBackendName=local\n");
  ASSERT_TRUE(testing::waitFor([] { return count(false) > 0 && count(true) > 0; }, 60000));
  page->calendarToggle()->click();
  ASSERT_TRUE(testing::waitFor([&] { return !page->calendarDenied(); }));
  EXPECT_TRUE(settings.useCalendar());
  EXPECT_TRUE(page->calendarToggle()->isChecked());
  EXPECT_FALSE(shown(page->deniedRow()));
  EXPECT_TRUE(page->briefsToggle()->isEnabled());

  page = makePage(settings);
  ASSERT_TRUE(testing::waitFor([&] { return shown(page->remindersAllowedLabel()); }));
  EXPECT_FALSE(shown(page->remindersAllowButton()));
}

}  // namespace
}  // namespace velmo
