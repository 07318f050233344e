#include "app/avatar/pixel_transition.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <cmath>
#include <limits>

#include "app/avatar/visible_pixels.h"
#include "app/foundation/screen_coordinates.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using namespace std::chrono_literals;

struct FakeClock {
  dates::TimePoint now = dates::now();
  std::function<dates::TimePoint()> source() {
    return [this] { return now; };
  }
  void at(double seconds, dates::TimePoint start) {
    now = start + std::chrono::duration_cast<dates::TimePoint::duration>(std::chrono::duration<double>(seconds));
  }
};

// --- Steps and rectangles ---------------------------------------------------------------

TEST(PixelTransitionSteps, FollowTheElapsedTime) {
  struct Case {
    double elapsed;
    double frameTime;
    bool reverse;
    int step;
  };
  const Case cases[] = {
      // Opening: step s during [0.034 s, 0.034 (s + 1)), then 6 for good.
      {0, 0.034, false, 0},       {0.017, 0.034, false, 0},  {0.051, 0.034, false, 1},
      {0.119, 0.034, false, 3},   {0.187, 0.034, false, 5},  {0.221, 0.034, false, 6},
      {0.238, 0.034, false, 6},   {5, 0.034, false, 6},      {-0.01, 0.034, false, 0},
      // Closing: starts on 6 and reaches 0 after 0.18 s.
      {0, 0.03, true, 6},         {0.045, 0.03, true, 5},    {0.165, 0.03, true, 1},
      {0.195, 0.03, true, 0},     {2, 0.03, true, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PixelTransitionFrame::stepAt(c.elapsed, c.frameTime, c.reverse), c.step)
        << c.elapsed << " s reverse " << c.reverse;
  }
}

TEST(PixelTransitionSteps, RectanglesSnapToTheGridUntilTheLastStep) {
  const QRectF from(100, 100, 56, 56);
  const QRectF to(401, 303, 371, 451);  // deliberately off the grid
  for (int step = 0; step < 6; ++step) {
    const QRectF r = PixelTransitionFrame::rect(from, to, step);
    for (const double v : {r.x(), r.y(), r.width(), r.height()}) EXPECT_EQ(std::fmod(v, 4.0), 0.0) << step;
  }
  EXPECT_EQ(PixelTransitionFrame::rect(from, to, 6), to);
  EXPECT_EQ(PixelTransitionFrame::rect(from, to, 9), to) << "clamped to the last step";
  EXPECT_EQ(PixelTransitionFrame::rect(from, to, -3), QRectF(100, 100, 56, 56));
  // Step 2: progress 0.34; 100 + 301 × 0.34 = 202.34 → 204; 56 + 395 × 0.34 = 190.3 → 192.
  EXPECT_EQ(PixelTransitionFrame::rect(from, to, 2), QRectF(204, 168, 164, 192));
  // Halves go away from zero: 2 → 4.
  EXPECT_EQ(PixelTransitionFrame::rect(QRectF(2, 2, 2, 2), QRectF(2, 2, 2, 2), 1), QRectF(4, 4, 4, 4));
}

TEST(PixelTransitionSteps, CornerRadius) {
  const std::pair<QSizeF, double> cases[] = {
      {{200, 12}, 6}, {{300, 200}, 16}, {{20, 20}, 10}, {{0, 0}, 0}};
  for (const auto& [size, radius] : cases) EXPECT_EQ(PixelTransitionFrame::radius(size), radius) << size.width();
}

TEST(PixelTransitionSteps, OverlayCoversBothWithRoomAround) {
  EXPECT_EQ(PixelTransition::overlayFrame(QRectF(100, 100, 56, 56), QRectF(400, 300, 371, 451)),
            QRectF(60, 60, 751, 731));
}

TEST(PixelTransitionSteps, CardAndPortraitByStep) {
  for (int step = 0; step <= 6; ++step) {
    const PixelTransitionFrame withCharacter{step, {}, {}, AvatarCharacter::bot};
    EXPECT_EQ(withCharacter.showsCard(), step != 0) << step;
    EXPECT_EQ(withCharacter.showsPortrait(), step < 3) << step;
    const PixelTransitionFrame bar{step, {}, {}, std::nullopt};
    EXPECT_TRUE(bar.showsCard()) << step;
    EXPECT_FALSE(bar.showsPortrait()) << step;
  }
}

// --- Drawing ----------------------------------------------------------------------------

QImage paint(const PixelTransitionFrame& frame, Appearance appearance) {
  QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  frame.paint(p, appearance);
  return image;
}

TEST(PixelTransitionDrawing, CardWithDropAndBorderInBothAppearances) {
  const PixelTransitionFrame frame{6, QRectF(40, 40, 56, 56), QRectF(100, 60, 200, 120), std::nullopt};
  for (const Appearance a : {Appearance::light, Appearance::dark}) {
    const QImage image = paint(frame, a);
    EXPECT_EQ(image.pixel(200, 120), Theme::paper.resolved(a).rgb());
    EXPECT_EQ(image.pixel(200, 61), Theme::edge.resolved(a).rgb()) << "the 2-point border inside the edge";
    EXPECT_EQ(image.pixel(200, 182), Theme::drop.resolved(a).rgb()) << "the drop 5 points below";
    EXPECT_EQ(image.pixel(303, 120), Theme::drop.resolved(a).rgb()) << "and 5 to the right";
    EXPECT_EQ(image.pixelColor(101, 61).alpha(), 0) << "a round corner of radius 16";
    EXPECT_EQ(image.pixelColor(80, 120).alpha(), 0);
  }
}

TEST(PixelTransitionDrawing, PortraitAloneAtTheStartThenOnTheCard) {
  const QRectF square(100, 100, 56, 56);
  const PixelTransitionFrame first{0, square, QRectF(20, 20, 360, 260), AvatarCharacter::bot};
  const QImage image = paint(first, Appearance::light);
  // No card: the square's corner is clear, the character sits in its middle.
  EXPECT_EQ(image.pixelColor(101, 101).alpha(), 0);
  int drawn = 0;
  for (int y = 100; y < 156; ++y)
    for (int x = 100; x < 156; ++x) drawn += image.pixelColor(x, y).alpha() > 0;
  EXPECT_GT(drawn, 200);
  EXPECT_EQ(first.portraitFrame(), square);

  PixelTransitionFrame later = first;
  later.step = 3;
  const QImage card = paint(later, Appearance::light);
  const QRectF r = later.card();
  EXPECT_EQ(card.pixel(r.center().toPoint()), Theme::paper.light.rgb()) << "the portrait is gone by step 3";
}

TEST(PixelTransitionDrawing, ShapeIsWhatIsPainted) {
  const PixelTransitionFrame frame{6, QRectF(0, 0, 10, 10), QRectF(100, 60, 200, 120), std::nullopt};
  const QRegion shape = frame.shape(QSize(400, 300), Appearance::light);
  EXPECT_TRUE(shape.contains(QPoint(200, 120)));
  EXPECT_TRUE(shape.contains(QPoint(303, 120))) << "the drop";
  EXPECT_FALSE(shape.contains(QPoint(100, 60))) << "outside the round corner";
  EXPECT_FALSE(shape.contains(QPoint(50, 50)));
}

// The shape of a step (kept, and painted only over what the step can
// paint) is exactly the shown pixels of the frame painted over the whole
// overlay, for every step of the bar's and the avatar's morph, in both
// appearances, also when asked again.
TEST(PixelTransitionDrawing, ShapeIsTheShownPixelsOfTheWholeOverlay) {
  const QSize size(629, 290);
  const QRectF card(42, 47, 540, 203);
  const QRectF bar(card.center().x() - 0.3 * card.width(), card.y() + 4, 0.6 * card.width(), 12);
  const QRectF avatar(3, 200, 56, 56);
  for (const Appearance a : {Appearance::light, Appearance::dark}) {
    for (const bool fromAvatar : {false, true}) {
      for (int step = 0; step <= 6; ++step) {
        SCOPED_TRACE(std::to_string(step) + (fromAvatar ? " from the avatar" : " from the bar"));
        const PixelTransitionFrame frame{step, fromAvatar ? avatar : bar, card,
                                         fromAvatar ? std::optional(AvatarCharacter::fox) : std::nullopt};
        QImage whole(size, QImage::Format_ARGB32_Premultiplied);
        whole.fill(Qt::transparent);
        {
          QPainter p(&whole);
          frame.paint(p, a);
        }
        const QRegion expected = visiblePixels(whole);
        EXPECT_FALSE(expected.isEmpty());
        EXPECT_EQ(frame.shape(size, a), expected);
        EXPECT_EQ(frame.shape(size, a), expected) << "asked again";
      }
    }
  }
}

// The seven steps side by side, from the avatar and from the bar, light and
// dark, for the eye; each strip must grow from its start to the card.
TEST(PixelTransitionDrawing, PicturesOfTheSevenSteps) {
  const QRectF card(20, 20, 260, 180);
  const QRectF avatar(112, 82, 56, 56);
  const QRectF bar(card.center().x() - 0.3 * card.width(), card.y() + 4, 0.6 * card.width(), 12);
  for (const Appearance a : {Appearance::light, Appearance::dark}) {
    for (const bool fromAvatar : {true, false}) {
      QImage strip(7 * 300, 220, QImage::Format_ARGB32_Premultiplied);
      strip.fill(a == Appearance::dark ? QColor(40, 42, 46) : QColor(200, 204, 210));
      std::vector<int> cardPixels;
      for (int step = 0; step <= 6; ++step) {
        const PixelTransitionFrame frame{step, fromAvatar ? avatar : bar, card,
                                         fromAvatar ? std::optional(AvatarCharacter::bot) : std::nullopt};
        QImage cell(300, 220, QImage::Format_ARGB32_Premultiplied);
        cell.fill(Qt::transparent);
        {
          QPainter p(&cell);
          frame.paint(p, a);
        }
        int paper = 0;
        for (int y = 0; y < cell.height(); ++y)
          for (int x = 0; x < cell.width(); ++x) paper += cell.pixel(x, y) == Theme::paper.resolved(a).rgb();
        cardPixels.push_back(paper);
        QPainter p(&strip);
        p.drawImage(step * 300, 0, cell);
      }
      for (int step = 1; step <= 6; ++step) EXPECT_GE(cardPixels[step], cardPixels[step - 1]) << step;
      EXPECT_GT(cardPixels[6], 0.8 * card.width() * card.height());
      const QString name = QStringLiteral("morph-%1-%2.png")
                               .arg(fromAvatar ? "avatar" : "bar", a == Appearance::dark ? "dark" : "light");
      const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/look");
      QDir().mkpath(dir);
      EXPECT_TRUE(strip.save(dir + QLatin1Char('/') + name));
    }
  }
}

// --- Running ----------------------------------------------------------------------------

TEST(PixelTransition, AFrameTimeThatIsNoLengthCompletesAtOnce) {
  const double cases[] = {0, -0.05, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
  for (const double frameTime : cases) {
    PixelTransition transition;
    bool done = false;
    transition.run(QRectF(0, 0, 150, 150), QRectF(0, 0, 400, 300), false, std::nullopt, frameTime,
                   [&] { done = true; });
    EXPECT_TRUE(done) << frameTime;
    EXPECT_EQ(transition.overlay(), nullptr) << frameTime;
  }
}

TEST(PixelTransition, OverlayShowsTheStepOfTheClockAndLeavesAfterTheCompletion) {
  FakeClock clock;
  const dates::TimePoint start = clock.now;
  PixelTransition transition(nullptr, clock.source());
  bool done = false;
  const QRectF from(100, 100, 56, 56), to(400, 300, 371, 451);
  transition.run(from, to, false, AvatarCharacter::cat, 0.02, [&] { done = true; });

  QWidget* overlay = transition.overlay();
  ASSERT_NE(overlay, nullptr);
  EXPECT_TRUE(overlay->isVisible());
  EXPECT_TRUE(overlay->windowFlags().testFlag(Qt::WindowTransparentForInput));
  EXPECT_TRUE(overlay->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
  const QRectF root = ScreenCoordinates::rootFromPlacement(QRectF(60, 60, 751, 731),
                                                           ScreenCoordinates::primaryScreenGeometry());
  EXPECT_EQ(overlay->geometry(), root.toAlignedRect());

  // Overlay coordinates: y down from the overlay's top (placement 791).
  auto frame = transition.currentFrame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->step, 0);
  EXPECT_EQ(frame->from, QRectF(40, 635, 56, 56));
  EXPECT_EQ(frame->to, QRectF(340, 40, 371, 451));
  clock.at(0.05, start);
  EXPECT_EQ(transition.currentFrame()->step, 2);

  EXPECT_FALSE(done) << "never before the event loop runs";
  QPointer<QWidget> watched(overlay);
  ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return transition.overlay() == nullptr; }, 5000));
  ASSERT_FALSE(watched.isNull());
  EXPECT_FALSE(watched->isVisible());

  // The next morph shows in the same window, at its own place, from its
  // first step at the clock's moment.
  clock.at(10, start);
  transition.run(QRectF(50, 50, 300, 12), QRectF(50, 50, 300, 200), false, std::nullopt, 0.02, {});
  EXPECT_EQ(transition.overlay(), watched.data());
  EXPECT_TRUE(watched->isVisible());
  EXPECT_EQ(watched->geometry(),
            ScreenCoordinates::rootFromPlacement(QRectF(10, 10, 380, 280), ScreenCoordinates::primaryScreenGeometry())
                .toAlignedRect());
  EXPECT_EQ(transition.currentFrame()->step, 0);
  EXPECT_EQ(transition.currentFrame()->character, std::nullopt);
}

// What waits for a morph's first frame comes after the overlay painted it,
// once per run, and at once when no morph runs; a morph replaced or taken
// away before its first frame lets its waiters go.
TEST(PixelTransition, WaitersForTheFirstFrameComeAfterItsPaint) {
  FakeClock clock;
  PixelTransition transition(nullptr, clock.source());
  int idle = 0;
  transition.whenFirstFrameShown([&] { ++idle; });
  EXPECT_EQ(idle, 1) << "no morph: nothing to wait for";

  transition.run(QRectF(100, 100, 56, 56), QRectF(400, 300, 371, 451), false, std::nullopt, 10, {});
  QWidget* overlay = transition.overlay();
  ASSERT_NE(overlay, nullptr);
  bool painted = false, shownAfterPaint = false;
  struct PaintSeen : QObject {
    bool* painted;
    explicit PaintSeen(bool* p) : painted(p) {}
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) *painted = true;
      return false;
    }
  } seen(&painted);
  overlay->installEventFilter(&seen);
  int shown = 0;
  transition.whenFirstFrameShown([&] {
    ++shown;
    shownAfterPaint = painted;
  });
  EXPECT_EQ(shown, 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown == 1; }, 5000));
  EXPECT_TRUE(shownAfterPaint);
  // Painted already: the next waiter comes at once.
  transition.whenFirstFrameShown([&] { ++shown; });
  EXPECT_EQ(shown, 2);

  // A new run waits for its own first frame; taken away before it, its
  // waiters still come.
  overlay->removeEventFilter(&seen);
  transition.run(QRectF(100, 100, 56, 56), QRectF(400, 300, 371, 451), false, std::nullopt, 10, {});
  int replaced = 0;
  transition.whenFirstFrameShown([&] { ++replaced; });
  transition.run(QRectF(), QRectF(), false, std::nullopt, 0, {});
  EXPECT_EQ(transition.overlay(), nullptr);
  EXPECT_TRUE(QTest::qWaitFor([&] { return replaced == 1; }, 5000));
}

TEST(PixelTransition, WithoutACompositorTheOverlayIsCutToItsStep) {
  // The offscreen test platform has no compositor.
  FakeClock clock;
  PixelTransition transition(nullptr, clock.source());
  transition.run(QRectF(100, 100, 56, 56), QRectF(400, 300, 371, 451), false, std::nullopt, 10, {});
  QWidget* overlay = transition.overlay();
  ASSERT_NE(overlay, nullptr);
  const PixelTransitionFrame frame = *transition.currentFrame();
  EXPECT_EQ(overlay->mask(), frame.shape(overlay->size(), Theme::appearanceOf(overlay)));
  EXPECT_FALSE(overlay->mask().contains(QPoint(1, 1)));
}

TEST(PixelTransition, ANewMorphReplacesTheRunningOneButKeepsItsCompletion) {
  PixelTransition transition;
  int firstDone = 0, secondDone = 0;
  bool secondStillShown = false;
  transition.run(QRectF(0, 0, 56, 56), QRectF(200, 200, 300, 200), false, std::nullopt, 0.01, [&] { ++firstDone; });
  QPointer<QWidget> first(transition.overlay());
  transition.run(QRectF(0, 0, 56, 56), QRectF(200, 200, 300, 200), true, std::nullopt, 0.1, [&] {
    ++secondDone;
    secondStillShown = transition.overlay() != nullptr && transition.overlay()->isVisible();
  });
  QPointer<QWidget> second(transition.overlay());
  // One window, which shows the second morph at once (played backwards: its
  // last step first).
  EXPECT_EQ(first, second);
  EXPECT_EQ(transition.currentFrame()->step, PixelTransitionFrame::kLastStep);

  // The first morph's task ends (completion, linger) well before the second
  // completes; the second's overlay must still be there then.
  ASSERT_TRUE(QTest::qWaitFor([&] { return secondDone == 1; }, 10000));
  EXPECT_EQ(firstDone, 1);
  EXPECT_TRUE(secondStillShown);
  ASSERT_TRUE(QTest::qWaitFor([&] { return transition.overlay() == nullptr; }, 5000));
}

}  // namespace
}  // namespace velmo
