// The settings window maximised on a large screen (3840 × 2160): every page
// keeps a width a row is read across, its labels within sight of their
// switches, at the column's leading edge.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <cstdlib>

#include "app/look/handheld_toggle.h"
#include "app/look/theme.h"
#include "app/settings/settings_page.h"
#include "app/settings/settings_window.h"
#include "process_setup.h"
#include "qt/settings_kit.h"
#include "x11/x11_session.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

VELMO_PROCESS_SETUP(sizeTheScreen) { setenv("VELMO_X11_SCREEN", "3840x2160x24", 0); }

TEST(WideSettings, AMaximisedWindowKeepsEveryPageReadable) {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/look/wide-settings");
  QDir().mkpath(dir);
  SettingsWindowController& controller = SettingsWindowController::shared();
  controller.show();
  SettingsRoot* window = controller.window();
  ASSERT_TRUE(waitUntil([&] { return window->isVisible() && activeWindow() == window->winId(); }, 20s));
  window->showMaximized();
  ASSERT_TRUE(waitUntil([&] { return window->isMaximized() && window->width() > 3000; }, 20s)) << window->width();
  auto* column = window->findChild<QWidget*>(QStringLiteral("pageColumn"));
  ASSERT_NE(column, nullptr);
  for (const bool dark : {false, true}) {
    Theme::setAppearance(window, dark ? Appearance::dark : Appearance::light);
    for (const SettingsPage& page : SettingsPage::all()) {
      SCOPED_TRACE(page.title.toStdString() + (dark ? " dark" : " light"));
      controller.model().setSelected(page.title);
      QWidget* shown = nullptr;
      ASSERT_TRUE(waitUntil([&] {
        shown = window->pageView();
        return shown != nullptr && shown->isVisible() && shown->width() > 0;
      }));
      QCoreApplication::processEvents();
      EXPECT_LE(shown->width(), SettingsRoot::kPageMaximumWidth);
      EXPECT_EQ(shown->mapTo(column, QPoint(0, 0)).x(), 0) << "at the column's leading edge";
      // Every switch within sight of its label: the row no wider than the page.
      for (const HandheldToggle* toggle : shown->findChildren<HandheldToggle*>()) {
        if (!toggle->isVisible()) continue;
        EXPECT_LE(toggle->width(), SettingsRoot::kPageMaximumWidth) << toggle->text().toStdString();
      }
      const QImage shot = window->grab().toImage();
      // The picture shows the page's paper right of the page, up to the
      // window's edge.
      const int right = shown->mapTo(window, QPoint(shown->width(), 0)).x();
      const QPoint beside(right + (shot.width() - right) / 2, shot.height() / 2);
      EXPECT_TRUE(testing::nearColour(shot.pixelColor(beside), Theme::paper.in(window)));
      // Saved at full size, the page and some of the paper beside it.
      shot.copy(0, 0, std::min(shot.width(), right + 240), std::min(shot.height(), 1100)).save(dir + QStringLiteral("/%1-%2.png").arg(QString(page.title).replace(QLatin1Char(' '), QLatin1Char('-')),
                                                      dark ? QStringLiteral("dark") : QStringLiteral("light")));
    }
  }
  window->close();
}

}  // namespace
}  // namespace velmo::test::x11
