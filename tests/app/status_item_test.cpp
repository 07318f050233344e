// The tray icon's drawing and the tray menu's look, light and dark, written
// to PNG in the build folder (look/status-*.png) to be looked at.
#include "app/shell/status_item.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QMenu>
#include <QPainter>

#include "app/look/appearance.h"
#include "app/look/theme.h"
#include "app/shell/app_delegate.h"
#include "qt/test_home.h"
#include "shell_kit.h"

namespace velmo {
namespace VELMO_UNITY_ID {

QString outputPath(const QString& name) {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/look");
  QDir().mkpath(dir);
  return dir + QLatin1Char('/') + name;
}

TEST(StatusItem, TheIconReadsOnLightAndDarkPanels) {
  for (Appearance appearance : {Appearance::light, Appearance::dark}) {
    const QString suffix = appearance == Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light");
    for (const char* symbol : {"asterisk", "waveform.circle.fill"}) {
      const QImage image = StatusItem::icon(QString::fromUtf8(symbol), appearance).pixmap(22, 22).toImage();
      ASSERT_EQ(image.size(), QSize(22, 22));
      // Ink in the middle, paper around the strokes, nothing in the corners.
      int ink = 0, paper = 0;
      const QColor inkColor = Theme::ink.resolved(appearance);
      const QColor paperColor = Theme::paper.resolved(appearance);
      for (int y = 0; y < 22; ++y)
        for (int x = 0; x < 22; ++x) {
          const QColor c = image.pixelColor(x, y);
          if (c.alpha() < 250) continue;
          if (c.rgb() == inkColor.rgb()) ++ink;
          if (c.rgb() == paperColor.rgb()) ++paper;
        }
      EXPECT_GT(ink, 10) << symbol;
      EXPECT_GT(paper, 10) << symbol;
      EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << symbol;

      // Shown large on a light and a dark panel, to be looked at.
      QImage sheet(2 * 88, 88, QImage::Format_ARGB32);
      QPainter p(&sheet);
      p.fillRect(QRect(0, 0, 88, 88), QColor(0xf2, 0xf2, 0xf2));
      p.fillRect(QRect(88, 0, 88, 88), QColor(0x24, 0x24, 0x24));
      const QImage big = image.scaled(66, 66, Qt::KeepAspectRatio, Qt::FastTransformation);
      p.drawImage(11, 11, big);
      p.drawImage(99, 11, big);
      p.end();
      EXPECT_TRUE(sheet.save(outputPath(QStringLiteral("status-icon-%1-%2.png").arg(symbol, suffix))));
    }
  }
}

// The tray's panel is the desktop's, not the app's: with the app's theme
// set to dark on a light desktop the icon stays dark on the light panel,
// and a tray that states its colour gets that colour.
TEST(StatusItem, TheIconFollowsTheTrayNotTheAppsTheme) {
  QPalette lightDesktop;
  lightDesktop.setColor(QPalette::Window, QColor(0xef, 0xef, 0xef));
  AppearanceCenter center(nullptr, lightDesktop, ThemeMode::dark);
  EXPECT_EQ(center.appearance(), Appearance::dark);
  EXPECT_EQ(center.desktopAppearance(), Appearance::light);

  struct Case {
    const char* name;
    std::optional<QColor> tray;
    Appearance desktop;
    QColor panel;
    QColor ink;
  };
  const Case cases[] = {
      {"light-desktop", std::nullopt, center.desktopAppearance(), QColor(0xf2, 0xf2, 0xf2),
       Theme::ink.resolved(Appearance::light)},
      {"dark-desktop", std::nullopt, Appearance::dark, QColor(0x24, 0x24, 0x24), Theme::ink.resolved(Appearance::dark)},
      {"tray-asks-white", QColor(Qt::white), Appearance::light, QColor(0x30, 0x30, 0x30), QColor(Qt::white)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QColor ink = StatusItem::trayInk(c.tray, c.desktop);
    EXPECT_EQ(ink.rgb(), c.ink.rgb());
    const QImage icon = StatusItem::icon(QStringLiteral("asterisk"), ink).pixmap(22, 22).toImage();
    QImage panel(22, 22, QImage::Format_ARGB32);
    panel.fill(c.panel);
    QPainter p(&panel);
    p.drawImage(0, 0, icon);
    p.end();
    // Most of the symbol's pixels stand off the panel by far.
    int strong = 0, drawn = 0;
    for (int y = 0; y < 22; ++y)
      for (int x = 0; x < 22; ++x) {
        if (icon.pixelColor(x, y).alpha() < 250) continue;
        ++drawn;
        if (std::abs(panel.pixelColor(x, y).lightnessF() - c.panel.lightnessF()) > 0.5) ++strong;
      }
    EXPECT_GT(drawn, 20);
    EXPECT_GT(strong * 2, drawn) << strong << " of " << drawn;
    EXPECT_TRUE(panel.scaled(88, 88).save(outputPath(QStringLiteral("status-icon-on-%1.png").arg(c.name))));
  }
}

TEST(StatusItem, TheMenuRendersLightAndDark) {
  test::ShellKit kit(velmo::testing::testHome() + "/status-menu");
  kit.updater = false;
  kit.notes.resize(2);
  kit.settings().setClipboardHistory(true);
  AppDelegate delegate(kit.services());
  for (Appearance appearance : {Appearance::light, Appearance::dark}) {
    QMenu menu;
    Theme::setAppearance(&menu, appearance);
    menu.setPalette(Theme::palette(appearance));
    delegate.menuNeedsUpdate(menu);
    menu.resize(menu.sizeHint());
    const QImage image = menu.grab().toImage();
    EXPECT_GT(image.width(), 150);
    EXPECT_TRUE(image.save(outputPath(appearance == Appearance::dark ? QStringLiteral("status-menu-dark.png")
                                                                      : QStringLiteral("status-menu-light.png"))));
  }
}

}  // namespace
}  // namespace velmo
