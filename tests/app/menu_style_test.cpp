// The app's menus mark a checked item, symbol and all, with a check mark at
// its end; an unchecked item and a plain one have none.
#include "app/look/menu_style.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>

#include "app/look/fonts.h"
#include "app/look/symbol_icon.h"
#include "app/look/theme.h"
#include "qt/settings_kit.h"

namespace velmo {
namespace VELMO_UNITY_ID {

// Pixels of the rectangle whose colour is close to `colour`.
int near(const QImage& image, const QRect& rect, const QColor& colour) {
  int n = 0;
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
              std::abs(c.blue() - colour.blue()) < 60)
        ++n;
    }
  return n;
}

TEST(MenuStyle, ACheckedItemShowsACheckMark) {
  Fonts::installAppFont();
  MenuStyle::install();
  ASSERT_NE(qobject_cast<MenuStyle*>(QApplication::style()), nullptr);
  for (Appearance appearance : {Appearance::light, Appearance::dark}) {
    const char* name = appearance == Appearance::dark ? "dark" : "light";
    SCOPED_TRACE(name);
    const QColor ink = Theme::ink.resolved(appearance);
    QMenu menu;
    menu.setPalette(Theme::palette(appearance));
    const auto item = [&](const char* title, const char* symbol) {
      QAction* action = menu.addAction(SymbolIcon::icon(symbol, 13, ink), QString::fromUtf8(title));
      action->setIconVisibleInMenu(true);
      return action;
    };
    QAction* avatar = item("Show Floating Avatar", "face.smiling");
    avatar->setCheckable(true);
    avatar->setChecked(true);
    QAction* sounds = item("Play Sounds", "speaker.wave.2");
    sounds->setCheckable(true);
    menu.addSeparator();
    QAction* settings = item("Settings\u2026", "gearshape");
    settings->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
    QAction* plain = menu.addAction(QStringLiteral("Checked, no symbol"));
    plain->setCheckable(true);
    plain->setChecked(true);
    menu.adjustSize();
    const QImage image = menu.grab().toImage();
    EXPECT_TRUE(image.save(testing::picturePath(QStringLiteral("menu-checks-%1.png").arg(QLatin1String(name)))));

    // The mark: ink in the checked item's end, none in the unchecked one's.
    const QRect checked = MenuStyle::checkRect(menu.actionGeometry(avatar));
    const QRect unchecked = MenuStyle::checkRect(menu.actionGeometry(sounds));
    EXPECT_GT(near(image, checked, ink), 8);
    EXPECT_EQ(near(image, unchecked, ink), 0);
    // The title is not covered by it.
    EXPECT_LT(menu.fontMetrics().horizontalAdvance(avatar->text()) + 40, checked.left());
    // An item without a symbol keeps the platform's own check box.
    EXPECT_GT(near(image, menu.actionGeometry(plain).adjusted(0, 0, -menu.width() / 2, 0), ink), 4);
  }
}

// Items that delete something (a clipboard entry, a sticky note, a skill
// moved to the Trash) read as destructive: their title in the signal colour.
TEST(MenuStyle, ADestructiveItemIsDrawnInTheSignalColour) {
  Fonts::installAppFont();
  MenuStyle::install();
  for (Appearance appearance : {Appearance::light, Appearance::dark}) {
    const char* name = appearance == Appearance::dark ? "dark" : "light";
    SCOPED_TRACE(name);
    QWidget owner;
    Theme::setAppearance(&owner, appearance);
    QMenu menu(&owner);
    menu.setPalette(Theme::palette(appearance));
    QAction* paste = menu.addAction(QStringLiteral("Paste"));
    menu.addSeparator();
    QAction* remove = menu.addAction(QStringLiteral("Delete"));
    MenuStyle::setDestructive(remove);
    EXPECT_TRUE(MenuStyle::isDestructive(remove));
    EXPECT_FALSE(MenuStyle::isDestructive(paste));
    menu.adjustSize();
    const QImage image = menu.grab().toImage();
    EXPECT_TRUE(image.save(testing::picturePath(QStringLiteral("menu-destructive-%1.png").arg(QLatin1String(name)))));
    const QColor signal = Theme::signal.resolved(appearance);
    EXPECT_GT(near(image, menu.actionGeometry(remove), signal), 8);
    EXPECT_EQ(near(image, menu.actionGeometry(paste), signal), 0);
  }
}

}  // namespace
}  // namespace velmo
