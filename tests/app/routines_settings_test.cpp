#include "app/automation/routines_settings.h"
#include "app/look/time_field.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimeEdit>
#include <array>

#include "app/automation/settings_rows.h"
#include "app/foundation/app_settings.h"
#include "app/look/form_controls.h"
#include "app/look/handheld_toggle.h"
#include "app/look/key_button.h"
#include "app/look/motion.h"
#include "app/automation/routine_runner.h"
#include "core/uuid.h"
#include "orb_kit.h"
#include "replay_server.h"
#include "qt/record_page_kit.h"
#include "qt/settings_kit.h"
#include "qt/test_home.h"
#include "qt/wait_until.h"
#include <filesystem>
#include <vector>

namespace velmo {
namespace VELMO_UNITY_ID {

constexpr const char* zone = "Europe/Berlin";
// U+202F: ICU's narrow space before AM and PM.
const QString nnbsp = QString(QChar(0x202F));

dates::TimePoint at(int year, int month, int day, int hour, int minute) {
  return *dates::Calendar(zone, "en_US").date(year, month, day, hour, minute);
}

// Wednesday 4 March 2026, 10:00 in Berlin.
const dates::TimePoint wednesday = at(2026, 3, 4, 10, 0);

routines::Clock clockAt(dates::TimePoint now, std::string locale) {
  return routines::Clock{[now] { return now; }, zone, std::move(locale)};
}

Routine routine(std::vector<int> days, int hour, int minute, bool enabled,
                std::optional<dates::TimePoint> lastRun = wednesday) {
  Routine r;
  r.id = uuid::make();
  r.name = "Brief";
  r.weekdays = std::move(days);
  r.hour = hour;
  r.minute = minute;
  r.enabled = enabled;
  r.lastRun = lastRun;
  return r;
}

TEST(RoutineSummary, DaysTimesAndNextRunInTwoLocales) {
  Routine due = routine({4}, 9, 0, true, at(2026, 3, 3, 9, 0));
  due.prompt = "Brief me.";
  struct Case {
    const char* name;
    Routine routine;
    const char* locale;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"weekdays", routine({2, 3, 4, 5, 6}, 9, 0, true), "en_US", "Weekdays at 9:00" + nnbsp + "AM · next in 23 hours"},
      {"weekdays, German", routine({6, 2, 5, 3, 4}, 9, 0, true), "de_DE", "Weekdays at 09:00 · next in 23 Stunden"},
      {"every day in any order", routine({7, 1, 3, 2, 6, 5, 4}, 18, 30, true), "en_US",
       "Every day at 6:30" + nnbsp + "PM · next in 8 hours"},
      {"every day with repeats", routine({1, 2, 3, 4, 5, 6, 7, 7}, 18, 30, false), "en_US",
       "Every day at 6:30" + nnbsp + "PM · off"},
      {"weekends", routine({7, 1}, 9, 0, true), "en_US", "Weekends at 9:00" + nnbsp + "AM · next in 2 days"},
      {"Monday, Wednesday, Friday", routine({6, 4, 2}, 9, 0, false), "en_US",
       "Mon, Wed, Fri at 9:00" + nnbsp + "AM · off"},
      {"Monday, Wednesday, Friday in German", routine({2, 4, 6}, 9, 0, false), "de_DE",
       "Mo., Mi., Fr. at 09:00 · off"},
      {"Monday before Sunday", routine({1, 2}, 9, 0, false), "en_US", "Mon, Sun at 9:00" + nnbsp + "AM · off"},
      {"no day, enabled: no next run", routine({}, 9, 0, true), "en_US", " at 9:00" + nnbsp + "AM"},
      {"no day, off", routine({}, 9, 0, false), "en_US", " at 9:00" + nnbsp + "AM · off"},
      {"the next day's time a full day ahead", routine({5}, 10, 0, true), "en_US",
       "Thu at 10:00" + nnbsp + "AM · next tomorrow"},
      {"due but not run shows the passed time", due, "en_US",
       "Wed at 9:00" + nnbsp + "AM · next 1 hour ago"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(routines::summary(c.routine, clockAt(wednesday, c.locale)), c.expected) << c.name;
}

// Clocks of other zones and languages asking in turn: each line is its own
// clock's, whichever clock asked before it.
TEST(RoutineSummary, EachLineIsItsClocksWhicheverClockAskedBefore) {
  const Routine daily = routine({1, 2, 3, 4, 5, 6, 7}, 18, 30, true);
  const Routine mondayAndWednesday = routine({4, 2}, 18, 30, false);
  const dates::TimePoint retryAt = at(2026, 3, 4, 10, 30);  // 9:30 UTC
  struct Case {
    const char* zone;
    const char* locale;
    QString summary;
    QString retry;
    QString days;  // Monday and Wednesday in the language
  };
  const std::vector<Case> cases = {
      {"Europe/Berlin", "en_US", "Every day at 6:30" + nnbsp + "PM · next in 8 hours", "10:30" + nnbsp + "AM",
       "Mon, Wed"},
      {"Asia/Tokyo", "en_US", "Every day at 6:30" + nnbsp + "PM · next in 30 minutes", "6:30" + nnbsp + "PM",
       "Mon, Wed"},
      {"Asia/Tokyo", "de_DE", "Every day at 18:30 · next in 30 Minuten", "18:30", "Mo., Mi."},
      {"America/New_York", "en_US", "Every day at 6:30" + nnbsp + "PM · next in 14 hours", "4:30" + nnbsp + "AM",
       "Mon, Wed"},
      {"Europe/Berlin", "de_DE", "Every day at 18:30 · next in 8 Stunden", "10:30", "Mo., Mi."},
      {"Europe/Berlin", "fr_FR", "Every day at 18:30 · next dans 8 heures", "10:30", "lun., mer."},
      {"Europe/Berlin", "en_US", "Every day at 6:30" + nnbsp + "PM · next in 8 hours", "10:30" + nnbsp + "AM",
       "Mon, Wed"},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      const routines::Clock clock{[] { return wednesday; }, c.zone, c.locale};
      EXPECT_EQ(routines::summary(daily, clock), c.summary) << c.zone << " " << c.locale;
      // The same time of day, on days named in the language, switched off.
      const QString time = c.summary.section(QStringLiteral(" · "), 0, 0).mid(QStringLiteral("Every day at ").size());
      EXPECT_EQ(routines::summary(mondayAndWednesday, clock), c.days + " at " + time + " · off")
          << c.zone << " " << c.locale;
      EXPECT_EQ(routines::failureText("Offline.", retryAt, clock), "Offline. Trying again at " + c.retry + ".")
          << c.zone << " " << c.locale;
    }
  }
}

TEST(RoutineSummary, SunriseBeforeNoonSunsetFromNoon) {
  EXPECT_EQ(routines::symbol(routine({}, 11, 59, true)), QStringLiteral("sunrise"));
  EXPECT_EQ(routines::symbol(routine({}, 12, 0, true)), QStringLiteral("sunset"));
  EXPECT_EQ(routines::symbol(routine({}, 0, 0, true)), QStringLiteral("sunrise"));
}

class RoutinesPageTest : public ::testing::Test {
 protected:
  // Rows open and close at once here; the easing has its own test.
  void SetUp() override {
    Motion::setReduced(true);
    AppSettings::shared().setRoutines({});
  }
  void TearDown() override {
    page_.reset();
    AppSettings::shared().setRoutines({});
    Motion::setReduced(false);
  }
  RoutinesSettings& page(dates::TimePoint now = wednesday) {
    RoutinesSettings::Sources s;
    s.clock = clockAt(now, "en_US");
    s.run = [this](const Routine& r) { ran_.push_back(r); };
    page_ = std::make_unique<RoutinesSettings>(s);
    page_->resize(640, 900);
    page_->show();
    return *page_;
  }
  std::unique_ptr<RoutinesSettings> page_;
  std::vector<Routine> ran_;
};

TEST_F(RoutinesPageTest, NewRoutineIsNamedByCountStampedAndOpen) {
  AppSettings::shared().setRoutines({routine({2}, 7, 0, true), routine({3}, 8, 0, true), routine({4}, 9, 0, true)});
  RoutinesSettings& p = page();
  p.toggle(AppSettings::shared().routines()[0].id);
  p.newButton()->click();
  const auto& list = AppSettings::shared().routines();
  ASSERT_EQ(list.size(), 4u);
  const Routine& made = list.back();
  EXPECT_EQ(made.name, "Routine 4");
  EXPECT_EQ(made.hour, 9);
  EXPECT_EQ(made.minute, 0);
  EXPECT_EQ(made.weekdays, (std::vector<int>{2, 3, 4, 5, 6}));
  EXPECT_TRUE(made.enabled);
  EXPECT_EQ(made.assistantID, std::nullopt);
  // Stamped as run now: a prompt typed after 9:00 on a weekday waits for tomorrow.
  ASSERT_TRUE(made.lastRun.has_value());
  EXPECT_EQ(*made.lastRun, wednesday);
  EXPECT_FALSE(made.isDue(wednesday + std::chrono::minutes(1), dates::Calendar(zone, "en_US")));
  EXPECT_EQ(p.expanded(), made.id);
  ASSERT_EQ(p.rows().size(), 4u);
  EXPECT_FALSE(p.rows()[0].editor->isVisible());
  EXPECT_TRUE(p.rows()[3].editor->isVisible());
  EXPECT_EQ(p.rows()[3].summary->text(), "Weekdays at 9:00" + nnbsp + "AM · next in 23 hours");
  EXPECT_EQ(p.rows()[3].symbol->symbol(), QStringLiteral("sunrise"));
  // An empty prompt, or only white space, keeps "Run Now" greyed out.
  EXPECT_FALSE(p.rows()[3].runNow->isEnabled());
  p.rows()[3].prompt->setPlainText(QStringLiteral("  \n\t"));
  EXPECT_FALSE(p.rows()[3].runNow->isEnabled());
  p.rows()[3].prompt->setPlainText(QStringLiteral("What's on today?"));
  EXPECT_EQ(AppSettings::shared().routines()[3].prompt, "What's on today?");
  ASSERT_TRUE(p.rows()[3].runNow->isEnabled());
  p.rows()[3].runNow->click();
  ASSERT_EQ(ran_.size(), 1u);
  EXPECT_EQ(ran_[0].prompt, "What's on today?");
}

// A row's editor grows from nothing to its full height and shrinks back
// before it hides; under Reduce Motion both happen at once.
TEST_F(RoutinesPageTest, RowsOpenAndCloseByEasingTheirHeight) {
  AppSettings::shared().setRoutines({routine({2}, 7, 0, true), routine({3}, 8, 0, true)});
  // How much of a row's editor shows: its rectangle cut by each widget
  // between it and the row.
  const auto shown = [](const auto& r) {
    QRect rect = r.editor->rect();
    for (const QWidget* w = r.editor; w != r.row && w->parentWidget() != nullptr; w = w->parentWidget())
      rect = rect.translated(w->pos()) & w->parentWidget()->rect();
    return rect.height();
  };
  for (bool reduced : {false, true}) {
    SCOPED_TRACE(reduced ? "reduced motion" : "motion");
    RoutinesSettings& p = page();
    Motion::setReduced(reduced);
    const auto first = p.rows()[0];
    const auto second = p.rows()[1];
    ASSERT_FALSE(first.editor->isVisible());

    p.toggle(first.id);
    EXPECT_TRUE(first.editor->isVisible());
    EXPECT_EQ(first.disclosure->isMoving(), !reduced);
    if (!reduced) {
      EXPECT_LT(shown(first), first.editor->sizeHint().height());
      ASSERT_TRUE(testing::waitUntil([&] { return !first.disclosure->isMoving(); }));
    }
    ASSERT_TRUE(testing::waitUntil([&] { return first.editor->height() >= first.editor->sizeHint().height(); }));
    EXPECT_EQ(shown(first), first.editor->height());

    // Opening the second closes the first: it shrinks while the other grows.
    p.toggle(second.id);
    EXPECT_EQ(first.editor->isVisible(), !reduced);
    EXPECT_TRUE(second.editor->isVisible());
    ASSERT_TRUE(testing::waitUntil([&] { return !first.disclosure->isMoving() && !second.disclosure->isMoving(); }));
    EXPECT_FALSE(first.editor->isVisible());
    EXPECT_TRUE(second.editor->isVisible());
    EXPECT_EQ(p.expanded(), second.id);

    // Closed halfway through opening: it turns back from where it was.
    if (!reduced) {
      p.toggle(first.id);
      ASSERT_TRUE(testing::waitUntil([&] { return shown(first) > 0; }));
      p.toggle(first.id);
      EXPECT_TRUE(first.editor->isVisible());
      ASSERT_TRUE(testing::waitUntil([&] { return !first.disclosure->isMoving(); }));
      EXPECT_FALSE(first.editor->isVisible());
    }
  }
}

TEST_F(RoutinesPageTest, SwitchingOnStampsTheRunSoAPassedTimeWaits) {
  Routine r = routine({4}, 9, 0, false, at(2026, 3, 1, 9, 0));
  AppSettings::shared().setRoutines({r});
  RoutinesSettings& p = page();
  EXPECT_TRUE(p.rows()[0].summary->text().endsWith(QStringLiteral(" · off")));
  EXPECT_EQ(p.rows()[0].symbol->inkOpacity(), 0.35);
  p.rows()[0].enabled->click();
  const Routine& now = AppSettings::shared().routines()[0];
  EXPECT_TRUE(now.enabled);
  EXPECT_EQ(*now.lastRun, wednesday);
  EXPECT_FALSE(now.isDue(wednesday, dates::Calendar(zone, "en_US")));
  EXPECT_EQ(p.rows()[0].symbol->inkOpacity(), 0.85);
  // Switching off keeps the stamp.
  p.rows()[0].enabled->click();
  EXPECT_FALSE(AppSettings::shared().routines()[0].enabled);
  EXPECT_EQ(*AppSettings::shared().routines()[0].lastRun, wednesday);
}

TEST_F(RoutinesPageTest, EditorWritesDaysTimeAndDeletes) {
  AppSettings::shared().setRoutines({routine({2, 3}, 9, 0, true)});
  RoutinesSettings& p = page();
  const std::string id = AppSettings::shared().routines()[0].id;
  p.rows()[0].header->click();
  EXPECT_EQ(p.expanded(), id);
  ASSERT_EQ(p.rows()[0].days.size(), 7u);
  EXPECT_TRUE(p.rows()[0].days[0]->isChecked());   // M
  EXPECT_FALSE(p.rows()[0].days[6]->isChecked());  // S (Sunday)
  p.rows()[0].days[0]->click();                     // Monday off
  p.rows()[0].days[6]->click();                     // Sunday on
  EXPECT_EQ(AppSettings::shared().routines()[0].weekdays, (std::vector<int>{3, 1}));
  p.rows()[0].time->setTime(QTime(12, 0));
  EXPECT_EQ(AppSettings::shared().routines()[0].hour, 12);
  EXPECT_EQ(AppSettings::shared().routines()[0].minute, 0);
  EXPECT_EQ(p.rows()[0].symbol->symbol(), QStringLiteral("sunset"));
  // The header of the open row closes it.
  p.rows()[0].header->click();
  EXPECT_EQ(p.expanded(), std::nullopt);
  p.rows()[0].header->click();
  p.rows()[0].remove->click();
  EXPECT_TRUE(AppSettings::shared().routines().empty());
  EXPECT_TRUE(p.rows().empty());
}

// The time reads in hours and minutes in every locale, the C locale (whose
// short time has seconds) too, and a typed time keeps its minutes.
TEST_F(RoutinesPageTest, TheTimeShowsHoursAndMinutesOnly) {
  struct Case {
    const char* locale;
    const char* shown;  // 9:05 as the field shows it
  };
  const Case cases[] = {{"C", "09:05"}, {"en_US", "9:05"}, {"de_DE", "09:05"}, {"en_GB", "09:05"}, {"ja_JP", "9:05"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    AppSettings::shared().setRoutines({routine({2}, 9, 5, true)});
    RoutinesSettings::Sources s;
    s.clock = clockAt(wednesday, c.locale);
    RoutinesSettings p(s);
    p.resize(640, 900);
    p.show();
    p.rows()[0].header->click();
    QTimeEdit* time = p.rows()[0].time;
    EXPECT_FALSE(time->displayFormat().contains(QLatin1Char('s'))) << time->displayFormat().toStdString();
    EXPECT_TRUE(time->text().startsWith(QString::fromLatin1(c.shown))) << time->text().toStdString();
    EXPECT_FALSE(time->text().contains(QStringLiteral("05:00"))) << "seconds shown: " << time->text().toStdString();
  }
}

TEST_F(RoutinesPageTest, ChoosingAStarterAssistantStoresTheStartersFirst) {
  const std::string file = testing::testHome() + "/routines-starters.json";
  std::filesystem::remove(file);
  std::string coder;
  {
    AppSettings fresh(UserDefaults(file), testing::testHome());
    ASSERT_FALSE(fresh.defaults().persistentObject("assistants"));
    fresh.setRoutines({routine({2}, 9, 0, true)});
    RoutinesSettings::Sources s;
    s.settings = &fresh;
    s.clock = clockAt(wednesday, "en_US");
    RoutinesSettings p(s);
    p.rows()[0].header->click();
    ASSERT_EQ(p.rows()[0].assistant->titles().front(), QStringLiteral("Velmo"));
    ASSERT_EQ(p.rows()[0].assistant->titles().at(2), QStringLiteral("Coder"));
    coder = fresh.assistants()[1].id;
    emit p.rows()[0].assistant->activated(2);
    EXPECT_EQ(fresh.routines()[0].assistantID, coder);
    EXPECT_TRUE(fresh.defaults().persistentObject("assistants"));
    fresh.defaults().flush();
  }
  // The next launch: the routine's id still names Coder.
  AppSettings later(UserDefaults(file), testing::testHome());
  ASSERT_GE(later.assistants().size(), 2u);
  EXPECT_EQ(later.assistants()[1].id, coder);
  EXPECT_EQ(later.routines()[0].assistantID, coder);
}

// "Run Now" with the real runner, whose unattended session asks the replay
// server: the answer is announced and the run stamped on the page's routine.
TEST(RoutinesRunNow, RunsThroughTheRunnerAgainstTheReplayServer) {
  test::ReplayServer server;
  server.route("POST", "/v1/chat/completions", test::Reply::eventStream(test::readTestData("orb/final_answer.sse")));
  test::OrbKit kit(testing::testHome() + "/routines-run-now");
  kit.settings.setProvider(Provider::local);
  kit.settings.setLocalModel("llama3");
  kit.setup.localServerURL = server.baseURL() + "/v1";
  kit.setup.localModel = "llama3";
  Routine off = routine({1}, 23, 0, false, std::nullopt);
  off.name = "Evening";
  off.prompt = "Brief me.";
  kit.settings.setRoutines({off});

  std::vector<std::string> toasts;
  RoutineRunner::Services services;
  services.settings = &kit.settings;
  services.avatar = &kit.avatar;
  services.history = &kit.history;
  services.orb = kit.services();
  services.now = [] { return wednesday; };
  services.calendar = [] { return dates::Calendar(zone, "en_US"); };
  services.playCue = [](SoundDesign::Sound) {};
  services.showToast = [&](const QString& text, const QString&, double, std::optional<Toast::Action>) {
    toasts.push_back(text.toStdString());
  };
  services.whenKeysKnown = [](std::function<void()> then) { then(); };
  services.loadSavedChats = [dir = kit.history.directory()] { return HistoryStore(dir).loadAll(); };
  services.showConversation = [](const ConversationRecord&) {};
  RoutineRunner runner(services);

  RoutinesSettings::Sources sources;
  sources.settings = &kit.settings;
  sources.clock = clockAt(wednesday, "en_US");
  sources.run = [&runner](const Routine& r) { runner.run(r); };
  RoutinesSettings page(sources);
  page.toggle(off.id);
  ASSERT_TRUE(page.rows()[0].runNow->isEnabled());
  page.rows()[0].runNow->click();
  ASSERT_TRUE(testing::waitUntil([&] { return !toasts.empty() && runner.running().empty(); }, std::chrono::seconds(60)));
  EXPECT_EQ(toasts.back(), "Evening is ready");
  EXPECT_EQ(kit.settings.routines()[0].lastRun, wednesday);
  EXPECT_EQ(server.requestCount(), 1u);
}

// A routine whose run failed says so on its row, under its summary, until
// it runs again: with the time of the next try while one waits, in the
// signal colour once it is given up.
TEST(RoutinesFailures, ARowShowsItsRoutinesFailedRun) {
  Motion::setReduced(true);
  test::ReplayServer gone;
  const std::string url = gone.baseURL();
  gone.stop();
  test::OrbKit kit(testing::testHome() + "/routines-failures");
  kit.settings.setProvider(Provider::local);
  kit.settings.setLocalModel("llama3");
  kit.setup.localServerURL = url + "/v1";
  kit.setup.localModel = "llama3";
  Routine brief = routine({2, 3, 4, 5, 6}, 8, 30, true, at(2026, 3, 3, 8, 30));
  brief.name = "Morning brief";
  brief.prompt = "What's on my calendar today, and what needs an answer?";
  Routine review = routine({4}, 9, 0, true, at(2026, 3, 3, 9, 0));
  review.name = "Weekly review";
  review.prompt = "What did I finish this week?";
  Routine quiet = routine({6}, 17, 0, false);
  quiet.name = "Evening recap";
  quiet.prompt = "Recap my day.";
  kit.settings.setRoutines({brief, review, quiet});

  std::vector<std::string> toasts;
  RoutineRunner::Services services;
  services.settings = &kit.settings;
  services.avatar = &kit.avatar;
  services.history = &kit.history;
  services.orb = kit.services();
  services.now = [] { return wednesday; };
  services.calendar = [] { return dates::Calendar(zone, "en_US"); };
  services.playCue = [](SoundDesign::Sound) {};
  services.showToast = [&](const QString& text, const QString&, double, std::optional<Toast::Action>) {
    toasts.push_back(text.toStdString());
  };
  services.whenKeysKnown = [](std::function<void()> then) { then(); };
  services.loadSavedChats = [dir = kit.history.directory()] { return HistoryStore(dir).loadAll(); };
  services.showConversation = [](const ConversationRecord&) {};
  services.retryDelays = {std::chrono::minutes(10)};
  RoutineRunner runner(services);

  RoutinesSettings::Sources sources;
  sources.settings = &kit.settings;
  sources.clock = clockAt(wednesday, "en_US");
  sources.runner = &runner;
  RoutinesSettings page(sources);
  page.resize(620, 640);
  page.show();
  for (const auto& row : page.rows()) EXPECT_FALSE(row.failure->isVisible());

  // Both due at 10:00; the model's server is not there: tried again at 10:10,
  // and that is their next run, not their time that has passed.
  runner.check();
  ASSERT_TRUE(testing::waitUntil([&] { return runner.failures().size() == 2 && runner.running().empty(); },
                                 std::chrono::seconds(60)));
  EXPECT_TRUE(toasts.empty());
  const QString waiting = "Could not connect to the server. Trying again at 10:10" + nnbsp + "AM.";
  const std::array<QString, 2> summaries = {"Weekdays at 8:30" + nnbsp + "AM · next in 10 minutes",
                                            "Wed at 9:00" + nnbsp + "AM · next in 10 minutes"};
  for (int i : {0, 1}) {
    SCOPED_TRACE(i);
    const RoutineRow& row = page.rows()[std::size_t(i)];
    EXPECT_EQ(row.summary->text().toStdString(), summaries[std::size_t(i)].toStdString());
    EXPECT_TRUE(row.failure->isVisible());
    EXPECT_EQ(row.failure->text(), waiting);
    EXPECT_EQ(row.failure->tone(), CaptionLabel::Tone::secondary);
    EXPECT_EQ(row.header->accessibleDescription(), row.summary->text() + ". " + waiting);
  }
  EXPECT_FALSE(page.rows()[2].failure->isVisible());

  // Run by hand instead: it fails for good, and the row says so.
  page.toggle(review.id);
  page.rows()[1].runNow->click();
  ASSERT_TRUE(testing::waitUntil([&] { return !toasts.empty() && runner.running().empty(); }, std::chrono::seconds(60)));
  EXPECT_EQ(page.rows()[1].failure->text(), QStringLiteral("Last run failed: Could not connect to the server."));
  EXPECT_EQ(page.rows()[1].failure->tone(), CaptionLabel::Tone::signal);
  EXPECT_EQ(page.rows()[0].failure->text(), waiting);
  for (Appearance appearance : {Appearance::light, Appearance::dark}) {
    const QString suffix = appearance == Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light");
    testing::settledPicture(page, QSize(620, 640), appearance, QStringLiteral("routines-failed-%1.png").arg(suffix));
    EXPECT_EQ(testing::cutOff(page), QStringList());
    testing::expectRowsApart(page);
  }

  // The model's server back, the next run clears the line.
  test::ReplayServer back(test::ReplayServer::Listen::loopback, std::stoi(url.substr(url.rfind(':') + 1)));
  back.route("POST", "/v1/chat/completions", test::Reply::eventStream(test::readTestData("orb/final_answer.sse")));
  page.rows()[1].runNow->click();
  ASSERT_TRUE(testing::waitUntil([&] { return toasts.size() == 2 && runner.running().empty(); }, std::chrono::seconds(60)));
  EXPECT_EQ(toasts.back(), "Weekly review is ready");
  EXPECT_FALSE(page.rows()[1].failure->isVisible());
  EXPECT_EQ(page.rows()[1].header->accessibleDescription(), page.rows()[1].summary->text());
  Motion::setReduced(false);
}

TEST_F(RoutinesPageTest, Pictures) {
  for (Appearance appearance : {Appearance::light, Appearance::dark}) {
    const QString suffix = appearance == Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light");
    AppSettings::shared().setRoutines({});
    testing::shoot(page(), QSize(620, 400), appearance, QStringLiteral("routines-empty-%1.png").arg(suffix));
    Routine brief = routine({2, 3, 4, 5, 6}, 8, 30, true);
    brief.name = "Morning brief";
    brief.prompt = "What's on my calendar today, and what needs an answer?";
    Routine review = routine({6}, 17, 0, false);
    review.name = "Weekly review";
    AppSettings::shared().setRoutines({brief, review});
    RoutinesSettings& p = page();
    p.toggle(brief.id);
    const QImage full =
        testing::settledPicture(p, QSize(620, 820), appearance, QStringLiteral("routines-full-%1.png").arg(suffix));
    ASSERT_EQ(p.rows().size(), 2u);
    EXPECT_EQ(p.rows()[0].name->text(), QStringLiteral("Morning brief"));
    EXPECT_EQ(p.rows()[1].name->text(), QStringLiteral("Weekly review"));
    EXPECT_TRUE(p.rows()[0].editor->isVisible());
    EXPECT_FALSE(p.rows()[1].editor->isVisible());
    testing::expectRowsApart(p);
    testing::expectDestructiveDelete(p, 0, full, appearance, "Delete Routine");
  }
}

}  // namespace
}  // namespace velmo
