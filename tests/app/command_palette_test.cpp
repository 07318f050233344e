#include "app/quick/command_palette.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>
#include <filesystem>
#include <string>
#include <vector>

#include "app/foundation/app_settings.h"
#include "app/foundation/assistant_status.h"
#include "app/quick/clipboard_store.h"
#include "app/quick/sticky_note_store.h"
#include "app/quick/timer_center.h"
#include "core/uuid.h"
#include "platform/pasteboard.h"
#include "platform/user_defaults.h"
#include "qt/test_home.h"
#include "qt/wait_until.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;
using testing::waitUntil;

std::string prepared() {
  const std::string root =
      testing::testHome() + "/palette-view-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  fs::remove_all(root);
  fs::create_directories(root);
  return root;
}

class CommandPaletteTest : public ::testing::Test {
 protected:
  CommandPaletteTest()
      : root_(prepared()),
        settings_(UserDefaults(root_ + "/defaults.json"), root_),
        clipboard_(root_ + "/Clipboard.json", board_),
        notes_(root_ + "/StickyNotes.json"),
        timers_(timerServices()),
        palette_(paletteServices(), modelServices()) {
    settings_.setClipboardHistory(true);
  }
  ~CommandPaletteTest() override { palette_.hide(); }

  TimerCenter::Services timerServices() {
    TimerCenter::Services s;
    s.clock = &clock_;
    s.status = &status_;
    s.playCue = [](SoundDesign::Sound) {};
    s.showToast = [](const QString&, const QString&, double) {};
    s.now = [] { return dates::now(); };
    s.locale = "en_US";
    return s;
  }
  CommandPalette::Services paletteServices() {
    CommandPalette::Services s;
    s.capture = [this](std::function<void(CapturedContext)> done) {
      CapturedContext context;
      context.appName = "Editor";
      done(context);
    };
    s.playOpenCue = [this] { calls_.push_back("open cue"); };
    s.settings = &settings_;
    s.timers = &timers_;
    return s;
  }
  PaletteModel::Services modelServices() {
    PaletteModel::Services s;
    s.settings = &settings_;
    s.clipboard = &clipboard_;
    s.stickyNotes = &notes_;
    s.timers = &timers_;
    s.pasteboard = &board_;
    s.playCue = [](SoundDesign::Sound) {};
    s.showToast = [this](const QString& text, const QString&, double) { calls_.push_back("toast " + text.toStdString()); };
    s.listApps = [] { return std::vector<desktop_entries::Application>{}; };
    s.launchApp = [](const std::string&, std::function<void(bool, std::string)>) {};
    s.insertText = [this](const std::string& text, const CapturedContext& context) {
      calls_.push_back("insert " + text + " into " + context.appName.value_or("?"));
    };
    s.hidePalette = [this] { palette_.hide(); };
    s.openOrb = [this](const CapturedContext&, const std::optional<std::string>& prompt) {
      calls_.push_back("orb" + (prompt ? " asking " + *prompt : std::string()));
    };
    auto hook = [this](std::string name) { return [this, name] { calls_.push_back(name); }; };
    s.showSearch = hook("search");
    s.showClipboardHistory = hook("clipboard panel");
    s.showStickyNotes = hook("notes panel");
    s.showMeetingNotes = hook("meetings window");
    s.startMeetingNotes = hook("take meeting notes");
    s.grabText = hook("grab text");
    s.translateScreen = hook("translate screen");
    s.showSettings = hook("settings");
    s.showGuide = hook("guide");
    s.saveNoteQuietly = [](std::string_view, StickyNote::Color) {};
    s.locale = "en_US";
    return s;
  }

  PaletteView& view() { return *palette_.view(); }
  void shown() {
    palette_.show();
    ASSERT_NE(palette_.view(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(palette_.panel()));
    // The offscreen platform activates a window only the first time it
    // shows; the window manager does it on a desktop.
    QApplication::setActiveWindow(palette_.panel());
    ASSERT_TRUE(QTest::qWaitForWindowActive(palette_.panel()));
  }
  void type(const std::string& text) {
    view().field()->selectAll();
    QTest::keyClick(view().field(), Qt::Key_Backspace);
    QTest::keyClicks(view().field(), QString::fromStdString(text));
  }
  void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(view().field(), key, modifiers);
  }

  std::string root_;
  Pasteboard board_;
  ManualBootClock clock_;
  AssistantStatus status_;
  std::vector<std::string> calls_;
  AppSettings settings_;
  ClipboardStore clipboard_;
  StickyNoteStore notes_;
  TimerCenter timers_;
  CommandPalette palette_;
};

TEST_F(CommandPaletteTest, ToggleShowsWithTheCueAndHidesWithout) {
  palette_.toggle();
  ASSERT_TRUE(palette_.isVisible());
  EXPECT_EQ(calls_, (std::vector<std::string>{"open cue"}));
  EXPECT_EQ(palette_.model().query(), "");
  EXPECT_EQ(palette_.model().selection(), 0);
  palette_.toggle();
  EXPECT_FALSE(palette_.isVisible());
  EXPECT_EQ(calls_.size(), 1u);
  palette_.toggle();
  EXPECT_TRUE(palette_.isVisible());
  EXPECT_EQ(calls_.size(), 2u);
}

TEST_F(CommandPaletteTest, ACalculationIsCopiedWithAToast) {
  shown();
  type("12*3");
  press(Qt::Key_Return);
  EXPECT_FALSE(palette_.isVisible());
  EXPECT_EQ(board_.string(), "36");
  EXPECT_EQ(calls_.back(), "toast Copied 36");
}

TEST_F(CommandPaletteTest, KeysStopAtBothEnds) {
  shown();
  struct Case {
    std::string query;
    int start;
    Qt::Key key;
    int expected;
  };
  // An empty field has the five commands.
  const Case cases[] = {
      {"", 4, Qt::Key_Down, 4}, {"", 0, Qt::Key_Up, 0}, {"", 1, Qt::Key_Down, 2}, {"", 3, Qt::Key_Up, 2},
  };
  for (const Case& c : cases) {
    type(c.query);
    palette_.model().setSelection(c.start);
    press(c.key);
    EXPECT_EQ(palette_.model().selection(), c.expected);
  }
  // Return out of range does nothing.
  palette_.model().setSelection(7);
  press(Qt::Key_Return);
  EXPECT_TRUE(palette_.isVisible());
}

TEST_F(CommandPaletteTest, CtrlReturnPerformsTheLastRow) {
  shown();
  press(Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(calls_.back(), "meetings window");
  shown();
  type("what is love");
  press(Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(calls_.back(), "orb asking what is love");
}

TEST_F(CommandPaletteTest, RowWidgetsAreReusedAcrossKeystrokes) {
  shown();
  type("se");
  const int made = view().madeRows();
  QWidget* first = view().itemRow(0);
  type("set");
  type("se");
  EXPECT_EQ(view().madeRows(), made);
  EXPECT_EQ(view().itemRow(0), first);
}

TEST_F(CommandPaletteTest, TheSelectedRowStaysInView) {
  // Twenty timers above the five commands push them past the card's bottom.
  for (int i = 0; i < 20; ++i) timers_.start(60 + i, "t");
  shown();
  ASSERT_EQ(view().items().size(), 5u);
  for (int i = 0; i < 4; ++i) press(Qt::Key_Down);
  QWidget* row = view().itemRow(4);
  ASSERT_NE(row, nullptr);
  const QPoint top = row->mapTo(view().list()->viewport(), QPoint(0, 0));
  EXPECT_GE(top.y(), 0);
  EXPECT_LE(top.y() + row->height(), view().list()->viewport()->height());
}

TEST_F(CommandPaletteTest, TimersShowOnlyWithAnEmptyFieldAndCountDown) {
  timers_.start(125, "tea");
  timers_.start(3600, "");
  shown();
  EXPECT_TRUE(view().showsTimerSection());
  EXPECT_EQ(view().shownTimers(), 2);
  EXPECT_EQ(view().items().size(), 5u);
  type(" ");
  EXPECT_FALSE(view().showsTimerSection());
  EXPECT_EQ(view().items().size(), 5u);
  type("");
  EXPECT_TRUE(view().showsTimerSection());
  timers_.cancel(timers_.timers().front());
  EXPECT_EQ(view().shownTimers(), 1);
}

TEST_F(CommandPaletteTest, TheRemainingTimeDropsTheFractionAndFollowsTheTimerNotTheDate) {
  // A date the test can set, as a user sets the computer's clock: the time
  // left counts what the timer waits on, and a clock set back an hour or
  // forward a day meanwhile changes nothing of it.
  dates::TimePoint date = dates::TimePoint(std::chrono::duration<double>(1797220208.399887));
  TimerCenter::Services services = timerServices();
  services.now = [&date] { return date; };
  TimerCenter timers(services);
  timers.start(120, "");
  struct Case {
    std::chrono::milliseconds passed;  // since the start, in all
    std::chrono::hours dateSetBy;
    QString shown;
  };
  const Case cases[] = {{std::chrono::milliseconds(0), std::chrono::hours(0), "2 minutes"},
                        {std::chrono::milliseconds(59'000), std::chrono::hours(-1), "1 minute, 1 second"},
                        {std::chrono::milliseconds(60'000), std::chrono::hours(0), "1 minute"},
                        {std::chrono::milliseconds(60'100), std::chrono::hours(24), "59 seconds"},
                        {std::chrono::milliseconds(119'100), std::chrono::hours(0), "0 seconds"}};
  std::chrono::milliseconds passed{0};
  for (const Case& c : cases) {
    clock_.advance(c.passed - passed);
    passed = c.passed;
    date += c.dateSetBy;
    ASSERT_EQ(timers.timers().size(), 1u);
    EXPECT_EQ(PaletteView::remainingText(timers, 0).toStdString(), c.shown.toStdString())
        << c.passed.count() << " ms after the start";
  }
}

}  // namespace
}  // namespace velmo
