// The app's windows on a small screen (1024 × 600, a netbook's), as the
// window manager frames them: each opens inside the screen's available area,
// shrunk as far as its minimum size allows, with its title bar on the
// screen; a frame saved on a larger screen comes back inside this one.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <cstdlib>
#include <functional>

#include "app/avatar/character_portrait.h"
#include "app/canvas/canvas_controller.h"
#include "app/guides/feature_guide_controller.h"
#include "app/guides/legal/legal_window_controller.h"
#include "app/guides/onboarding/onboarding_window_controller.h"
#include "app/look/theme.h"
#include "app/look/window_frame.h"
#include "app/meetings/meeting_window_controller.h"
#include "app/settings/settings_page.h"
#include "app/settings/settings_window.h"
#include "platform/user_defaults.h"
#include "pointer_helpers.h"
#include "process_setup.h"
#include "qt/settings_kit.h"
#include "x11/x11_session.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

VELMO_PROCESS_SETUP(sizeTheScreen) { setenv("VELMO_X11_SCREEN", "1024x600x24", 0); }

struct Opened {
  const char* name;
  std::function<void()> show;
  std::function<QWidget*()> window;
};

const std::vector<Opened>& windows() {
  static const std::vector<Opened> all = {
      {"settings", [] { SettingsWindowController::shared().show(); },
       [] { return static_cast<QWidget*>(SettingsWindowController::shared().window()); }},
      {"legal", [] { LegalWindowController::shared().show(LegalDocument::terms); },
       [] { return LegalWindowController::shared().window(); }},
      {"meeting notes", [] { MeetingWindowController::shared().show(); },
       [] { return MeetingWindowController::shared().window(); }},
      {"guide", [] { FeatureGuideController::shared().show(); }, [] { return FeatureGuideController::shared().window(); }},
      {"canvas", [] { CanvasController::shared().open("A draft", std::nullopt); },
       [] { return CanvasController::shared().window(); }},
      {"setup", [] { OnboardingWindowController::shared().show(OnboardingStep::welcome); },
       [] { return OnboardingWindowController::shared().window(); }},
  };
  return all;
}

// Whether the window manager has framed the window where Qt has it, inside
// the area: wholly, or, when even its minimum size is larger, its title bar
// and sides, its bottom at the most the frame's own height out.
bool framedInside(const QWidget* window, const QRect& area) {
  const QRect frame = window->frameGeometry();
  if (frame == window->geometry() || serverPosition(window->winId()) != window->geometry().topLeft()) return false;
  const bool minimumOut = window->minimumHeight() + (frame.height() - window->height()) > area.height();
  return frame.left() >= area.left() && frame.top() >= area.top() && frame.right() <= area.right() &&
         (frame.bottom() <= area.bottom() || (minimumOut && window->height() == window->minimumHeight()));
}

void closeAll() {
  for (const Opened& o : windows()) {
    if (QWidget* w = o.window(); w && w->isVisible()) w->close();
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(SmallScreen, EveryWindowOpensInsideTheAvailableArea) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  ASSERT_EQ(area.size(), QSize(1024, 600));
  // Twice: the first window is framed before the app knows the window
  // manager's frame, the second time it knows.
  for (int round = 0; round < 2; ++round) {
    for (const Opened& o : windows()) {
      SCOPED_TRACE(std::string(o.name) + " round " + std::to_string(round));
      o.show();
      QWidget* window = o.window();
      ASSERT_NE(window, nullptr);
      EXPECT_TRUE(waitUntil([&] { return window->isVisible() && framedInside(window, area); }, 20s))
          << "frame " << window->frameGeometry().x() << "," << window->frameGeometry().y() << " "
          << window->frameGeometry().width() << "x" << window->frameGeometry().height() << "; minimum "
          << window->minimumHeight();
      EXPECT_GE(window->width(), window->minimumWidth());
      EXPECT_GE(window->height(), window->minimumHeight());
      window->close();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
}

// A frame saved on a larger screen, far out of this one's area, comes back
// inside it.
TEST(SmallScreen, AFrameSavedOnALargerScreenComesBackInside) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  {
    // What a window 1800 × 1100 at (1500, 900) saves on a larger screen.
    QWidget big;
    big.setGeometry(1500, 900, 1800, 1100);
    UserDefaults::standard().set(WindowFrame::key(SettingsWindowController::frameName).toStdString(),
                                 DefaultsValue::data(big.saveGeometry().toStdString()));
  }
  SettingsWindowController::shared().show();
  QWidget* window = SettingsWindowController::shared().window();
  EXPECT_TRUE(waitUntil([&] { return window->isVisible() && framedInside(window, area); }, 20s))
      << "frame " << window->frameGeometry().x() << "," << window->frameGeometry().y() << " "
      << window->frameGeometry().width() << "x" << window->frameGeometry().height();
  closeAll();
}

// Pictures for the eye: every settings page on this screen, light and dark.
TEST(SmallScreen, SettingsPagesPictures) {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/look/small-screen");
  QDir().mkpath(dir);
  SettingsWindowController& controller = SettingsWindowController::shared();
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  for (const bool dark : {false, true}) {
    for (const SettingsPage& page : SettingsPage::all()) {
      SCOPED_TRACE(page.title.toStdString());
      controller.model().setSelected(page.title);
      controller.show();
      SettingsRoot* window = controller.window();
      // Nothing of a page left behind draws over the new one, from the click on.
      for (const CharacterPortrait* portrait : window->findChildren<CharacterPortrait*>()) {
        if (portrait->isVisible()) {
          EXPECT_TRUE(window->pageView()->isAncestorOf(portrait));
        }
      }
      Theme::setAppearance(window, dark ? Appearance::dark : Appearance::light);
      ASSERT_TRUE(waitUntil([&] { return window->isVisible() && framedInside(window, area); }, 20s));
      // The page shown, laid out.
      auto* column = window->findChild<QWidget*>(QStringLiteral("pageColumn"));
      ASSERT_NE(column, nullptr);
      QWidget* shown = nullptr;
      // As between a user's clicks, the page left goes once the new one shows.
      ASSERT_TRUE(waitUntil([&] {
        shown = window->pageView();
        int frames = 0;
        for (const QWidget* frame : column->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
          frames += frame->isVisible() ? 1 : 0;
        return shown != nullptr && shown->isVisible() && shown->width() > 0 && frames == 1;
      }));
      // Narrower than its widest, the page fills the column.
      EXPECT_EQ(shown->width(), column->width());
      const QImage shot = window->grab().toImage();
      // The whole window in the theme: the sidebar's well at its foot, the
      // heading's paper at the window's top right corner.
      EXPECT_TRUE(testing::nearColour(shot.pixelColor(QPoint(8, shot.height() - 8)), Theme::well.in(window)));
      EXPECT_TRUE(testing::nearColour(shot.pixelColor(QPoint(shot.width() - 10, 10)), Theme::paper.in(window)));
      shot.save(dir + QStringLiteral("/%1-%2.png").arg(QString(page.title).replace(QLatin1Char(' '), QLatin1Char('-')),
                                                      dark ? QStringLiteral("dark") : QStringLiteral("light")));
    }
  }
  closeAll();
}

}  // namespace
}  // namespace velmo::test::x11
