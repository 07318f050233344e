// The app's windows on a small screen (1024 × 600, a netbook's), as the
// window manager frames them, with a desktop panel along the top or the
// bottom and without one: each opens wholly inside the screen's available
// area (the work area the panel leaves), shrunk where it must be; the
// setup's footer is always on the screen; a frame saved on a larger screen
// comes back inside this one.
#include <gtest/gtest.h>

#include <QAbstractAnimation>
#include <QAccessible>
#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolTip>
#include <QWidget>
#include <cstdlib>
#include <functional>

#include "app/automation/assistants_settings.h"
#include "app/automation/settings_rows.h"
#include "app/avatar/character_portrait.h"
#include "app/canvas/canvas_controller.h"
#include "app/foundation/app_settings.h"
#include "app/guides/feature_guide_controller.h"
#include "app/guides/legal/legal_window_controller.h"
#include "app/guides/onboarding/onboarding_view.h"
#include "app/guides/onboarding/onboarding_window_controller.h"
#include "app/look/theme.h"
#include "app/look/window_frame.h"
#include "app/model/snippet.h"
#include "app/meetings/meeting_window_controller.h"
#include "app/quick/quick_panel.h"
#include "app/quick/sticky_notes_panel.h"
#include "app/search/search_panel.h"
#include "app/settings/settings_page.h"
#include "app/settings/settings_window.h"
#include "core/mcp_config.h"
#include "core/spaces.h"
#include "core/uuid.h"
#include "platform/user_defaults.h"
#include "pointer_helpers.h"
#include "process_setup.h"
#include "qt/settings_kit.h"
#include "screen_helpers.h"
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

struct Panel {
  const char* name;
  std::optional<DesktopPanel::Edge> edge;
  QRect area;  // what it leaves of the 1024 × 600 screen
};

const std::vector<Panel>& panels() {
  static const std::vector<Panel> all = {
      {"no panel", std::nullopt, QRect(0, 0, 1024, 600)},
      {"a top panel", DesktopPanel::Edge::top, QRect(0, DesktopPanel::kHeight, 1024, 600 - DesktopPanel::kHeight)},
      {"a bottom panel", DesktopPanel::Edge::bottom, QRect(0, 0, 1024, 600 - DesktopPanel::kHeight)},
  };
  return all;
}

// The panel in place, and the app told of the area it leaves.
std::unique_ptr<DesktopPanel> placePanel(const Panel& panel) {
  auto placed = panel.edge ? std::make_unique<DesktopPanel>(*panel.edge) : nullptr;
  EXPECT_TRUE(waitUntil([&] { return QGuiApplication::primaryScreen()->availableGeometry() == panel.area; }, 20s))
      << describe(QGuiApplication::primaryScreen()->availableGeometry());
  return placed;
}

// The quick panels, which place themselves.
const std::vector<Opened>& panelWindows() {
  static const std::vector<Opened> all = {
      {"sticky notes", [] { StickyNotesPanel::shared().show(std::nullopt, std::nullopt, false); },
       [] { return static_cast<QWidget*>(StickyNotesPanel::shared().panel()); }},
      {"search", [] { SearchPanel::shared().show(); },
       [] { return static_cast<QWidget*>(SearchPanel::shared().panel()); }},
  };
  return all;
}

void closeAll() {
  for (const Opened& o : windows()) {
    if (QWidget* w = o.window(); w && w->isVisible()) w->close();
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(SmallScreen, EveryWindowOpensInsideTheAvailableArea) {
  ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(1024, 600));
  for (const Panel& panel : panels()) {
    const auto placed = placePanel(panel);
    const QRect area = panel.area;
    // Twice: the first window is framed before the app knows the window
    // manager's frame, the second time it knows.
    for (int round = 0; round < 2; ++round) {
      for (const std::vector<Opened>* list : {&windows(), &panelWindows()}) {
        for (const Opened& o : *list) {
          SCOPED_TRACE(std::string(o.name) + " with " + panel.name + ", round " + std::to_string(round));
          o.show();
          QWidget* window = o.window();
          ASSERT_NE(window, nullptr);
          EXPECT_TRUE(waitUntil([&] { return window->isVisible() && framedInside(window, area); }, 20s))
              << "frame " << describe(window->frameGeometry()) << " in " << describe(area) << "; minimum "
              << window->minimumHeight();
          EXPECT_GE(window->width(), window->minimumWidth());
          EXPECT_GE(window->height(), window->minimumHeight());
          window->close();
          QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
      }
    }
  }
}

// The setup's footer is on the screen at every step, its keys shown whole
// inside the window; the step scrolls above it to its last control.
TEST(SmallScreen, TheSetupAlwaysShowsItsFooter) {
  OnboardingWindowController& controller = OnboardingWindowController::shared();
  for (const Panel& panel : panels()) {
    const auto placed = placePanel(panel);
    for (const OnboardingStep step : onboarding_step::allCases) {
      SCOPED_TRACE(onboarding_step::label(step) + " with " + panel.name);
      controller.show(step);
      QWidget* window = controller.window();
      OnboardingView* view = controller.view();
      ASSERT_TRUE(waitUntil([&] { return window->isVisible() && framedInside(window, panel.area); }, 20s))
          << describe(window->frameGeometry());
      ASSERT_TRUE(waitUntil([&] { return view->isShown() && !view->isMoving(); }));
      QAbstractButton* button = view->defaultButton();
      ASSERT_TRUE(button->isVisible());
      const QRect shown(button->mapTo(window, QPoint(0, 0)), button->size());
      EXPECT_TRUE(window->rect().contains(shown)) << describe(shown) << " in " << describe(window->rect());
      EXPECT_TRUE(panel.area.contains(QRect(button->mapToGlobal(QPoint(0, 0)), button->size())));
      // What the step holds below the window's fold is reached by scrolling.
      auto* scroll = view->findChild<QScrollArea*>();
      ASSERT_NE(scroll, nullptr) << "the step does not scroll";
      const QWidget* shownStep = view->stepView();
      const int needed = shownStep->hasHeightForWidth() ? shownStep->heightForWidth(shownStep->width())
                                                        : shownStep->minimumSizeHint().height();
      EXPECT_GE(scroll->viewport()->height() + scroll->verticalScrollBar()->maximum(), needed);
    }
    controller.window()->close();
  }
}

// Pictures for the eye: the setup's Welcome and Ready steps on this screen
// under a top panel, light and dark, the window and the whole screen; the
// footer's main key is in each.
TEST(SmallScreen, SetupPictures) {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/look/small-screen");
  QDir().mkpath(dir);
  const auto placed = placePanel(panels()[1]);
  OnboardingWindowController& controller = OnboardingWindowController::shared();
  for (const OnboardingStep step : {OnboardingStep::welcome, OnboardingStep::ready}) {
    for (const bool dark : {false, true}) {
      controller.show(step);
      QWidget* window = controller.window();
      OnboardingView* view = controller.view();
      Theme::setAppearance(window, dark ? Appearance::dark : Appearance::light);
      ASSERT_TRUE(waitUntil([&] { return window->isVisible() && framedInside(window, panels()[1].area); }, 20s));
      ASSERT_TRUE(waitUntil([&] { return view->isShown() && !view->isMoving(); }));
      EXPECT_LE(window->height(), panels()[1].area.height());
      // As it settled: the step's scroll bar shows once its layout is done.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      const QImage shot = window->grab().toImage();
      // The footer's main key, drawn in ink, at the window's foot.
      QAbstractButton* button = view->defaultButton();
      const QPoint key = button->mapTo(window, QPoint(button->width() / 2, 4));
      ASSERT_TRUE(shot.rect().contains(key));
      EXPECT_TRUE(testing::nearColour(shot.pixelColor(key), Theme::ink.in(window)));
      const QString name = QStringLiteral("/setup-%1-%2")
                               .arg(QString::fromStdString(onboarding_step::label(step)).toLower(),
                                    dark ? QStringLiteral("dark") : QStringLiteral("light"));
      shot.save(dir + name + QStringLiteral(".png"));
      // The whole screen as the user sees it, the panel along its top: the
      // key shows on it, neither under the panel nor past the screen's foot.
      const QPoint onScreen = button->mapToGlobal(QPoint(button->width() / 2, 4));
      QImage screen;
      EXPECT_TRUE(waitUntil([&] {
        screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        return screen.rect().contains(onScreen) &&
               testing::nearColour(screen.pixelColor(onScreen), Theme::ink.in(window));
      })) << "the key at " << onScreen.x() << "," << onScreen.y() << " is not on the screen";
      screen.save(dir + name + QStringLiteral("-screen.png"));
    }
  }
  controller.window()->close();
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

// A 300-character name in each list of the settings: the page stays as wide
// as its view, with its keys on it, and no list scrolls sideways; the name
// is cut at the edge of the view it stands in, and whole in the tooltip
// over it and for readers.
TEST(SmallScreen, LongNamesInTheListsAreShortened) {
  AppSettings& settings = AppSettings::shared();
  QString longName;
  while (longName.size() < 300) longName += QStringLiteral("Research Assistant For Long Documents ");
  longName = longName.left(300).trimmed();
  const std::string name = longName.toStdString();
  Assistant assistant = assistants::newAssistant(0);
  assistant.name = name;
  settings.setAssistants({assistant});
  Project project;
  project.id = uuid::make();
  project.name = name;
  settings.setProjects({project});
  Routine routine;
  routine.id = uuid::make();
  routine.name = name;
  routine.prompt = "Summarise the news";
  settings.setRoutines({routine});
  MCPServerConfig server;
  server.id = uuid::make();
  server.name = name;
  server.command = "true";
  server.enabled = false;
  settings.setMcpServers({server});
  settings.setSnippetsEnabled(true);
  Snippet snippet;
  snippet.id = uuid::make();
  snippet.trigger = name;
  snippet.text = "Kind regards";
  settings.setSnippets({snippet});

  SettingsWindowController& controller = SettingsWindowController::shared();
  for (const QString& title : {QStringLiteral("Assistants"), QStringLiteral("Projects"), QStringLiteral("Routines"),
                               QStringLiteral("Connections"), SettingsPage::snippetsTitle}) {
    SCOPED_TRACE(title.toStdString());
    controller.model().setSelected(title);
    controller.show();
    SettingsRoot* window = controller.window();
    ASSERT_TRUE(waitUntil([&] { return window->isVisible() && window->pageView() && window->pageView()->isVisible(); },
                          20s));
    auto* form = window->pageView()->findChild<QScrollArea*>();
    ASSERT_NE(form, nullptr);
    QWidget* viewport = form->viewport();
    QLabel* label = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      for (QLabel* l : form->widget()->findChildren<QLabel*>())
        if (l->text() == longName && l->isVisible()) label = l;
      return label != nullptr && label->width() > 0;
    })) << "the name is not shown";
    // A row that opens is opened, as the user opens it to edit the name.
    for (QWidget* w = label; w != nullptr && w != form; w = w->parentWidget()) {
      if (auto* header = qobject_cast<RowHeader*>(w)) {
        EXPECT_EQ(header->accessibleName(), longName);
        header->click();
      }
    }
    ASSERT_TRUE(waitUntil([&] {
      for (const QAbstractAnimation* a : window->findChildren<QAbstractAnimation*>())
        if (a->state() == QAbstractAnimation::Running) return false;
      return true;
    }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_LE(form->widget()->width(), viewport->width()) << "the page is wider than its view";
    EXPECT_LE(form->widget()->minimumSizeHint().width(), viewport->width()) << "the page is wider than its view";
    // Every key of the page stands whole inside the view's width.
    for (QAbstractButton* key : form->widget()->findChildren<QAbstractButton*>()) {
      if (!key->isVisible() || key->text().isEmpty()) continue;
      const QRect at(key->mapTo(viewport, QPoint(0, 0)), key->size());
      EXPECT_LE(at.right(), viewport->width()) << key->text().toStdString();
    }
    // The name as drawn: narrower than the whole name, asking for no more
    // width than it has (a label that wants the whole name is cut off
    // mid-letter, without "…"), and inside every view it stands in, none
    // of which scrolls sideways.
    EXPECT_LT(label->width(), label->fontMetrics().horizontalAdvance(longName));
    EXPECT_LE(label->minimumSizeHint().width(), label->width());
    for (QWidget* w = label->parentWidget(); w != nullptr && w != window; w = w->parentWidget()) {
      auto* area = qobject_cast<QAbstractScrollArea*>(w);
      if (area == nullptr) continue;
      EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0) << area->metaObject()->className() << " scrolls sideways";
      EXPECT_LE(label->mapTo(area->viewport(), QPoint(label->width(), 0)).x(), area->viewport()->width());
    }
    // Readers hear it whole.
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(label);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->text(QAccessible::Name), longName);
    // The whole name in the tooltip over it.
    const QPoint middle = label->rect().center();
    QHelpEvent help(QEvent::ToolTip, middle, label->mapToGlobal(middle));
    QApplication::sendEvent(label, &help);
    EXPECT_TRUE(waitUntil([&] { return QToolTip::isVisible() && QToolTip::text().contains(longName); }))
        << QToolTip::text().toStdString();
    QToolTip::hideText();
  }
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
