#include "app/avatar/avatar_view.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTest>

#include "app/avatar/avatar_model.h"
#include "app/avatar/avatar_stage.h"
#include "app/foundation/app_settings.h"
#include "app/foundation/assistant_status.h"
#include "platform/user_defaults.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using Phase = AssistantStatus::Phase;

// Each rig starts from defaults of its own, whatever an earlier run left.
std::string freshFile(const std::string& name) {
  const std::string path = testing::testHome() + "/avatar-" + name + ".json";
  std::filesystem::remove(path);
  return path;
}

struct Rig {
  explicit Rig(const std::string& name)
      : settings(UserDefaults(freshFile(name)), testing::testHome()),
        stage(&settings),
        model(&settings, &stage, [] { return 0.0; }),
        view(&model,
             {.clock = [this] { return dates::fromSecondsSinceReferenceDate(now); },
              .pointer = [this] { return pointer; },
              .dark = [this] { return dark; },
              .reduceMotion = [this] { return reduceMotion; }},
             &status, &settings, &stage) {}
  AppSettings settings;
  AvatarStage stage;
  AssistantStatus status;
  AvatarModel model;
  double now = 800'000'000;
  std::optional<QPointF> pointer;
  bool dark = false;
  bool reduceMotion = false;
  AvatarView view;

  QImage picture() {
    QImage image(150, 150, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    view.paintFrame(p);
    return image;
  }
};

TEST(AvatarView, TheEyesFollowThePointerSeenFromTheCentre) {
  struct Case {
    const char* what;
    QPointF pointer;
    int lookX;
    int lookY;
  };
  const Case cases[] = {
      {"above", {500, 800}, 0, -1},
      {"below", {500, 200}, 0, 1},
      {"left", {100, 500}, -1, 0},
      {"right", {900, 500}, 1, 0},
      {"on the centre", {500, 500}, 0, 0},
  };
  for (const auto& c : cases) {
    Rig rig("gaze");
    rig.model.setCenter({500, 500});
    rig.pointer = c.pointer;
    rig.view.advance();
    EXPECT_EQ(rig.view.frame().pose.lookX, c.lookX) << c.what;
    EXPECT_EQ(rig.view.frame().pose.lookY, c.lookY) << c.what;
  }
  EXPECT_EQ(AvatarView::gaze({0, 110}, {0, 0}), QPointF(0, -0.5)) << "half way at 110 points";
  EXPECT_EQ(AvatarView::gaze({0, 0.5}, {0, 0}), QPointF(0, 0));
}

TEST(AvatarView, TravellingLooksTheWayItGoes) {
  Rig rig("travel");
  rig.model.setCenter({500, 500});
  rig.pointer = QPointF(500, 900);
  rig.model.setTravelDirection(QPointF(1, 0));
  rig.view.advance();
  EXPECT_EQ(rig.view.frame().pose.lookX, 1);
  EXPECT_EQ(rig.view.frame().pose.lookY, 0);
}

TEST(AvatarView, AFrameWithTheLastInputsPaintsNothing) {
  Rig rig("still");
  rig.view.advance();
  rig.now += 2;  // past the mood change
  rig.view.advance();
  EXPECT_FALSE(rig.view.advance()) << "same moment, same inputs";
  rig.pointer = QPointF(0, 10000);
  EXPECT_TRUE(rig.view.advance()) << "the pointer moved the eyes";
  rig.dark = true;
  EXPECT_TRUE(rig.view.advance()) << "the appearance changed";
  rig.status.setPhase(Phase::thinking);
  EXPECT_TRUE(rig.view.advance()) << "the phase changed";
}

TEST(AvatarView, TheHaloDecidesGlowAndShadow) {
  struct Case {
    AvatarHalo halo;
    bool glow;
    bool shadow;
  };
  const Case cases[] = {
      {AvatarHalo::shadow, false, true},
      {AvatarHalo::none, false, false},
      {AvatarHalo::status, true, false},
      {AvatarHalo::accent, true, false},
  };
  for (const auto& c : cases) {
    Rig rig("halo");
    rig.settings.setAvatarHalo(c.halo);
    rig.view.advance();
    EXPECT_EQ(rig.view.frame().glowColor.has_value(), c.glow);
    EXPECT_EQ(rig.view.frame().groundShadow, c.shadow);
    // The glow circle reaches beyond the character: a pixel 40 points
    // left of the centre on its row is only lit by it.
    EXPECT_EQ(qAlpha(rig.picture().pixel(35, 75)) > 0, c.glow) << static_cast<int>(c.halo);
  }
}

TEST(AvatarView, TheGlowIsBrighterWhenOnAndDimWhenAsleep) {
  Rig rig("glow");
  rig.settings.setAvatarHalo(AvatarHalo::status);
  rig.view.advance();
  EXPECT_DOUBLE_EQ(rig.view.frame().glowOpacity, 0.3);
  EXPECT_EQ(*rig.view.frame().glowColor, AssistantStatus::palette(Phase::idle).base);
  rig.status.setPhase(Phase::thinking);
  rig.view.advance();
  EXPECT_DOUBLE_EQ(rig.view.frame().glowOpacity, 0.75);
  EXPECT_EQ(*rig.view.frame().glowColor, AssistantStatus::palette(Phase::thinking).base);

  Rig sleepy("glow-asleep");
  sleepy.settings.setAvatarHalo(AvatarHalo::accent);
  sleepy.settings.setSleepAfterMinutes(1);
  AvatarModel asleep(&sleepy.settings, &sleepy.stage, [] { return 1000.0; });
  AvatarView view(&asleep, {.clock = [] { return dates::fromSecondsSinceReferenceDate(1000); },
                            .pointer = [] { return std::nullopt; },
                            .dark = [] { return false; },
                            .reduceMotion = [] { return false; }},
                  &sleepy.status, &sleepy.settings, &sleepy.stage);
  EXPECT_DOUBLE_EQ(view.frame().glowOpacity, 0.12);
  EXPECT_TRUE(view.frame().snoreTime.has_value() == view.frame().pose.snoring);
}

// "Glow in accent colour" glows in the accent the rest of the app uses:
// the user's colour, else (monochrome) the theme's ink of the appearance.
TEST(AvatarView, TheAccentGlowTakesTheAppsAccent) {
  struct Case {
    bool custom;
    bool dark;
    QColor glow;
  };
  const Case cases[] = {
      {false, false, QColor(0x1c, 0x1c, 0x1d)},
      {false, true, QColor(0xed, 0xec, 0xe8)},
      {true, false, QColor(0x6e, 0x8b, 0x4e)},
      {true, true, QColor(0x6e, 0x8b, 0x4e)},
  };
  for (const Case& c : cases) {
    Rig rig("accent-glow");
    rig.settings.setAvatarHalo(AvatarHalo::accent);
    rig.settings.setAccentHex("#6E8B4E");
    rig.settings.setUseCustomAccent(c.custom);
    rig.dark = c.dark;
    rig.model.setHovering(true);  // lit, so the glow is strong beside the body
    rig.view.advance();
    ASSERT_TRUE(rig.view.frame().glowColor.has_value());
    EXPECT_EQ(rig.view.frame().glowColor->name().toStdString(), c.glow.name().toStdString()) << c.custom << c.dark;
    // Just left of the body only the glow is drawn, in its colour.
    const QColor beside = rig.picture().pixelColor(44, 75);
    ASSERT_GT(beside.alpha(), 80);
    EXPECT_NEAR(beside.red(), c.glow.red(), 4) << c.custom << c.dark;
    EXPECT_NEAR(beside.green(), c.glow.green(), 4) << c.custom << c.dark;
    EXPECT_NEAR(beside.blue(), c.glow.blue(), 4) << c.custom << c.dark;
  }
}

// Without a compositor nothing blends: each pixel is drawn solid or not at
// all, and the faint layers, which would vanish or turn solid, are left out.
TEST(AvatarView, AtFullStrengthEachPixelIsSolidOrClear) {
  struct Case {
    const char* what;
    AvatarHalo halo;
    AvatarEffect effect;
    bool dark;
    Phase phase;
    // Drawn exactly as the same avatar without halo and effect.
    bool sameAsPlain;
  };
  const Case cases[] = {
      {"resting glow", AvatarHalo::status, AvatarEffect::none, false, Phase::idle, true},
      {"ground shadow, dark", AvatarHalo::shadow, AvatarEffect::none, true, Phase::idle, true},
      {"ground shadow, light", AvatarHalo::shadow, AvatarEffect::none, false, Phase::idle, true},
      {"ripple", AvatarHalo::none, AvatarEffect::ripple, false, Phase::idle, true},
      {"snow", AvatarHalo::none, AvatarEffect::snow, true, Phase::idle, false},
      {"sparkles", AvatarHalo::none, AvatarEffect::sparkles, false, Phase::idle, false},
      {"music", AvatarHalo::none, AvatarEffect::music, true, Phase::idle, false},
      {"lit glow", AvatarHalo::accent, AvatarEffect::none, false, Phase::thinking, false},
  };
  const auto solidOrClear = [](const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (const int a = qAlpha(image.pixel(x, y)); a != 0 && a != 255) return false;
    return true;
  };
  for (const auto& c : cases) {
    Rig rig(std::string("strong-") + c.what);
    Rig plain(std::string("strong-plain-") + c.what);
    for (Rig* r : {&rig, &plain}) {
      r->dark = c.dark;
      r->status.setPhase(c.phase);
      r->settings.setAvatarHalo(AvatarHalo::none);
      r->view.setFullStrength(true);
    }
    rig.settings.setAvatarHalo(c.halo);
    rig.settings.setAvatarEffect(c.effect);
    rig.view.advance();
    plain.view.advance();
    const QImage image = rig.picture();
    EXPECT_TRUE(solidOrClear(image)) << c.what;
    EXPECT_EQ(qAlpha(image.pixel(75, 75)), 255) << c.what;
    EXPECT_EQ(image == plain.picture(), c.sameAsPlain) << c.what;
    // The same frame with blending keeps its soft pixels.
    rig.view.setFullStrength(false);
    EXPECT_FALSE(rig.view.frame().fullStrength);
    if (!c.sameAsPlain) continue;
    EXPECT_FALSE(solidOrClear(rig.picture())) << c.what << " has faint pixels when blended";
  }
}

// Snow's shadows are faint squares of ink half a cell below each flake: at
// full strength only the pale flakes remain.
TEST(AvatarView, AtFullStrengthSnowLosesItsShadows) {
  Rig rig("strong-snow");
  rig.settings.setAvatarEffect(AvatarEffect::snow);
  rig.view.setFullStrength(true);
  rig.view.advance();
  Rig plain("strong-snow-plain");
  plain.view.setFullStrength(true);
  plain.view.advance();
  const QImage snow = rig.picture(), bare = plain.picture();
  int flakes = 0;
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 150; ++x) {
      if (snow.pixel(x, y) == bare.pixel(x, y)) continue;
      // Every pixel snow adds is a flake's pale blue, never shadow ink.
      EXPECT_EQ(QColor(snow.pixel(x, y)).rgb(), QColor::fromRgbF(0.78f, 0.88f, 1.0f).rgb()) << x << "," << y;
      ++flakes;
    }
  EXPECT_GT(flakes, 0);
}

TEST(AvatarView, TheEffectClockStandsStillWithReduceMotion) {
  Rig rig("motion");
  rig.settings.setAvatarEffect(AvatarEffect::sparkles);
  rig.reduceMotion = true;
  rig.view.advance();
  const double start = rig.view.frame().effectClock;
  rig.now += 0.05;
  rig.view.advance();
  EXPECT_EQ(rig.view.frame().effectClock, start);
  rig.reduceMotion = false;
  rig.now += 0.05;
  rig.view.advance();
  EXPECT_NEAR(rig.view.frame().effectClock - start, 0.05, 1e-6);
}

TEST(AvatarView, ItsTimerFollowsTheIntervalAndStopsWhileHidden) {
  Rig rig("timer");
  rig.view.setAttribute(Qt::WA_DontShowOnScreen);
  int frames = 0;
  QObject::connect(&rig.view, &AvatarView::framePainted, [&] { ++frames; });
  rig.status.setPhase(Phase::thinking);  // a live avatar changes every frame
  rig.view.show();
  const int shown = frames;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    rig.now += 1.0 / 30;
    return frames >= shown + 3;
  }));
  EXPECT_TRUE(rig.view.isTicking());
  rig.view.hide();
  EXPECT_FALSE(rig.view.isTicking());
}

}  // namespace
}  // namespace velmo

namespace velmo {
namespace VELMO_UNITY_ID {

// One sheet, light row over dark row, blended and then at full strength
// (no compositor): calm, glow, sparkles, asleep. Saved for a look; every
// tile must hold the character at its centre.
TEST(AvatarView, TheStatesPicture) {
  QImage sheet(4 * 150, 4 * 150, QImage::Format_ARGB32_Premultiplied);
  sheet.fill(Qt::transparent);
  QPainter sheetPainter(&sheet);
  for (int row = 0; row < 4; ++row) {
    const bool dark = row % 2 == 1;
    sheetPainter.fillRect(QRect(0, row * 150, 600, 150), dark ? QColor(30, 30, 30) : QColor(236, 236, 236));
    for (int col = 0; col < 4; ++col) {
      Rig rig("sheet-" + std::to_string(row * 4 + col));
      rig.dark = dark;
      if (col == 1) {
        rig.settings.setAvatarHalo(AvatarHalo::status);
        rig.status.setPhase(Phase::thinking);
      }
      if (col == 2) rig.settings.setAvatarEffect(AvatarEffect::sparkles);
      double idle = 0;
      AvatarModel model(&rig.settings, &rig.stage, [&] { return idle; });
      if (col == 3) {
        rig.settings.setSleepAfterMinutes(1);
        idle = 1000;
      }
      AvatarView view(&model, {.clock = [] { return dates::fromSecondsSinceReferenceDate(1000); },
                               .pointer = [] { return std::nullopt; },
                               .dark = [dark] { return dark; },
                               .reduceMotion = [] { return false; }},
                      &rig.status, &rig.settings, &rig.stage);
      view.setFullStrength(row >= 2);
      QImage tile(150, 150, QImage::Format_ARGB32_Premultiplied);
      tile.fill(Qt::transparent);
      QPainter p(&tile);
      view.paintFrame(p);
      p.end();
      EXPECT_GT(qAlpha(tile.pixel(75, 75)), 0) << "row " << row << " col " << col;
      sheetPainter.drawImage(col * 150, row * 150, tile);
    }
  }
  sheetPainter.end();
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/avatar");
  QDir().mkpath(dir);
  ASSERT_TRUE(sheet.save(dir + QStringLiteral("/view-states.png")));
}

}  // namespace
}  // namespace velmo
