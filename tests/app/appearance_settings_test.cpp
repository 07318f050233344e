#include "app/avatar/appearance_settings.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <QTest>

#include "app/avatar/avatar_controller.h"
#include "app/avatar/avatar_pickers.h"
#include "app/avatar/avatar_view.h"
#include "app/foundation/app_settings.h"
#include "app/look/fonts.h"
#include "app/look/form_controls.h"
#include "app/look/handheld_form.h"
#include "app/look/handheld_toggle.h"
#include "app/look/key_button.h"
#include "app/look/motion.h"
#include "platform/user_defaults.h"
#include "qt/settings_kit.h"
#include "qt/test_home.h"
#include "qt/wait_until.h"

namespace velmo {
namespace VELMO_UNITY_ID {

// The avatar as the page sees it: shown or not, and where it was sent.
class FakeAvatar : public AvatarController {
 public:
  bool shown = true;
  QPointF home{1228, 52};
  std::vector<QPointF> walks;
  std::optional<QRectF> visibleFrame() const override {
    if (!shown) return std::nullopt;
    return QRectF(1153, -23, 150, 150);
  }
  void travel(QPointF to) override { walks.push_back(to); }
  QPointF homeCenter() const override { return home; }
};

struct Page {
  explicit Page(const std::string& name)
      : settings(UserDefaults(testing::testHome() + "/appearance-" + name + ".json"), testing::testHome()) {
    Fonts::installAppFont();
    page = std::make_unique<AppearanceSettings>(&settings, &avatar);
    // The page counts its pickers as shown from the next turn of the loop.
    QCoreApplication::processEvents();
  }
  AppSettings settings;
  FakeAvatar avatar;
  std::unique_ptr<AppearanceSettings> page;
};

TEST(AppearanceAccent, SwatchesWriteTheColourThenTheSwitch) {
  Page p("swatch");
  std::vector<std::string> writes;
  QObject::connect(&p.settings, &AppSettings::accentHexChanged, [&](const std::string& hex) { writes.push_back(hex); });
  QObject::connect(&p.settings, &AppSettings::useCustomAccentChanged,
                   [&](bool on) { writes.push_back(on ? "custom on" : "custom off"); });
  ASSERT_EQ(p.page->colorSwatches().size(), 5u);
  p.page->colorSwatches()[2]->click();
  EXPECT_EQ(writes, (std::vector<std::string>{"#6E8B4E", "custom on"}));
  EXPECT_TRUE(p.page->colorSwatches()[2]->isSelected());
  EXPECT_FALSE(p.page->monochromeSwatch()->isSelected());

  // Monochrome keeps the last colour, so the well still shows it.
  writes.clear();
  p.page->monochromeSwatch()->click();
  EXPECT_EQ(writes, (std::vector<std::string>{"custom off"}));
  EXPECT_EQ(p.settings.accentHex(), "#6E8B4E");
  EXPECT_EQ(p.page->colorWell()->color(), QColor("#6E8B4E"));
  EXPECT_TRUE(p.page->monochromeSwatch()->isSelected());
  for (AccentSwatch* s : p.page->colorSwatches()) EXPECT_FALSE(s->isSelected());
  EXPECT_EQ(p.page->colorSwatches()[0]->toolTip(), QStringLiteral("#D9572B"));
  EXPECT_EQ(p.page->monochromeSwatch()->toolTip(), QStringLiteral("Monochrome"));
}

TEST(AppearanceAccent, WhatIsSelectedForAStoredAccent) {
  struct Case {
    bool custom;
    std::string hex;
    bool monochrome;
    int swatch;  // -1: none
    QColor well;
  };
  const QColor blue(0x00, 0x7A, 0xFF);
  const Case cases[] = {
      {false, "#D9572B", true, -1, QColor("#D9572B")},
      {true, "#D9572B", false, 0, QColor("#D9572B")},
      {true, "#8A8782", false, 4, QColor("#8A8782")},
      {true, "#d9572b", false, -1, QColor("#D9572B")},  // a swatch matches its text exactly
      {true, "#123456", false, -1, QColor("#123456")},
      {true, "#12345", false, -1, blue},  // not a colour code: blue in the well
      {false, "red", true, -1, blue},
      {true, "##D9572B", false, -1, blue},
  };
  Page p("stored");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    p.settings.setAccentHex(c.hex);
    p.settings.setUseCustomAccent(c.custom);
    EXPECT_EQ(p.page->monochromeSwatch()->isSelected(), c.monochrome);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(p.page->colorSwatches()[i]->isSelected(), i == c.swatch) << i;
    EXPECT_EQ(p.page->colorWell()->color(), c.well);
  }
}

TEST(AppearanceAccent, TheColourDialogWritesEachChangeAndCancelPutsBothBack) {
  Page p("dialog");
  p.settings.setAccentHex("#4F6D7A");
  p.settings.setUseCustomAccent(false);
  p.page->openColorDialog();
  QColorDialog* dialog = p.page->colorDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(dialog->testOption(QColorDialog::ShowAlphaChannel));
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  EXPECT_EQ(dialog->currentColor(), QColor("#4F6D7A"));

  std::vector<std::string> writes;
  QObject::connect(&p.settings, &AppSettings::accentHexChanged, [&](const std::string& hex) { writes.push_back(hex); });
  QObject::connect(&p.settings, &AppSettings::useCustomAccentChanged,
                   [&](bool on) { writes.push_back(on ? "custom on" : "custom off"); });
  dialog->setCurrentColor(QColor(0x12, 0xAB, 0xEF));
  EXPECT_EQ(writes, (std::vector<std::string>{"#12ABEF", "custom on"}));
  for (AccentSwatch* s : p.page->colorSwatches()) EXPECT_FALSE(s->isSelected());
  EXPECT_FALSE(p.page->monochromeSwatch()->isSelected());
  // Exactly a swatch's colour selects that swatch.
  dialog->setCurrentColor(QColor("#E0A42E"));
  EXPECT_TRUE(p.page->colorSwatches()[1]->isSelected());

  dialog->reject();
  EXPECT_EQ(p.settings.accentHex(), "#4F6D7A");
  EXPECT_FALSE(p.settings.useCustomAccent());
  EXPECT_TRUE(p.page->monochromeSwatch()->isSelected());
}

struct ReducedMotion {
  explicit ReducedMotion(bool on) { Motion::setReduced(on); }
  ~ReducedMotion() { Motion::setReduced(false); }
};

// Under Reduce Motion the rows come and go at once.
TEST(AppearanceRows, TheAvatarRowsFollowTheSwitchAndTheIdleBehaviour) {
  ReducedMotion reduced(true);
  Page p("rows");
  const auto shown = [&](QWidget* w) { return w->isVisibleTo(p.page.get()); };
  p.page->show();
  struct Case {
    bool avatar;
    AvatarIdleBehavior behavior;
    bool rows;
    bool homeRows;
  };
  const Case cases[] = {
      {true, AvatarIdleBehavior::whenInMiddle, true, true},
      {true, AvatarIdleBehavior::stay, true, false},
      {true, AvatarIdleBehavior::always, true, true},
      {false, AvatarIdleBehavior::always, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.behavior) + 10 * c.avatar);
    p.settings.setShowAvatar(c.avatar);
    p.settings.setAvatarIdleBehavior(c.behavior);
    EXPECT_TRUE(shown(p.page->showAvatarToggle()));
    EXPECT_EQ(p.page->showAvatarToggle()->isChecked(), c.avatar);
    EXPECT_EQ(shown(p.page->characterPicker()), c.rows);
    EXPECT_EQ(shown(p.page->effectPicker()), c.rows);
    EXPECT_EQ(shown(p.page->morphToggle()), c.rows);
    EXPECT_EQ(shown(p.page->cornerRow()), c.homeRows);
    EXPECT_EQ(shown(p.page->returnRow()), c.homeRows);
    EXPECT_EQ(p.page->preview()->avatar()->isVisibleTo(p.page->preview()), c.avatar);
  }
  // Switching behaviour brings the rows in without moving the avatar.
  EXPECT_TRUE(p.avatar.walks.empty());
  EXPECT_EQ(p.page->morphToggle()->toolTip(),
            QStringLiteral("Skipped automatically when animations are turned off in your desktop's settings."));
}

// Otherwise a row that comes or goes with the switch or the idle behaviour
// opens or closes its height, and stays until it has closed.
TEST(AppearanceRows, TheRowsEaseInAndOut) {
  ReducedMotion motion(false);
  Page p("rows-eased");
  p.page->resize(620, 900);
  p.page->show();
  QWidget* corner = p.page->cornerRow();
  QWidget* character = p.page->characterPicker();
  ASSERT_TRUE(corner->isVisible());
  auto* card = qobject_cast<HandheldSectionCard*>(corner->parentWidget()->parentWidget());
  ASSERT_NE(card, nullptr);
  const auto settled = [&](QWidget* row) {
    return !card->isRowMoving(row) && row->parentWidget()->maximumHeight() == QWIDGETSIZE_MAX;
  };
  const int full = corner->parentWidget()->height();
  ASSERT_GT(full, corner->height());

  p.settings.setAvatarIdleBehavior(AvatarIdleBehavior::stay);
  EXPECT_TRUE(card->isRowMoving(corner));
  EXPECT_TRUE(card->isRowMoving(p.page->returnRow()));
  EXPECT_TRUE(corner->isVisible()) << "closing, not gone at once";
  ASSERT_TRUE(testing::waitUntil([&] { return settled(corner) && !corner->isVisible(); }));

  p.settings.setAvatarIdleBehavior(AvatarIdleBehavior::always);
  EXPECT_TRUE(corner->isVisible());
  EXPECT_TRUE(card->isRowMoving(corner));
  EXPECT_EQ(corner->parentWidget()->maximumHeight(), 0) << "opening from nothing";
  ASSERT_TRUE(testing::waitUntil([&] { return settled(corner) && corner->parentWidget()->height() == full; }));
  EXPECT_TRUE(p.avatar.walks.empty()) << "bringing the picker in moves nothing";

  // The switch takes the avatar's rows out the same way, and back.
  p.settings.setShowAvatar(false);
  EXPECT_TRUE(card->isRowMoving(character));
  EXPECT_TRUE(character->isVisible());
  ASSERT_TRUE(testing::waitUntil([&] { return settled(character) && !character->isVisible() && !corner->isVisible(); }));
  p.settings.setShowAvatar(true);
  EXPECT_TRUE(card->isRowMoving(character));
  ASSERT_TRUE(testing::waitUntil([&] { return settled(character) && settled(corner) && corner->isVisible(); }));
}

TEST(AppearancePickers, ChoicesWriteTheirValuesAndUnknownValuesSelectNothing) {
  Page p("pickers");
  EXPECT_EQ(p.page->sleepPicker()->titles(),
            (QStringList{"Never", "2 minutes", "5 minutes", "10 minutes", "30 minutes"}));
  EXPECT_EQ(p.page->returnPicker()->titles(),
            (QStringList{"5 seconds", "15 seconds", "30 seconds", "1 minute", "5 minutes"}));
  EXPECT_EQ(p.page->haloPicker()->titles(),
            (QStringList{"Soft shadow", "Glow in status colours", "Glow in accent colour", "None"}));
  EXPECT_EQ(p.page->placementPicker()->titles(),
            (QStringList{"Near the text cursor", "Where I last moved it", "Centre of the screen"}));
  EXPECT_EQ(p.page->cornerPicker()->titles(), (QStringList{"Bottom right", "Bottom left", "Top right", "Top left"}));
  EXPECT_EQ(p.page->themePicker()->titles(), (QStringList{"System", "Light", "Dark"}));

  p.settings.setSleepAfterMinutes(0);
  EXPECT_EQ(p.page->sleepPicker()->currentIndex(), 0) << "0 shows as Never";
  p.settings.setSleepAfterMinutes(7);
  EXPECT_EQ(p.page->sleepPicker()->currentIndex(), -1);
  EXPECT_EQ(p.settings.sleepAfterMinutes(), 7) << "kept until the user picks";
  emit p.page->sleepPicker()->activated(3);
  EXPECT_EQ(p.settings.sleepAfterMinutes(), 10);
  p.settings.setAvatarReturnDelay(45);
  EXPECT_EQ(p.page->returnPicker()->currentIndex(), -1);
  emit p.page->returnPicker()->activated(3);
  EXPECT_EQ(p.settings.avatarReturnDelay(), 60);
  emit p.page->themePicker()->activated(2);
  EXPECT_EQ(p.settings.theme(), ThemeMode::dark);
  emit p.page->haloPicker()->activated(2);
  EXPECT_EQ(p.settings.avatarHalo(), AvatarHalo::accent);
  emit p.page->placementPicker()->activated(2);
  EXPECT_EQ(p.settings.orbPlacement(), OrbPlacement::screenCenter);
}

TEST(AppearanceSendHome, CornerChangesAndNowWalkAVisibleAvatarHome) {
  Page p("home");
  p.settings.setShowAvatar(true);
  p.settings.setAvatarIdleBehavior(AvatarIdleBehavior::whenInMiddle);
  QCoreApplication::processEvents();

  emit p.page->cornerPicker()->activated(3);
  EXPECT_EQ(p.settings.avatarHomeCorner(), ScreenCorner::topLeft);
  EXPECT_EQ(p.avatar.walks.size(), 1u);
  p.page->nowButton()->click();
  ASSERT_EQ(p.avatar.walks.size(), 2u) << "also when it is already home";
  EXPECT_EQ(p.avatar.walks.back(), p.avatar.home);

  // Hidden: nothing moves now.
  p.avatar.shown = false;
  emit p.page->cornerPicker()->activated(1);
  p.page->nowButton()->click();
  EXPECT_EQ(p.avatar.walks.size(), 2u);
  p.avatar.shown = true;

  // A reset changes the corner back to bottom right while the picker shows.
  p.page->resetButton()->click();
  EXPECT_EQ(p.avatar.walks.size(), 3u);

  // From "stay", the reset only brings the picker in: nothing moves.
  p.settings.setAvatarIdleBehavior(AvatarIdleBehavior::stay);
  p.settings.setAvatarHomeCorner(ScreenCorner::topRight);
  QCoreApplication::processEvents();
  EXPECT_EQ(p.avatar.walks.size(), 3u) << "no picker, no walk";
  p.page->resetButton()->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(p.settings.avatarHomeCorner(), ScreenCorner::bottomRight);
  EXPECT_EQ(p.avatar.walks.size(), 3u);
}

TEST(AppearanceReset, PutsTheThirteenSettingsBack) {
  Page p("reset");
  p.settings.setTheme(ThemeMode::dark);
  p.settings.setUseCustomAccent(true);
  p.settings.setAccentHex("#123456");
  p.settings.setOrbPlacement(OrbPlacement::screenCenter);
  p.settings.setAvatarHalo(AvatarHalo::none);
  p.settings.setAvatarCharacter(AvatarCharacter::cat);
  p.settings.setAvatarEffect(AvatarEffect::confetti);
  p.settings.setLiquidMorph(false);
  p.settings.setAvatarIdleBehavior(AvatarIdleBehavior::always);
  p.settings.setAvatarHomeCorner(ScreenCorner::topLeft);
  p.settings.setAvatarReturnDelay(300);
  p.settings.setShowAvatar(false);
  p.settings.setSleepAfterMinutes(30);
  p.page->resetButton()->click();
  EXPECT_EQ(p.settings.theme(), ThemeMode::system);
  EXPECT_FALSE(p.settings.useCustomAccent());
  EXPECT_EQ(p.settings.accentHex(), "#D9572B");
  EXPECT_EQ(p.settings.orbPlacement(), OrbPlacement::nearCursor);
  EXPECT_EQ(p.settings.avatarHalo(), AvatarHalo::shadow);
  EXPECT_EQ(p.settings.avatarCharacter(), AvatarCharacter::bot);
  EXPECT_EQ(p.settings.avatarEffect(), AvatarEffect::none);
  EXPECT_TRUE(p.settings.liquidMorph());
  EXPECT_EQ(p.settings.avatarIdleBehavior(), AvatarIdleBehavior::whenInMiddle);
  EXPECT_EQ(p.settings.avatarHomeCorner(), ScreenCorner::bottomRight);
  EXPECT_EQ(p.settings.avatarReturnDelay(), 15);
  EXPECT_TRUE(p.settings.showAvatar());
  EXPECT_EQ(p.settings.sleepAfterMinutes(), 5);
  // The page shows the defaults.
  EXPECT_EQ(p.page->themePicker()->currentIndex(), 0);
  EXPECT_TRUE(p.page->morphToggle()->isChecked());
  EXPECT_EQ(p.page->sleepPicker()->currentIndex(), 2);
}

TEST(AppearancePreviewTest, PicturesWithAndWithoutTheAvatar) {
  Page p("pictures");
  AppearancePreview* preview = p.page->preview();
  EXPECT_TRUE(preview->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(preview->height(), AppearancePreview::kHeight);
  QWidget* character = p.page->characterPicker();
  auto* card = qobject_cast<HandheldSectionCard*>(character->parentWidget()->parentWidget());
  ASSERT_NE(card, nullptr);
  for (const Appearance a : {Appearance::light, Appearance::dark}) {
    for (const bool avatar : {true, false}) {
      p.settings.setShowAvatar(avatar);
      // The pictures show the rows once they have come or gone.
      ASSERT_TRUE(testing::waitUntil([&] { return !card->isRowMoving(character); }));
      QCoreApplication::processEvents();
      const QString name = QStringLiteral("appearance-page-%1-%2.png")
                               .arg(a == Appearance::dark ? "dark" : "light", avatar ? "avatar" : "no-avatar");
      testing::shoot(*p.page, QSize(620, 900), a, name);
      const QRect toggle(p.page->showAvatarToggle()->mapTo(p.page->viewport(), QPoint(0, 0)),
                         p.page->showAvatarToggle()->size());
      EXPECT_TRUE(p.page->showAvatarToggle()->isVisible());
      EXPECT_TRUE(p.page->viewport()->rect().intersects(toggle)) << "the switch is on the page, the form shrunk";
      EXPECT_EQ(character->isVisible(), avatar);
      if (avatar)
        EXPECT_EQ(character->parentWidget()->height(), character->parentWidget()->sizeHint().height()) << "fully open";
      else
        EXPECT_LT(card->height(), toggle.height() + 40) << "the card holds the switch alone";
      QCoreApplication::processEvents();
      const QImage image = preview->grab().toImage();
      const QColor backdrop = AppearancePreview::backdrop(a == Appearance::dark);
      EXPECT_EQ(image.pixelColor(2, 2).rgb(), backdrop.rgb());
      // The orb sits in the middle of what is shown; the avatar to its right.
      const QRect orb = preview->orbRect();
      EXPECT_EQ(orb.size(), QSize(370, 210));
      if (avatar) {
        EXPECT_NEAR(orb.left() + (370 + 120) / 2.0, preview->width() / 2.0, 1) << "orb and avatar together are centred";
        const QRect side = preview->avatarRect();
        EXPECT_EQ(side.size(), QSize(120, 120));
        int drawn = 0;
        for (int y = side.top(); y <= side.bottom(); y += 2)
          for (int x = side.left(); x <= side.right(); x += 2) drawn += image.pixelColor(x, y).rgb() != backdrop.rgb();
        EXPECT_GT(drawn, 100) << "the character is drawn";
      } else {
        EXPECT_NEAR(QRectF(orb).center().x(), preview->width() / 2.0, 1) << "the orb alone, centred";
        for (int x = orb.right() + 12; x < preview->width(); x += 3)
          EXPECT_EQ(image.pixelColor(x, preview->height() / 2).rgb(), backdrop.rgb()) << x;
      }
      // The orb's card at 66 %: its paper in the middle of the frame.
      EXPECT_NE(image.pixelColor(orb.center()).rgb(), backdrop.rgb());
    }
  }
}

}  // namespace
}  // namespace velmo
