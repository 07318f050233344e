// The shortcut recorder: which keys it takes, how it holds the hotkey centre
// while it records, and how it looks (pictures in look/ beside the test).
#include "app/shell/shortcut_recorder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <X11/keysym.h>

#include <map>

#include "app/look/fonts.h"
#include "app/look/motion.h"
#include "app/look/theme.h"
#include "app/shell/hot_key_center.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using Kind = Shortcut::Action::Kind;
using Combination = GlobalHotkeys::Combination;

// The stored key codes of the keys the tests press (their place on the
// keyboard); the Menu key has none.
std::optional<std::uint32_t> keyCodeOf(const QKeyEvent& event) {
  static const std::map<int, std::uint32_t> codes = {
      {Qt::Key_A, 0},      {Qt::Key_K, 40},   {Qt::Key_N, 45},      {Qt::Key_Space, 49},
      {Qt::Key_Escape, 53}, {Qt::Key_F5, 96}, {Qt::Key_Return, 36}, {Qt::Key_1, 18},
  };
  if (auto it = codes.find(event.key()); it != codes.end()) return it->second;
  return std::nullopt;
}

// Grabs in memory that remember every grab asked of them.
class CountingHotkeys : public InMemoryGlobalHotkeys {
 public:
  int grab(int number, const Combination& combination) override {
    asked.push_back(combination);
    return InMemoryGlobalHotkeys::grab(number, combination);
  }
  std::vector<Combination> asked;
};

struct Fixture {
  CountingHotkeys hotkeys;
  HotKeyCenter centre{hotkeys};
  Shortcut open = Shortcut::make(49, Shortcut::option, Shortcut::Action::open());
  Shortcut notes = Shortcut::make(45, Shortcut::control | Shortcut::option, Shortcut::Action::of(Kind::stickyNotes));
  std::vector<Shortcut> list{open, notes};
  std::vector<std::string> pressed;

  Fixture() {
    centre.onPress = [this](const Shortcut& s) { pressed.push_back(s.label()); };
    centre.registerShortcuts(list);
  }

  // A recorder for the notes shortcut, bound to the list as the settings
  // are: each change goes into the list, and the list to the centre.
  std::unique_ptr<ShortcutRecorder> recorder(QWidget* parent = nullptr) {
    auto made = std::make_unique<ShortcutRecorder>(notes, centre, keyCodeOf, parent);
    QObject::connect(made.get(), &ShortcutRecorder::shortcutChanged, [this](const Shortcut& changed) {
      for (Shortcut& s : list)
        if (s.id == changed.id) s = changed;
      centre.registerShortcuts(list);
    });
    return made;
  }
};

void press(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QTest::keyClick(target, key, modifiers);
}

TEST(ShortcutRecorder, TakesAKeyWithCtrlAltOrSuperOrAFunctionKey) {
  struct Case {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    // The new key code and modifiers; nothing: still recording with `hint`.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> recorded;
    const char* hint = nullptr;
  };
  const Case cases[] = {
      {"a plain letter", Qt::Key_A, Qt::NoModifier, std::nullopt, ShortcutRecorder::modifierHint},
      {"Shift alone does not count", Qt::Key_A, Qt::ShiftModifier, std::nullopt, ShortcutRecorder::modifierHint},
      {"Return alone", Qt::Key_Return, Qt::NoModifier, std::nullopt, ShortcutRecorder::modifierHint},
      {"F5 alone", Qt::Key_F5, Qt::NoModifier, std::pair{96u, 0u}},
      {"Shift+F5", Qt::Key_F5, Qt::ShiftModifier, std::pair{96u, std::uint32_t{Shortcut::shift}}},
      {"Ctrl+Shift+K", Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier,
       std::pair{40u, std::uint32_t{Shortcut::command | Shortcut::shift}}},
      {"Super+Alt+N", Qt::Key_N, Qt::MetaModifier | Qt::AltModifier,
       std::pair{45u, std::uint32_t{Shortcut::control | Shortcut::option}}},
      {"Alt+Escape is a combination", Qt::Key_Escape, Qt::AltModifier,
       std::pair{53u, std::uint32_t{Shortcut::option}}},
      {"Alt+Space", Qt::Key_Space, Qt::AltModifier, std::pair{49u, std::uint32_t{Shortcut::option}}},
      {"a key the app cannot use", Qt::Key_Menu, Qt::ControlModifier, std::nullopt, ShortcutRecorder::unusableKeyHint},
      {"a modifier key alone", Qt::Key_Control, Qt::ControlModifier, std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    auto recorder = f.recorder();
    QSignalSpy changed(recorder.get(), &ShortcutRecorder::shortcutChanged);
    recorder->start();
    press(recorder.get(), c.key, c.modifiers);
    if (c.recorded) {
      EXPECT_FALSE(recorder->isRecording());
      ASSERT_EQ(changed.size(), 1);
      const Shortcut made = recorder->shortcut();
      EXPECT_EQ(made.keyCode, c.recorded->first);
      EXPECT_EQ(made.modifiers, c.recorded->second);
      EXPECT_EQ(made.id, f.notes.id) << "the same entry";
      EXPECT_EQ(made.action, f.notes.action);
      EXPECT_EQ(f.list[1], made);
    } else {
      EXPECT_TRUE(recorder->isRecording());
      EXPECT_EQ(changed.size(), 0);
      EXPECT_EQ(recorder->shortcut(), f.notes);
      if (c.hint)
        EXPECT_EQ(recorder->hint(), QString::fromUtf8(c.hint));
      else
        EXPECT_FALSE(recorder->hint());
    }
  }
}

TEST(ShortcutRecorder, EscapeCancelsAndKeepsTheOldCombination) {
  Fixture f;
  auto recorder = f.recorder();
  QSignalSpy changed(recorder.get(), &ShortcutRecorder::shortcutChanged);
  recorder->start();
  press(recorder.get(), Qt::Key_A);  // a hint first
  press(recorder.get(), Qt::Key_Escape);
  EXPECT_FALSE(recorder->isRecording());
  EXPECT_EQ(changed.size(), 0);
  EXPECT_EQ(recorder->shortcut(), f.notes);
  EXPECT_FALSE(f.centre.isSuspended);
  EXPECT_EQ(f.hotkeys.grabs().size(), 2u) << "the old hotkeys work again";
}

TEST(ShortcutRecorder, HotkeysRestWhileRecording) {
  Fixture f;
  auto recorder = f.recorder();
  ASSERT_EQ(f.hotkeys.grabs().size(), 2u);
  recorder->start();
  EXPECT_TRUE(f.centre.isSuspended);
  EXPECT_TRUE(f.hotkeys.grabs().empty()) << "every hotkey let go";
  EXPECT_FALSE(f.hotkeys.press(*HotKeyCenter::combination(f.open))) << "a registered shortcut does not fire";
  QCoreApplication::processEvents();
  EXPECT_TRUE(f.pressed.empty());

  // The new combination reaches the centre while it rests, and only the
  // finished one is ever grabbed.
  f.hotkeys.asked.clear();
  press(recorder.get(), Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_FALSE(f.centre.isSuspended);
  const Combination made{XK_k, GlobalHotkeys::ctrl | GlobalHotkeys::shift};
  EXPECT_EQ(f.hotkeys.asked, (std::vector<Combination>{*HotKeyCenter::combination(f.open), made}));
  EXPECT_EQ(f.hotkeys.grabs().at(2), made);
  EXPECT_TRUE(f.hotkeys.press(*HotKeyCenter::combination(f.open)));
  QCoreApplication::processEvents();
  EXPECT_EQ(f.pressed, std::vector<std::string>{"Alt+Space"});
}

TEST(ShortcutRecorder, ACombinationHeldElsewhereShowsAsFailedAfterwards) {
  Fixture f;
  auto recorder = f.recorder();
  f.hotkeys.heldElsewhere.insert(Combination{XK_k, GlobalHotkeys::ctrl | GlobalHotkeys::alt});
  recorder->start();
  ::testing::internal::CaptureStderr();
  press(recorder.get(), Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(recorder->isRecording()) << "the recorder itself does not look for clashes";
  EXPECT_EQ(f.centre.failed(), std::set<std::string>{f.notes.id});
  EXPECT_NE(log.find("Velmo: couldn't register Ctrl+Alt+K (10); another app may use it.\n"), std::string::npos)
      << log;
  // Another shortcut's combination is refused the same way.
  recorder->start();
  press(recorder.get(), Qt::Key_Space, Qt::AltModifier);
  EXPECT_EQ(f.centre.failed(), std::set<std::string>{f.notes.id});
}

TEST(ShortcutRecorder, StopsOnASecondClickWhenHiddenAndForAnotherRecorder) {
  Fixture f;
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto first = f.recorder();
  auto second = f.recorder();
  layout->addWidget(first.get());
  layout->addWidget(second.get());
  window.show();

  // A second click cancels.
  QTest::mouseClick(first.get(), Qt::LeftButton);
  EXPECT_TRUE(first->isRecording());
  EXPECT_TRUE(f.hotkeys.grabs().empty());
  QTest::mouseClick(first.get(), Qt::LeftButton);
  EXPECT_FALSE(first->isRecording());
  EXPECT_EQ(f.hotkeys.grabs().size(), 2u);

  // One recorder at a time; an idle one that goes away leaves the other be.
  first->start();
  second->start();
  EXPECT_FALSE(first->isRecording());
  EXPECT_TRUE(second->isRecording());
  EXPECT_TRUE(f.centre.isSuspended);
  first->hide();
  first->stop();
  EXPECT_TRUE(f.centre.isSuspended) << "the hotkeys stay away while the other records";
  EXPECT_TRUE(f.hotkeys.grabs().empty());

  // Closing the window ends recording and brings the hotkeys back.
  window.close();
  EXPECT_FALSE(second->isRecording());
  EXPECT_FALSE(f.centre.isSuspended);
  EXPECT_EQ(f.hotkeys.grabs().size(), 2u);

  // So does destroying a recorder that records.
  second->start();
  second.reset();
  EXPECT_FALSE(f.centre.isSuspended);
  EXPECT_EQ(f.hotkeys.grabs().size(), 2u);
}

TEST(ShortcutRecorder, KeysGoToTheRecorderAlone) {
  Fixture f;
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto recorder = f.recorder();
  auto* other = new QLineEdit;
  layout->addWidget(other);
  layout->addWidget(recorder.get());
  int closes = 0;
  auto* close = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_K), &window);
  QObject::connect(close, &QShortcut::activated, [&] { ++closes; });
  window.show();
  other->setFocus();
  recorder->start();
  // Whichever widget has the focus.
  press(other, Qt::Key_A);
  EXPECT_TRUE(other->text().isEmpty()) << "the key was taken";
  EXPECT_EQ(recorder->hint(), QString::fromUtf8(ShortcutRecorder::modifierHint));
  press(other, Qt::Key_K, Qt::ControlModifier);
  EXPECT_EQ(closes, 0) << "no window shortcut fired";
  EXPECT_EQ(recorder->shortcut().keyCode, 40u);
  // Afterwards the keys are the window's again.
  press(other, Qt::Key_A);
  EXPECT_EQ(other->text(), QStringLiteral("a"));
}

TEST(ShortcutRecorder, TextsAndTips) {
  Fixture f;
  auto recorder = f.recorder();
  EXPECT_EQ(recorder->accessibleName(), QStringLiteral("Super+Alt+N"));
  EXPECT_EQ(recorder->toolTip(), QString::fromUtf8(ShortcutRecorder::idleTip));
  recorder->start();
  EXPECT_EQ(recorder->accessibleName(), QStringLiteral("Press keys…"));
  EXPECT_EQ(recorder->toolTip(), QStringLiteral("Press the new shortcut, or Esc to cancel"));
  press(recorder.get(), Qt::Key_A);
  EXPECT_EQ(recorder->accessibleName(), QStringLiteral("Add Ctrl, Alt or Super"));
  recorder->stop();
  EXPECT_EQ(recorder->toolTip(), QStringLiteral("Click to record a new shortcut"));
  recorder->setShortcut(Shortcut::defaultOpen());
  EXPECT_EQ(recorder->accessibleName(), QStringLiteral("Alt+Space"));
  EXPECT_GE(recorder->sizeHint().width(), ShortcutRecorder::minimumContentWidth + 20);
}

QString outputPath(const QString& name) {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/look");
  QDir().mkpath(dir);
  return dir + QLatin1Char('/') + name;
}

TEST(ShortcutRecorder, RendersLightAndDark) {
  Motion::setReduced(true);
  Fonts::installAppFont();
  for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
    Fixture f;
    QWidget column;
    Theme::setAppearance(&column, appearance);
    column.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&column);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);
    auto idle = f.recorder();
    auto longer = f.recorder();
    longer->setShortcut(Shortcut::make(18, Shortcut::command | Shortcut::option | Shortcut::shift | Shortcut::control,
                                       Shortcut::Action::of(Kind::grabText)));
    auto recording = f.recorder();
    auto hinted = f.recorder();
    for (ShortcutRecorder* r : {idle.get(), longer.get(), recording.get(), hinted.get()}) layout->addWidget(r);
    column.resize(260, 180);
    column.show();
    recording->setPulseStill(true);
    recording->start();
    const QString dark = appearance == Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light");
    ASSERT_TRUE(column.grab().toImage().save(outputPath("shortcut-recorder-" + dark + ".png")));
    // One records at a time: the hint in a picture of its own.
    hinted->setPulseStill(true);
    hinted->start();
    press(hinted.get(), Qt::Key_A);
    // The recorder grows with its hint once the layout has run.
    QCoreApplication::sendPostedEvents();
    layout->activate();
    EXPECT_GE(hinted->width(), hinted->sizeHint().width());
    const QImage image = column.grab().toImage();
    ASSERT_TRUE(image.save(outputPath("shortcut-recorder-hint-" + dark + ".png")));
    // The idle key: ink at 6 % over the paper inside, ink at 15 % on the edge.
    const QPoint inside = idle->mapTo(&column, QPoint(4, idle->height() / 2));
    const QColor paper = Theme::paper.resolved(appearance);
    const QColor ink = Theme::ink.resolved(appearance);
    const QColor fill = image.pixelColor(inside);
    auto blend = [&](qreal a, int channel) {
      const int p = channel == 0 ? paper.red() : channel == 1 ? paper.green() : paper.blue();
      const int i = channel == 0 ? ink.red() : channel == 1 ? ink.green() : ink.blue();
      return static_cast<int>(std::lround(p + (i - p) * a));
    };
    EXPECT_NEAR(fill.red(), blend(0.06, 0), 2);
    EXPECT_NEAR(fill.green(), blend(0.06, 1), 2);
    EXPECT_NEAR(fill.blue(), blend(0.06, 2), 2);
    // The recording one is tinted red.
    const QColor red = image.pixelColor(hinted->mapTo(&column, QPoint(4, hinted->height() / 2)));
    EXPECT_GT(red.red(), red.blue());
    EXPECT_EQ(idle->height(), hinted->height());
    hinted->stop();
  }
}

}  // namespace
}  // namespace velmo
