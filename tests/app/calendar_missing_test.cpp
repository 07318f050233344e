// The calendar tools and the guide's "Connect Calendar" on a desktop whose
// calendar service has no calendar and no task list: Evolution Data Server in
// a private session bus of this process, with its built-in calendar and task
// list switched off in the test's temporary home.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "app/actions/calendar_bridge.h"
#include "app/actions/mac_actions.h"
#include "app/foundation/app_settings.h"
#include "app/guides/feature_catalog.h"
#include "app/guides/feature_detail.h"
#include "app/guides/feature_guide_controller.h"
#include "app/guides/feature_guide_view.h"
#include "app/guides/guide_text.h"
#include "app/look/fonts.h"
#include "app/look/key_button.h"
#include "app/look/motion.h"
#include "app/look/theme.h"
#include "dbus/private_bus.h"
#include "platform/user_defaults.h"
#include "process_setup.h"
#include "qt/settings_kit.h"
#include "qt/test_home.h"
#include "qt/wait_until.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;

void write(const std::string& path, const std::string& contents) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << contents;
}

class NoCalendarEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The user's own copy of a built-in source stands in its place: the
    // calendar, the birthdays and the task list, all switched off.
    const std::string sources = testing::testHome() + "/config/evolution/sources/";
    write(sources + "system-calendar.source",
          "[Data Source]\nDisplayName=Personal\nEnabled=false\nParent=local-stub\n\n[Calendar]\nBackendName=local\n");
    write(sources + "birthdays.source",
          "[Data Source]\nDisplayName=Birthdays\nEnabled=false\nParent=contacts-stub\n\n[Calendar]\n"
          "BackendName=contacts\n");
    write(sources + "system-task-list.source",
          "[Data Source]\nDisplayName=Personal\nEnabled=false\nParent=local-stub\n\n[Task List]\nBackendName=local\n");
    bus_ = std::make_unique<test::PrivateBus>(std::vector<std::string>{
        "org.gnome.evolution.dataserver.Sources5", "org.gnome.evolution.dataserver.Calendar8"});
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
  }

  // As in the calendar bridge's tests: the bus ends with the process.
  void TearDown() override {
    CalendarBridge::use(nullptr);
    test::PrivateBus::keepToTheEnd(std::move(bus_));
  }

 private:
  std::unique_ptr<test::PrivateBus> bus_;
};

VELMO_PROCESS_SETUP(hideCalendarService) { ::testing::AddGlobalTestEnvironment(new NoCalendarEnvironment); }

std::string run(const std::string& name, const JSON& args) {
  for (auto& tool : MacActions::all()) {
    if (tool->name() != name) continue;
    try {
      return tool->run(args, ToolContext{"/"}).text;
    } catch (const ToolFailure& e) {
      return "failed: " + e.message();
    }
  }
  return "no tool " + name;
}

void grant(bool on) {
  UserDefaults::standard().set("calendarAccessGranted", on);
  UserDefaults::standard().set("remindersAccessGranted", on);
}

TEST(NoCalendar, TheToolsSayWhatToDo) {
  grant(false);
  EXPECT_EQ(run("add_calendar_event", JSON::object({{"title", "Meeting"}, {"start", "2027-03-22T10:00"}})),
            std::string("failed: ") + noCalendarText);
  // The approval was the grant; the calendar is what is missing.
  EXPECT_TRUE(CalendarBridge::calendarGranted());
  EXPECT_EQ(run("list_calendar_events", JSON::object({{"from", "2027-03-22"}, {"to", "2027-03-23"}})),
            std::string("failed: ") + noCalendarText);
  EXPECT_EQ(run("add_reminder", JSON::object({{"title", "Pay rent"}})), std::string("failed: ") + noTaskListText);
  EXPECT_TRUE(CalendarBridge::remindersGranted());
}

TEST(NoCalendar, TheGuideCardSaysWhatToDo) {
  grant(false);
  AppSettings& settings = AppSettings::shared();
  settings.setUseCalendar(false);
  GuideServices services = GuideServices::live();
  std::optional<Feature> reminders;
  for (const Feature& f : FeatureCatalog::all(settings))
    if (f.id == "reminders") reminders = f;
  ASSERT_TRUE(reminders);
  const Readiness before = FeatureCatalog::status(*reminders, services);
  EXPECT_EQ(before.note, "Calendar isn't connected yet.");
  ASSERT_TRUE(before.fix);
  before.fix->run();
  EXPECT_TRUE(testing::waitUntil(
      [&] { return FeatureCatalog::status(*reminders, services).note == std::string(noCalendarText); },
      std::chrono::seconds(30)));
  const Readiness after = FeatureCatalog::status(*reminders, services);
  EXPECT_FALSE(after.ready);
  ASSERT_TRUE(after.fix);
  EXPECT_EQ(after.fix->title, "Connect Calendar");
  EXPECT_FALSE(settings.useCalendar());
  EXPECT_TRUE(CalendarBridge::calendarGranted());
}

// The guide's page as the user sees it: the button on the page connects, and
// the whole sentence stands above it, in both appearances and at the
// narrowest and the default width.
TEST(NoCalendar, TheGuidePageShowsTheWholeSentence) {
  grant(false);
  AppSettings::shared().setUseCalendar(false);
  Motion::setReduced(true);
  Fonts::installAppFont();
  FeatureGuideController controller(GuideServices::live());
  controller.show("reminders");
  ASSERT_NE(controller.window(), nullptr);
  FeatureDetail* page = controller.view()->detail();
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(page->fixButton()->text(), "Connect Calendar");
  page->fixButton()->click();
  ASSERT_TRUE(testing::waitUntil([&] { return page->statusText() == QString(noCalendarText); },
                                 std::chrono::seconds(30)));
  GuideText* note = nullptr;
  for (GuideText* text : page->findChildren<GuideText*>())
    if (text->text() == QString(noCalendarText)) note = text;
  ASSERT_NE(note, nullptr);
  for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
    for (const int width : {FeatureGuideController::kMinimumWidth, FeatureGuideController::kWidth}) {
      const QString name = QStringLiteral("guide-page-reminders-no-calendar-%1-%2.png")
                               .arg(width)
                               .arg(appearance == Appearance::dark ? "dark" : "light");
      const QImage picture = testing::shoot(*controller.window(), QSize(width, FeatureGuideController::kHeight),
                                            appearance, name);
      EXPECT_FALSE(picture.isNull());
      // Every line of the sentence has its room, and the button stands below
      // it, on the page.
      EXPECT_TRUE(note->isVisible());
      EXPECT_GE(note->height(), note->heightForWidth(note->width())) << name.toStdString();
      const QRect noteRect(note->mapTo(controller.window(), QPoint(0, 0)), note->size());
      const QRect buttonRect(page->fixButton()->mapTo(controller.window(), QPoint(0, 0)),
                             page->fixButton()->size());
      EXPECT_TRUE(page->fixButton()->isVisible());
      EXPECT_GE(buttonRect.top(), noteRect.bottom()) << name.toStdString();
      EXPECT_TRUE(controller.window()->rect().contains(noteRect)) << name.toStdString();
    }
  }
  controller.window()->close();
  Motion::setReduced(false);
}

}  // namespace
}  // namespace velmo
