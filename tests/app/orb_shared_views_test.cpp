// The orb's small shared views: the flow layout's rows, the title-bar key,
// the context chip, the mini character and the content-height rule.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "app/foundation/app_settings.h"
#include "app/look/motion.h"
#include "app/look/theme.h"
#include "app/orb/views/assistant_face.h"
#include "app/orb/views/context_row.h"
#include "app/look/flow_layout.h"
#include "app/orb/views/shared_views.h"
#include "core/dates.h"
#include "platform/user_defaults.h"
#include "qt/paint_count.h"
#include "qt/test_home.h"
#include "qt/wait_until.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using Rows = std::vector<std::vector<std::size_t>>;

Rows indices(const std::vector<FlowLayout::Row>& rows) {
  Rows out;
  for (const auto& row : rows) out.push_back(row.indices);
  return out;
}

// A child of a fixed size.
class Box : public QWidget {
 public:
  Box(int w, int h) : hint_(w, h) {}
  QSize sizeHint() const override { return hint_; }

 private:
  QSize hint_;
};

TEST(OrbSharedViews, FlowLayoutFillsRowsGreedily) {
  struct Case {
    const char* name;
    std::vector<QSizeF> sizes;
    double width;
    Rows rows;
    std::vector<double> widths;
  };
  const std::vector<Case> cases = {
      {"no children", {}, 100, {}, {}},
      // 40 + 6 + 40 + 6 + 40 = 132: exactly full stays on the row.
      {"exactly full", {{40, 10}, {40, 10}, {40, 10}}, 132, {{0, 1, 2}}, {132}},
      {"one point short", {{40, 10}, {40, 10}, {40, 10}}, 131, {{0, 1}, {2}}, {86, 40}},
      // A child wider than the width counts as that wide and sits alone.
      {"a child too wide", {{300, 10}, {20, 10}}, 200, {{0}, {1}}, {200, 20}},
      {"unbounded", {{40, 10}, {40, 10}, {40, 10}}, FlowLayout::kUnbounded, {{0, 1, 2}}, {132}},
  };
  for (const Case& c : cases) {
    const auto rows = FlowLayout::fill(c.sizes, c.width, 6);
    EXPECT_EQ(indices(rows), c.rows) << c.name;
    std::vector<double> widths;
    for (const auto& row : rows) widths.push_back(row.width);
    EXPECT_EQ(widths, c.widths) << c.name;
  }
}

TEST(OrbSharedViews, BalancedRowsAreEvenAndTheReportedWidthNarrower) {
  FlowLayout balanced(6, std::nullopt, true);
  const std::vector<QSizeF> five(5, QSizeF(50, 20));
  // At 230 points the greedy rows are four and one; balanced, three and two.
  EXPECT_EQ(indices(FlowLayout::fill(five, 230, 6)), (Rows{{0, 1, 2, 3}, {4}}));
  EXPECT_EQ(indices(balanced.arrange(five, 230)), (Rows{{0, 1, 2}, {3, 4}}));
  // One row, or no width given: the greedy rows unchanged.
  EXPECT_EQ(indices(balanced.arrange(five, 1000)), (Rows{{0, 1, 2, 3, 4}}));
  EXPECT_EQ(indices(balanced.arrange(five, FlowLayout::kUnbounded)), (Rows{{0, 1, 2, 3, 4}}));

  QWidget host;
  auto* layout = new FlowLayout(6, std::nullopt, true, &host);
  for (int i = 0; i < 5; ++i) layout->addWidget(new Box(50, 20));
  const QSizeF size = layout->sizeThatFits(230);
  EXPECT_EQ(size, QSizeF(3 * 50 + 2 * 6, 2 * 20 + 6)) << "as wide as the widest balanced row";
  EXPECT_EQ(layout->sizeThatFits(std::nullopt), QSizeF(5 * 50 + 4 * 6, 20));
  EXPECT_EQ(FlowLayout(6).sizeThatFits(100), QSizeF(0, 0)) << "no children: no size";
}

TEST(OrbSharedViews, FlowLayoutCentresChildrenInTheirRowAndUsesItsLineSpacing) {
  QWidget host;
  auto* layout = new FlowLayout(6, 10.0, false, &host);
  auto* tall = new Box(40, 30);
  auto* small = new Box(40, 10);
  auto* wide = new Box(300, 12);
  for (QWidget* w : {static_cast<QWidget*>(tall), static_cast<QWidget*>(small), static_cast<QWidget*>(wide)})
    layout->addWidget(w);
  layout->setGeometry(QRect(0, 0, 200, 200));
  EXPECT_EQ(tall->geometry(), QRect(0, 0, 40, 30));
  EXPECT_EQ(small->geometry(), QRect(46, 10, 40, 10)) << "centred in the 30-point row";
  // The next row starts 10 below the first; the wide child is proposed 200.
  EXPECT_EQ(wide->geometry(), QRect(0, 40, 200, 12));
  EXPECT_EQ(layout->heightForWidth(200), 30 + 10 + 12);
}

TEST(OrbSharedViews, ContentHeightKeepsTheLargestReport) {
  EXPECT_EQ(ContentHeightKey::defaultValue, 0);
  double value = ContentHeightKey::defaultValue;
  for (double report : {120.0, 80.0}) value = ContentHeightKey::reduce(value, report);
  EXPECT_EQ(value, 120);
}

TEST(OrbSharedViews, TitleBarButtonIsFilledWhileOnOrHovered) {
  Motion::setReduced(true);
  int clicks = 0;
  TitleBarButton button("xmark", "Close (Esc)", false, [&] { ++clicks; });
  EXPECT_EQ(button.sizeHint(), QSize(26, 28)) << "a 26-point key on a 2-point ledge";
  button.resize(button.sizeHint());
  const auto fillAt = [&] { return button.grab().toImage().pixelColor(4, 13).rgb(); };
  EXPECT_EQ(fillAt(), Theme::paper.resolved(Appearance::light).rgb());
  button.setOn(true);
  EXPECT_TRUE(button.showsWell());
  EXPECT_EQ(fillAt(), Theme::well.resolved(Appearance::light).rgb());
  // On stays filled whether or not the pointer is over it.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&button, &leave);
  EXPECT_EQ(fillAt(), Theme::well.resolved(Appearance::light).rgb());
  // The ledge below the face.
  EXPECT_EQ(button.grab().toImage().pixelColor(13, 27).rgb(), Theme::edge.resolved(Appearance::light).rgb());
  button.click();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(button.toolTip(), "Close (Esc)");
  Motion::setReduced(false);
}

TEST(OrbSharedViews, ContextChipShowsAMarkerAndOnHoverACrossAndAStrike) {
  Motion::setReduced(true);
  int removed = 0;
  ContextChip chip("Selection · 4 words", std::nullopt, [&] { ++removed; });
  chip.resize(chip.sizeHint());
  EXPECT_EQ(chip.toolTip(), "Click to leave out");
  const QImage plain = chip.grab().toImage();
  // Without an icon: a 5-point square of ink in the 12-point slot.
  const QPoint slotCentre(7 + 6, chip.height() / 2);
  EXPECT_EQ(plain.pixelColor(slotCentre).rgb(), Theme::ink.resolved(Appearance::light).rgb());
  chip.setHovering(true);
  const QImage hovered = chip.grab().toImage();
  EXPECT_NE(hovered, plain) << "the cross, the dimmer title and the strike";
  chip.click();
  EXPECT_EQ(removed, 1);
  Motion::setReduced(false);
}

TEST(OrbSharedViews, ContextRowTitles) {
  CapturedContext context;
  EXPECT_EQ(ContextRow::windowChipTitle(context), std::nullopt) << "no app name: no window chip";
  context.appName = "Browser";
  EXPECT_EQ(ContextRow::windowChipTitle(context), "Browser");
  context.windowTitle = "Browser";
  EXPECT_EQ(ContextRow::windowChipTitle(context), "Browser") << "a title equal to the app name";
  context.windowTitle = "A page title that is much longer than thirty characters";
  EXPECT_EQ(ContextRow::windowChipTitle(context), "Browser · A page title that is much long…");
  EXPECT_EQ(ContextRow::selectionTitle("word"), "Selection · 1 word");
  EXPECT_EQ(ContextRow::selectionTitle("two\nwords"), "Selection · 2 words");
  EXPECT_EQ(ContextRow::selectionHelp("  line one\nline two  "), "line one line two");
}

TEST(OrbSharedViews, MiniCharacterMirrorsTheStatusAndStandsStillInASnapshot) {
  struct Case {
    AssistantStatus::Phase phase;
    Mood mood;
  };
  using P = AssistantStatus::Phase;
  const std::vector<Case> cases = {
      {P::idle, Mood::calm},        {P::listening, Mood::happy},   {P::thinking, Mood::thinking},
      {P::streaming, Mood::talking}, {P::ready, Mood::delighted},  {P::attention, Mood::surprised},
      {P::error, Mood::worried},    {P::recording, Mood::attentive}, {P::transcribing, Mood::thinking},
      {P::speaking, Mood::talking}};
  for (const Case& c : cases) EXPECT_EQ(MiniCharacter::mood(c.phase), c.mood) << AssistantStatus::name(c.phase);

  // Trimmed for its size: no emote, sweat, sparkle or brackets; at most one
  // cell of hop.
  PixelAvatar::Pose pose;
  pose.emote = PixelAvatar::Emote::check;
  pose.sweat = 2;
  pose.sparkle = 1;
  pose.brackets = 1;
  pose.stars = 3;
  pose.hop = -3;
  pose.blush = true;
  const PixelAvatar::Pose trimmed = MiniCharacter::trimmed(pose);
  EXPECT_FALSE(trimmed.emote || trimmed.sweat || trimmed.sparkle || trimmed.brackets);
  EXPECT_EQ(trimmed.hop, -1);
  EXPECT_TRUE(trimmed.blush);
  EXPECT_EQ(trimmed.stars, 3) << "the stars stay";

  AppSettings settings(UserDefaults(testing::testHome() + "/mini.json"), testing::testHome());
  AssistantStatus status;
  QWidget holder;
  auto* character = new MiniCharacter(status, settings, &holder);
  EXPECT_EQ(character->size(), QSize(32, 46));
  holder.show();
  EXPECT_TRUE(character->isAnimating()) << "live: up to 12 frames a second";
  holder.hide();
  EXPECT_FALSE(character->isAnimating());
  Snapshot::set(&holder, true);
  holder.show();
  EXPECT_FALSE(character->isAnimating());
  status.setPhase(P::error);
  const QImage first = character->grab().toImage();
  EXPECT_EQ(character->grab().toImage(), first) << "a snapshot is the same still frame each time";
  status.setPhase(P::recording);
  EXPECT_NE(character->grab().toImage(), first) << "another phase, another face";
}

// A frame that would draw the picture on screen again draws nothing: the
// character repaints when its picture, its phase or its character changes.
TEST(OrbSharedViews, MiniCharacterRepaintsOnlyWhenItsPictureChanges) {
  AppSettings settings(UserDefaults(testing::testHome() + "/mini-frames.json"), testing::testHome());
  AssistantStatus status;
  status.setPhase(AssistantStatus::Phase::ready);
  QWidget holder;
  auto* character = new MiniCharacter(status, settings, &holder);
  double time = 100;
  character->setClock([&time] { return time; });
  testing::PaintCount paints;
  character->installEventFilter(&paints);
  holder.show();
  QTimer* frames = character->findChild<QTimer*>();
  ASSERT_NE(frames, nullptr);
  int ticks = 0;
  QObject::connect(frames, &QTimer::timeout, [&] { ++ticks; });
  const auto framesPass = [&](int n) {
    const int until = ticks + n;
    return testing::waitUntil([&] { return ticks >= until; });
  };
  ASSERT_TRUE(testing::waitUntil([&] { return paints.count > 0; }));
  // The clock stands still: so does the picture, and nothing is painted
  // (the timer looks a second ahead for a change).
  ASSERT_TRUE(framesPass(1));
  const int still = paints.count;
  ASSERT_TRUE(framesPass(2));
  EXPECT_EQ(paints.count, still) << "a frame of the same picture painted";
  EXPECT_TRUE(character->isAnimating());
  // A step of the character (up in its hop) is drawn at the next frame.
  const int hop = character->poseAt(time).hop;
  for (int i = 0; i < 1200 && character->poseAt(time).hop == hop; ++i) time += 1.0 / 12;
  ASSERT_NE(character->poseAt(time).hop, hop);
  ASSERT_TRUE(testing::waitUntil([&] { return paints.count > still; }));
  // So are a new phase and a new character, whatever the pose.
  for (const auto& change : std::vector<std::function<void()>>{
           [&] { status.setPhase(AssistantStatus::Phase::error); },
           [&] { settings.setAvatarCharacter(settings.avatarCharacter() == AvatarCharacter::bot ? AvatarCharacter::cat
                                                                                               : AvatarCharacter::bot); }}) {
    ASSERT_TRUE(framesPass(2));
    const int before = paints.count;
    change();
    EXPECT_TRUE(testing::waitUntil([&] { return paints.count > before; }));
  }
}

// The character's motion comes back to a few poses: each is drawn off
// screen once, and a frame of a pose seen before costs a copy. Every mood,
// as each phase shows it for a while.
TEST(OrbSharedViews, MiniCharacterDrawsEachPoseOnce) {
  AppSettings settings(UserDefaults(testing::testHome() + "/mini-poses.json"), testing::testHome());
  AssistantStatus status;
  QWidget holder;
  auto* character = new MiniCharacter(status, settings, &holder);
  double time = 1000;
  character->setClock([&time] { return time; });
  using P = AssistantStatus::Phase;
  for (const P phase : {P::idle, P::listening, P::thinking, P::streaming, P::ready, P::attention, P::error,
                        P::recording}) {
    status.setPhase(phase);
    const auto pass = [&] {
      std::vector<PixelAvatar::Pose> poses;
      for (int frame = 0; frame < 12 * 20; ++frame) {
        time = 1000 + frame / 12.0;
        (void)character->grab();
        PixelAvatar::Pose pose = character->poseAt(time);
        if (pose.stars) pose.stars = *pose.stars % 8;
        if (std::find(poses.begin(), poses.end(), pose) == poses.end()) poses.push_back(pose);
      }
      return poses.size();
    };
    const int before = character->picturesDrawn();
    const std::size_t poses = pass();
    const int first = character->picturesDrawn() - before;
    EXPECT_LE(first, int(poses)) << AssistantStatus::name(phase) << ": a pose drawn twice";
    pass();
    EXPECT_EQ(character->picturesDrawn() - before, first) << AssistantStatus::name(phase) << ": drawn again";
  }
}

// The character beside a line edit in a window: its clock the wall clock,
// moved by `shift` seconds.
struct CharacterBesideAField {
  QWidget window;
  MiniCharacter* character;
  QLineEdit* field = new QLineEdit(QStringLiteral("A line"));
  double shift = 0;
  CharacterBesideAField(AssistantStatus& status, AppSettings& settings)
      : character(new MiniCharacter(status, settings)) {
    character->setClock([this] { return dates::secondsSinceReferenceDate(dates::now()) + shift; });
    auto* column = new QVBoxLayout(&window);
    column->addWidget(character);
    column->addWidget(field);
  }
};

// With the caret's blink turned off there is no beat to keep: the character
// steps at its own rhythm, and its wall clock set back or forward (an hour,
// a moment) neither stops its steps nor makes it wake more often.
TEST(OrbSharedViews, MiniCharacterStepsOnItsOwnWhereverTheClockGoes) {
  const int flash = QApplication::cursorFlashTime();
  QApplication::setCursorFlashTime(0);
  AppSettings settings(UserDefaults(testing::testHome() + "/mini-own.json"), testing::testHome());
  AssistantStatus status;
  status.setPhase(AssistantStatus::Phase::listening);
  CharacterBesideAField beside(status, settings);
  auto& [window, character, field, shift] = beside;
  testing::PaintCount paints;
  character->installEventFilter(&paints);
  window.show();
  window.activateWindow();
  QApplication::setActiveWindow(&window);
  field->setFocus();
  QTimer* frames = character->findChild<QTimer*>();
  ASSERT_NE(frames, nullptr);
  int wakes = 0;
  QObject::connect(frames, &QTimer::timeout, [&] { ++wakes; });
  for (const double jump : {0.0, -3600.0, 3600.0, -0.3, 0.3}) {
    SCOPED_TRACE(jump);
    shift += jump;
    const int paintsBefore = paints.count, wakesBefore = wakes;
    // Listening hops twice a second.
    ASSERT_TRUE(testing::waitUntil([&] { return paints.count >= paintsBefore + 4; }, std::chrono::seconds(30)));
    EXPECT_TRUE(character->isAnimating());
    // A wake for each change of the picture, and one a second at most
    // without one: the clock's jump sets no timer spinning.
    EXPECT_LE(wakes - wakesBefore, 2 * (paints.count - paintsBefore) + 4);
  }
  QApplication::setCursorFlashTime(flash);
}

// Beside a blinking caret the character's steps come with the caret's
// paints: the window at rest paints at the caret's beat, not at the caret's
// and the character's apart. Listening hops twice a second, on the beat;
// ready hops up for a beat and down for two thirds of one, so a third of
// its steps can fall on the beat (without the anchor on its steps, none
// did). The steps find the beat again after a new mood, also when the wall
// clock was set back an hour before it (the character's clock is the wall
// clock; the caret's beat is not). The caret and the character run twice
// as fast as a user's: the same steps and beats in half the time, with
// margins a busy machine's timers still keep.
TEST(OrbSharedViews, MiniCharacterStepsWithTheCaretsPaints) {
  constexpr int kSpeed = 2;
  using P = AssistantStatus::Phase;
  const struct Case {
    const char* name;
    P phase;
    int steps;
    std::function<bool(int shared, int alone)> holds;
    const char* expected;
    // A mood shown first, until a step of it went with the caret, and how
    // far the clock is then set before the mood above comes; its steps are
    // counted from a few beats after.
    std::optional<P> before = std::nullopt;
    double jump = 0;
  } cases[] = {
      {"listening", P::listening, 12, [](int shared, int alone) { return shared > alone; }, "most"},
      {"ready", P::ready, 18, [](int shared, int) { return shared >= 3; }, "a third"},
      {"listening after ready", P::listening, 12, [](int shared, int alone) { return shared > alone; }, "most",
       P::ready},
      {"listening after ready and the clock set back an hour", P::listening, 12,
       [](int shared, int alone) { return shared > alone; }, "most", P::ready, -3600},
  };
  const int flash = QApplication::cursorFlashTime();
  QApplication::setCursorFlashTime(1000 / kSpeed);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppSettings settings(UserDefaults(testing::testHome() + "/mini-caret.json"), testing::testHome());
    AssistantStatus status;
    status.setPhase(c.before.value_or(c.phase));
    CharacterBesideAField beside(status, settings);
    auto& [window, character, field, shift] = beside;
    character->setTimeScale(kSpeed);
    struct Paints : QObject {
      QWidget* character = nullptr;
      QWidget* field = nullptr;
      bool characterPainted = false, fieldPainted = false;
      // Whether each step went with the caret's paint, the last first.
      std::deque<bool> steps;
      int shared(std::size_t last) const {
        return int(std::count(steps.begin(), steps.begin() + std::min(last, steps.size()), true));
      }
      bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
          if (watched == character) characterPainted = true;
          if (watched == field) fieldPainted = true;
        } else if (event->type() == QEvent::UpdateRequest) {
          // The paints of the window's last update.
          if (characterPainted) steps.push_front(fieldPainted);
          characterPainted = fieldPainted = false;
        }
        return false;
      }
    } paints;
    paints.character = character;
    paints.field = field;
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    field->setFocus();
    ASSERT_TRUE(testing::waitUntil([&] { return field->hasFocus() && window.isActiveWindow(); }));
    // The first beats find the step.
    int fieldPaints = 0;
    struct Count : QObject {
      int& n;
      explicit Count(int& n) : n(n) {}
      bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++n;
        return false;
      }
    } count(fieldPaints);
    field->installEventFilter(&count);
    ASSERT_TRUE(testing::waitUntil([&] { return fieldPaints >= 4; }));
    for (QObject* o :
         {static_cast<QObject*>(&window), static_cast<QObject*>(character), static_cast<QObject*>(field)})
      o->installEventFilter(&paints);
    if (c.before) {
      ASSERT_TRUE(testing::waitUntil([&] { return paints.shared(paints.steps.size()) >= 1; },
                                     std::chrono::seconds(60)));
      shift += c.jump;
      status.setPhase(c.phase);
      // The new mood's steps are found on the beat within a few beats.
      const int beats = fieldPaints + MiniCharacter::kSettledBeats + 2;
      ASSERT_TRUE(testing::waitUntil([&] { return fieldPaints >= beats; }));
      paints.steps.clear();
    }
    // A loaded machine holds a timer back now and then, the caret's past
    // the character's: some run of steps in a row holds what the mood
    // promises. Steps apart from the caret's paints never do.
    const auto held = [&] {
      if (paints.steps.size() < std::size_t(c.steps)) return false;
      const int shared = paints.shared(c.steps);
      return c.holds(shared, c.steps - shared);
    };
    testing::waitUntil([&] { return held() || paints.steps.size() >= 5 * std::size_t(c.steps); },
                       std::chrono::seconds(60));
    const bool kept = held();
    EXPECT_TRUE(kept) << AssistantStatus::name(c.phase) << ": " << paints.shared(paints.steps.size()) << " of "
                      << paints.steps.size() << " steps painted with the caret, and no " << c.steps
                      << " in a row with " << c.expected;
  }
  QApplication::setCursorFlashTime(flash);
}

}  // namespace
}  // namespace velmo
