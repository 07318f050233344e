#include "app/avatar/avatar_pickers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QTest>

#include "app/look/motion.h"
#include "app/look/painting.h"
#include "app/look/theme.h"
#include "qt/wait_until.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using testing::waitUntil;

QString outputPath(const QString& name) {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/avatar");
  QDir().mkpath(dir);
  return dir + QLatin1Char('/') + name;
}

// A value the owner keeps, counting the writes.
template <class T>
struct Owner {
  T value;
  int writes = 0;
  Binding<T> binding() {
    return {[this] { return value; }, [this](T v) {
              value = v;
              ++writes;
            }};
  }
};

struct ReducedMotion {
  explicit ReducedMotion(bool on) { Motion::setReduced(on); }
  ~ReducedMotion() { Motion::setReduced(false); }
};

TEST(AvatarPickers, ClicksSetTheBinding) {
  Owner<AvatarCharacter> character{AvatarCharacter::bot};
  CharacterPicker characters(character.binding());
  characters.resize(420, 500);
  characters.show();
  ASSERT_EQ(characters.tiles().size(), 16u);
  EXPECT_EQ(characters.tiles()[3]->name(), "Bunny");
  QTest::mouseClick(characters.tiles()[3], Qt::LeftButton);
  EXPECT_EQ(character.value, AvatarCharacter::bunny);
  EXPECT_TRUE(characters.tiles()[3]->isSelected());
  EXPECT_FALSE(characters.tiles()[0]->isSelected());
  // The chosen tile again: the same value is written, the choice stays.
  QTest::mouseClick(characters.tiles()[3], Qt::LeftButton);
  EXPECT_EQ(character.value, AvatarCharacter::bunny);
  EXPECT_EQ(character.writes, 2);
  EXPECT_TRUE(characters.tiles()[3]->isSelected());
  EXPECT_TRUE(characters.tiles()[3]->isChecked());

  Owner<AvatarEffect> effect{AvatarEffect::none};
  EffectPicker effects(effect.binding(), AvatarCharacter::cat, 2.0);
  effects.resize(460, 260);
  effects.show();
  ASSERT_EQ(effects.tiles().size(), 9u);
  QTest::mouseClick(effects.tiles()[6], Qt::LeftButton);
  EXPECT_EQ(effect.value, AvatarEffect::confetti);
  QTest::mouseClick(effects.tiles()[6], Qt::LeftButton);
  EXPECT_EQ(effect.value, AvatarEffect::confetti);
  EXPECT_EQ(effect.writes, 2);
  // The owner changes the value: the picker follows once told.
  effect.value = AvatarEffect::music;
  effects.refresh();
  EXPECT_TRUE(effects.tiles()[8]->isSelected());
  EXPECT_FALSE(effects.tiles()[6]->isSelected());
}

TEST(AvatarPickers, NamesAndTooltips) {
  const char* names[] = {"None", "Sparkles", "Embers", "Ripple", "Hearts", "Snow", "Confetti", "Bubbles", "Music"};
  const char* tips[] = {"Just the character.",
                        "Glints circling the avatar.",
                        "Warm sparks rising from behind it.",
                        "Rings spreading outward, like sound.",
                        "Little hearts floating up.",
                        "Flakes drifting down around it.",
                        "Paper confetti in the note colours.",
                        "Bubbles rising and popping.",
                        "Notes bobbing out to the side."};
  Owner<AvatarEffect> effect{AvatarEffect::none};
  EffectPicker picker(effect.binding(), AvatarCharacter::bot, 1.0);
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(picker.tiles()[i]->name(), names[i]);
    EXPECT_EQ(picker.tiles()[i]->toolTip(), tips[i]);
    EXPECT_EQ(picker.tiles()[i]->accessibleName(), names[i]);
  }
}

TEST(AvatarPickers, ReduceMotionStopsTheEffectsNotTheCharacter) {
  ReducedMotion reduced(true);
  double clock = 8.1e8;
  Owner<AvatarCharacter> character{AvatarCharacter::fox};
  CharacterPicker characters(character.binding());
  characters.setClock([&] { return clock; });
  Owner<AvatarEffect> effect{AvatarEffect::snow};
  EffectPicker effects(effect.binding(), AvatarCharacter::fox);
  effects.setClock([&] { return clock; });
  characters.show();
  effects.show();
  EXPECT_TRUE(characters.isAnimating());
  EXPECT_FALSE(effects.isAnimating());
  const double stood = effects.effectTime();
  clock += 3;
  effects.tick();
  EXPECT_EQ(effects.effectTime(), stood);

  Motion::setReduced(false);
  EXPECT_TRUE(effects.isAnimating()) << "moving again as soon as Reduce Motion is off";
  effects.tick();
  EXPECT_DOUBLE_EQ(effects.effectTime(), std::fmod(clock, 10000)) << "wrapped under 10,000 seconds";
}

// The desktop's switch is followed while the picker is open, both ways:
// the tiles stop on the frame they show and start again from the clock.
TEST(AvatarPickers, TheEffectTilesFollowReduceMotionWhileShown) {
  ReducedMotion motion(false);
  double clock = 5000;
  Owner<AvatarEffect> effect{AvatarEffect::bubbles};
  EffectPicker effects(effect.binding(), AvatarCharacter::owl);
  effects.setClock([&] { return clock; });
  effects.show();
  ASSERT_TRUE(effects.isAnimating());
  effects.tick();
  const QImage moving = effects.tiles()[7]->grab().toImage();

  Motion::setReduced(true);
  EXPECT_FALSE(effects.isAnimating()) << "stopped as soon as Reduce Motion is on";
  clock += 1.5;
  EXPECT_EQ(effects.tiles()[7]->grab().toImage(), moving) << "standing on the frame it showed";

  Motion::setReduced(false);
  EXPECT_TRUE(effects.isAnimating());
  ASSERT_TRUE(waitUntil([&] { return effects.effectTime() == 5001.5; })) << "the next frame takes the clock";
  EXPECT_NE(effects.tiles()[7]->grab().toImage(), moving);
}

TEST(AvatarPickers, StillTimeFreezesTheEffects) {
  for (bool reduced : {false, true}) {
    ReducedMotion motion(reduced);
    double clock = 1000;
    Owner<AvatarEffect> effect{AvatarEffect::hearts};
    EffectPicker effects(effect.binding(), AvatarCharacter::pig, 4.25);
    effects.setClock([&] { return clock; });
    effects.show();
    EXPECT_FALSE(effects.isAnimating());
    const QImage before = effects.tiles()[4]->grab().toImage();
    clock += 2;
    effects.tick();
    EXPECT_EQ(effects.effectTime(), 4.25);
    EXPECT_EQ(effects.tiles()[4]->grab().toImage(), before);
  }
}

TEST(AvatarPickers, ANewCharacterRedrawsTheNineTiles) {
  Owner<AvatarEffect> effect{AvatarEffect::none};
  EffectPicker effects(effect.binding(), AvatarCharacter::bot, 2.0);
  effects.resize(460, 260);
  effects.show();
  const QImage bot = effects.tiles()[0]->grab().toImage();
  std::vector<int> before;
  for (PickerTileButton* tile : effects.tiles()) before.push_back(tile->paints());
  effects.setCharacter(AvatarCharacter::frog);
  EXPECT_TRUE(waitUntil([&] {
    for (std::size_t i = 0; i < 9; ++i) {
      if (effects.tiles()[i]->paints() == before[i]) return false;
    }
    return true;
  }));
  EXPECT_NE(effects.tiles()[0]->grab().toImage(), bot);
}

TEST(AvatarPickers, OnlyTheSelectedCharacterMoves) {
  double clock = 8.1e8;
  Owner<AvatarCharacter> character{AvatarCharacter::cat};
  CharacterPicker characters(character.binding());
  characters.setClock([&] { return clock; });
  characters.resize(420, 500);
  characters.show();
  const PixelAvatar::Pose still = PixelAvatar::pose(Mood::calm, 1.0, 5, QPointF(0, 0), false);
  EXPECT_EQ(characters.poseOf(AvatarCharacter::bot), still);
  EXPECT_EQ(characters.poseOf(AvatarCharacter::cat), PixelAvatar::pose(Mood::happy, clock, 5, QPointF(0, 0), false));
  // Every tile drawn once on showing.
  ASSERT_TRUE(waitUntil([&] {
    for (PickerTileButton* tile : characters.tiles()) {
      if (tile->paints() == 0) return false;
    }
    return true;
  }));
  std::vector<int> before;
  for (PickerTileButton* tile : characters.tiles()) before.push_back(tile->paints());
  // Two frames later the selected tile was drawn again, no other one.
  ASSERT_TRUE(waitUntil([&] { return characters.tiles()[1]->paints() >= before[1] + 2; }));
  for (std::size_t i = 0; i < 16; ++i) {
    if (i != 1) {
      EXPECT_EQ(characters.tiles()[i]->paints(), before[i]) << i;
    }
  }
  // Choosing another puts the cat back on the still calm pose.
  QTest::mouseClick(characters.tiles()[0], Qt::LeftButton);
  EXPECT_EQ(characters.poseOf(AvatarCharacter::cat), still);
}

// A tile draws its avatar again only when what it shows changed, and the
// picture it copies meanwhile is what drawing afresh shows.
TEST(AvatarPickers, ATileDrawsItsAvatarAgainOnlyWhenWhatItShowsChanged) {
  // Frames come when the test moves the clock, not by the effects' timer.
  ReducedMotion motion(true);
  double clock = 8.1e8;
  Owner<AvatarCharacter> character{AvatarCharacter::cat};
  Owner<AvatarEffect> effect{AvatarEffect::sparkles};
  QWidget host;
  host.setAutoFillBackground(true);
  auto* characters = new CharacterPicker(character.binding(), &host);
  characters->setClock([&] { return clock; });
  auto* effects = new EffectPicker(effect.binding(), AvatarCharacter::cat, 2.0, &host);
  characters->setGeometry(12, 12, 440, characters->sizeHint().height());
  effects->setGeometry(12, characters->geometry().bottom() + 16, 500, effects->sizeHint().height());
  host.resize(560, effects->geometry().bottom() + 12);
  host.show();
  // The sixteen character tiles, then the nine effect tiles.
  std::vector<PickerTileButton*> tiles = characters->tiles();
  tiles.insert(tiles.end(), effects->tiles().begin(), effects->tiles().end());
  ASSERT_EQ(tiles.size(), 25u);
  const auto draws = [&] {
    std::vector<int> all;
    for (PickerTileButton* tile : tiles) all.push_back(tile->canvasDraws());
    return all;
  };
  std::vector<int> theEffects;
  for (int i = 16; i < 25; ++i) theEffects.push_back(i);
  std::vector<int> every;
  for (int i = 0; i < 25; ++i) every.push_back(i);
  host.grab();

  struct Case {
    const char* what;
    std::function<void()> change;
    std::vector<int> drawnAgain;
  };
  const std::vector<Case> cases = {
      {"painted again, nothing changed", [] {}, {}},
      {"the clock moved: the selected character's pose", [&] { clock += 0.5; }, {1}},
      {"another character chosen",
       [&] {
         character.value = AvatarCharacter::bunny;
         characters->refresh();
       },
       {1, 3}},
      {"the effects' time", [&] { effects->setStillTime(3.5); }, theEffects},
      {"the effects' character", [&] { effects->setCharacter(AvatarCharacter::frog); }, theEffects},
      {"dark", [&] { Theme::setAppearance(&host, Appearance::dark); }, every},
      {"the effect tiles made wider", [&] { effects->resize(540, effects->height()); }, theEffects},
      {"light again", [&] { Theme::setAppearance(&host, Appearance::light); }, every},
  };
  std::vector<Case> everyCharacter = cases;
  for (AvatarCharacter c : avatar_character::allCases) {
    for (bool dark : {false, true}) {
      everyCharacter.push_back({"every character behind the effects",
                                [&, c, dark] {
                                  Theme::setAppearance(&host, dark ? Appearance::dark : Appearance::light);
                                  effects->setCharacter(c);
                                  effects->setStillTime(effects->effectTime() + 0.75);
                                },
                                {}});
    }
  }
  for (const Case& c : everyCharacter) {
    const std::vector<int> before = draws();
    c.change();
    const QImage kept = host.grab().toImage();
    const std::vector<int> after = draws();
    std::vector<int> drawn;
    for (int i = 0; i < 25; ++i) {
      if (after[std::size_t(i)] != before[std::size_t(i)]) drawn.push_back(i);
    }
    if (&c - everyCharacter.data() < std::ptrdiff_t(cases.size())) {
      EXPECT_EQ(drawn, c.drawnAgain) << c.what;
    }
    Paint::setPicturesKept(false);
    const QImage fresh = host.grab().toImage();
    Paint::setPicturesKept(true);
    EXPECT_EQ(kept, fresh) << c.what;
  }
}

TEST(AvatarPickers, Pictures) {
  for (bool dark : {false, true}) {
    Owner<AvatarCharacter> character{AvatarCharacter::fox};
    Owner<AvatarEffect> effect{AvatarEffect::sparkles};
    QWidget host;
    Theme::setAppearance(&host, dark ? Appearance::dark : Appearance::light);
    host.setAutoFillBackground(true);
    auto* characters = new CharacterPicker(character.binding(), &host);
    characters->setClock([] { return 0.4; });
    auto* effects = new EffectPicker(effect.binding(), AvatarCharacter::fox, 1.25, &host);
    characters->setGeometry(12, 12, 440, characters->sizeHint().height());
    effects->setGeometry(12, characters->geometry().bottom() + 16, 500, effects->sizeHint().height());
    host.resize(530, effects->geometry().bottom() + 12);
    host.show();
    const QImage image = host.grab().toImage();
    ASSERT_TRUE(image.save(outputPath(dark ? "pickers-dark.png" : "pickers-light.png")));
    // The selected tile stands on its drop shadow; the others have none.
    const QRectF face = characters->tiles()[8]->face();
    const QPoint drop = characters->tiles()[8]->mapTo(&host, QPoint(int(face.center().x()), int(face.bottom()) + 2));
    EXPECT_EQ(image.pixelColor(drop).rgb(), Theme::drop.resolved(dark ? Appearance::dark : Appearance::light).rgb());
    const QPoint none = characters->tiles()[0]->mapTo(&host, QPoint(int(face.center().x()), int(face.bottom()) + 2));
    EXPECT_NE(image.pixelColor(none).rgb(), Theme::drop.resolved(dark ? Appearance::dark : Appearance::light).rgb());
  }
}

}  // namespace
}  // namespace velmo
