#include "app/avatar/character_portrait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include "app/look/theme.h"
#include "app/orb/views/assistant_face.h"
#include "qt/wait_until.h"

namespace velmo {
namespace VELMO_UNITY_ID {

QString outputPath(const QString& name) {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/avatar");
  QDir().mkpath(dir);
  return dir + QLatin1Char('/') + name;
}

QImage canvas(AvatarCharacter character, Mood mood, qreal size, AvatarEffect effect, double time, bool dark) {
  const int side = int(std::ceil(CharacterPortrait::kCanvasScale * size));
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  CharacterPortrait::paintCanvas(p, character, mood, size, effect, time, dark);
  return image;
}

TEST(CharacterPortrait, CanvasAroundTheSquare) {
  // 56: a canvas of 123.2 with cell 3.5, the lattice at (34, 34) in it, and
  // so exactly on the portrait's own square.
  const QRectF c = CharacterPortrait::canvasRect(QRectF(0, 0, 56, 56));
  EXPECT_EQ(c.topLeft(), QPointF(-34, -34));
  EXPECT_DOUBLE_EQ(c.width(), 123.2);
  EXPECT_EQ(PixelAvatar::origin(c.size(), 56.0 / 16), QPointF(34, 34));
  // The robot's outline starts on the portrait's top-left cell row: the
  // head's top row "...oooooooooo..." in cells of 3.5.
  const QImage image = canvas(AvatarCharacter::bot, Mood::calm, 56, AvatarEffect::none, 2, false);
  EXPECT_EQ(image.pixel(34 + 4 * 3 + 1, 34 + 1), PixelAvatar::ink().rgba());
  EXPECT_EQ(qAlpha(image.pixel(34 + 1, 34 + 1)), 0);
}

TEST(CharacterPortrait, EffectsAndAppearance) {
  const QImage plain = canvas(AvatarCharacter::panda, Mood::happy, 56, AvatarEffect::none, 2, false);
  // A portrait's frame does not depend on the time of day: the same values
  // give the same picture.
  EXPECT_EQ(plain, canvas(AvatarCharacter::panda, Mood::happy, 56, AvatarEffect::none, 2, false));
  // Sparkles paint in front of the character too, snow only behind it: at
  // the character's cells a sparkle may cover the art, snow never does.
  const QImage lattice = canvas(AvatarCharacter::panda, Mood::happy, 56, AvatarEffect::none, 2, false);
  int sparkleOver = 0;
  int snowOver = 0;
  for (double t = 0; t < 20; t += 0.5) {
    const QImage sparkles = canvas(AvatarCharacter::panda, Mood::happy, 56, AvatarEffect::sparkles, t, false);
    const QImage snow = canvas(AvatarCharacter::panda, Mood::happy, 56, AvatarEffect::snow, t, false);
    for (int y = 0; y < lattice.height(); ++y) {
      for (int x = 0; x < lattice.width(); ++x) {
        if (qAlpha(lattice.pixel(x, y)) != 255) continue;
        sparkleOver += sparkles.pixel(x, y) != lattice.pixel(x, y);
        snowOver += snow.pixel(x, y) != lattice.pixel(x, y);
      }
    }
  }
  EXPECT_GT(sparkleOver, 0);
  EXPECT_EQ(snowOver, 0);
  // Dark: the robot's dark palette and white ink for the ripple.
  const QImage dark = canvas(AvatarCharacter::bot, Mood::calm, 56, AvatarEffect::ripple, 0, true);
  EXPECT_EQ(dark.pixel(34 + 8 * 3 + 1, 34 + 6 * 3 + 1), PixelAvatar::look(AvatarCharacter::bot, true).colors.at('b').rgba());
  // Ring 0 at time 0: half-size 9 cells, its top bar at 61.6 - 31.5.
  const QRgb ring = dark.pixel(61, 31);
  EXPECT_EQ(qRed(ring), qAlpha(ring)) << "white, premultiplied";
  EXPECT_GT(qAlpha(ring), 0);
}

TEST(CharacterPortrait, DrawingSpillsPastItsSquare) {
  QWidget window;
  window.resize(200, 160);
  auto* row = new QHBoxLayout(&window);
  row->setContentsMargins(60, 70, 60, 40);
  auto* portrait = new CharacterPortrait(AvatarCharacter::bunny, Mood::happy, 26);
  row->addWidget(portrait, 0, Qt::AlignLeft | Qt::AlignTop);
  window.show();
  ASSERT_TRUE(testing::waitUntil([&] { return portrait->overlay() && portrait->overlay()->isVisible(); }));
  EXPECT_EQ(portrait->size(), QSize(26, 26));
  const QRect expected =
      CharacterPortrait::canvasRect(QRectF(QPointF(portrait->mapTo(&window, QPoint(0, 0))), QSizeF(26, 26))).toRect();
  EXPECT_EQ(portrait->overlay()->geometry(), expected);
  // The bunny's ears stand above the square.
  const QImage image = window.grab().toImage();
  const QPoint top = portrait->mapTo(&window, QPoint(0, 0));
  bool ears = false;
  for (int x = top.x(); x < top.x() + 26; ++x) ears |= image.pixel(x, top.y() - 4) != image.pixel(2, 2);
  EXPECT_TRUE(ears);
  // The overlay follows when the layout moves the portrait.
  row->setContentsMargins(20, 30, 20, 20);
  ASSERT_TRUE(testing::waitUntil([&] { return portrait->overlay()->geometry().topLeft() != expected.topLeft(); }));
  EXPECT_EQ(portrait->overlay()->geometry().topLeft(),
            CharacterPortrait::canvasRect(QRectF(QPointF(portrait->mapTo(&window, QPoint(0, 0))), QSizeF(26, 26)))
                .toRect()
                .topLeft());
  // Hidden, it drops its drawing; shown again, it draws where it is.
  portrait->hide();
  EXPECT_EQ(portrait->overlay(), nullptr);
  portrait->show();
  ASSERT_TRUE(testing::waitUntil([&] { return portrait->overlay() && portrait->overlay()->isVisible(); }));
  EXPECT_EQ(portrait->overlay()->geometry().topLeft(),
            CharacterPortrait::canvasRect(QRectF(QPointF(portrait->mapTo(&window, QPoint(0, 0))), QSizeF(26, 26)))
                .toRect()
                .topLeft());
}

TEST(CharacterPortrait, StaysInsideAScrolledList) {
  QWidget window;
  window.resize(200, 200);
  auto* area = new QScrollArea(&window);
  area->setGeometry(0, 60, 200, 100);
  auto* content = new QWidget;
  content->resize(180, 600);
  auto* portrait = new CharacterPortrait(AvatarCharacter::bunny, Mood::happy, 26, AvatarEffect::none, 2, content);
  portrait->move(40, 30);
  area->setWidget(content);
  window.show();
  ASSERT_TRUE(testing::waitUntil([&] { return portrait->overlay() && portrait->overlay()->isVisible(); }));
  // The ears would reach over the list's top edge: they are cut there.
  const QRect viewport(area->viewport()->mapTo(&window, QPoint(0, 0)), area->viewport()->size());
  const QRect shown = portrait->overlay()->mask().boundingRect().translated(portrait->overlay()->pos());
  EXPECT_TRUE(viewport.contains(shown)) << "mask within the list";
  // Scrolled out of sight: nothing is drawn over the rest of the window,
  // and the drawing is dropped until it comes back.
  area->verticalScrollBar()->setValue(400);
  ASSERT_TRUE(testing::waitUntil([&] { return portrait->overlay() == nullptr; }));
  area->verticalScrollBar()->setValue(0);
  ASSERT_TRUE(testing::waitUntil([&] { return portrait->overlay() && portrait->overlay()->isVisible(); }));
  EXPECT_EQ(portrait->overlay()->mask().boundingRect().translated(portrait->overlay()->pos()), shown);
}

TEST(CharacterPortrait, AssistantFaceIsAHappyPortrait) {
  Assistant writer;
  writer.character = "zolt";
  writer.effect = "sparkles";
  AssistantFace face(writer, 16);
  EXPECT_EQ(face.character(), AvatarCharacter::chick);
  EXPECT_EQ(face.mood(), Mood::happy);
  EXPECT_EQ(face.effect(), AvatarEffect::none);
  EXPECT_EQ(face.effectTime(), 2);
  EXPECT_EQ(face.size(), QSize(16, 16));
}

// A portrait changed after it was drawn (its character, its effect's time,
// the window's appearance) draws what a portrait made with the new values
// draws: its drawing is kept between paints, never past a change.
TEST(CharacterPortrait, AChangedPortraitDrawsWhatItShowsNow) {
  struct Window {
    QWidget window;
    CharacterPortrait* portrait;
    Window(AvatarCharacter character, double time, bool dark) {
      Theme::setAppearance(&window, dark ? Appearance::dark : Appearance::light);
      window.setAutoFillBackground(true);
      auto* row = new QHBoxLayout(&window);
      row->setContentsMargins(50, 50, 50, 50);
      portrait = new CharacterPortrait(character, Mood::happy, 40, AvatarEffect::sparkles, time);
      row->addWidget(portrait);
      window.show();
    }
    QImage drawing() {
      EXPECT_TRUE(testing::waitUntil([this] { return portrait->overlay() && portrait->overlay()->isVisible(); }));
      return window.grab().toImage();
    }
  };
  const struct {
    const char* name;
    AvatarCharacter character;
    double time;
    bool dark;
  } changes[] = {
      {"character", AvatarCharacter::bot, 1.25, false},
      {"effect's time", AvatarCharacter::bot, 3.5, false},
      {"appearance", AvatarCharacter::bot, 3.5, true},
  };
  Window changed(AvatarCharacter::bunny, 1.25, false);
  const QImage first = changed.drawing();
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    changed.portrait->setCharacter(c.character);
    changed.portrait->setEffectTime(c.time);
    Theme::setAppearance(&changed.window, c.dark ? Appearance::dark : Appearance::light);
    Window fresh(c.character, c.time, c.dark);
    const QImage want = fresh.drawing();
    ASSERT_TRUE(testing::waitUntil([&] { return changed.drawing() == want; })) << "the old drawing stayed";
    EXPECT_NE(want, first);
    // Canvases are shared between portraits that show the same: what both
    // show is the canvas drawn afresh.
    QWidget* overlay = changed.portrait->overlay();
    QImage shown(overlay->size(), QImage::Format_ARGB32_Premultiplied);
    shown.fill(Qt::transparent);
    overlay->render(&shown);
    QImage afresh(overlay->size(), QImage::Format_ARGB32_Premultiplied);
    afresh.fill(Qt::transparent);
    QPainter painter(&afresh);
    CharacterPortrait::paintCanvas(painter, c.character, Mood::happy, 40, AvatarEffect::sparkles, c.time, c.dark);
    painter.end();
    EXPECT_EQ(shown, afresh);
  }
}

TEST(CharacterPortrait, Pictures) {
  struct Shown {
    qreal size;
    Mood mood;
    AvatarEffect effect;
  };
  const Shown shown[] = {{16, Mood::happy, AvatarEffect::none},
                         {26, Mood::thinking, AvatarEffect::none},
                         {56, Mood::happy, AvatarEffect::sparkles},
                         {64, Mood::attentive, AvatarEffect::confetti}};
  for (bool dark : {false, true}) {
    QWidget window;
    Theme::setAppearance(&window, dark ? Appearance::dark : Appearance::light);
    window.setAutoFillBackground(true);
    auto* row = new QHBoxLayout(&window);
    row->setContentsMargins(60, 60, 60, 60);
    row->setSpacing(90);
    std::vector<CharacterPortrait*> portraits;
    for (const Shown& s : shown) {
      auto* p = new CharacterPortrait(AvatarCharacter::bunny, s.mood, s.size, s.effect, 1.25);
      row->addWidget(p, 0, Qt::AlignVCenter);
      portraits.push_back(p);
    }
    window.show();
    ASSERT_TRUE(testing::waitUntil([&] {
      for (CharacterPortrait* p : portraits) {
        if (!p->overlay() || !p->overlay()->isVisible()) return false;
      }
      return true;
    }));
    const QImage image = window.grab().toImage();
    ASSERT_TRUE(image.save(outputPath(dark ? "portraits-dark.png" : "portraits-light.png")));
  }
}

}  // namespace
}  // namespace velmo
