// The settings window under the keyboard alone, on a real desktop: a key
// held on a switch, a routine's day or a row's header acts once, however
// long it is held.
#include <gtest/gtest.h>

#include <QAbstractAnimation>
#include <QAbstractButton>
#include <QApplication>
#include <QScrollArea>
#include <functional>
#include <string>
#include <vector>

#include "app/automation/settings_rows.h"
#include "app/foundation/app_settings.h"
#include "app/look/handheld_toggle.h"
#include "app/settings/settings_page.h"
#include "app/settings/settings_window.h"
#include "core/uuid.h"
#include "keyboard_helpers.h"
#include "pointer_helpers.h"
#include "x11/x11_session.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

// The user's own texts: snippets, actions, assistants, projects, routines.
void writeTexts(AppSettings& settings) {
  settings.setSnippets({Snippet{uuid::make(), ";date", "Today is {{date}}.", false},
                        Snippet{uuid::make(), ";sig", "Best,\nSam", false}});
  std::vector<SelectionAction> actions = SelectionAction::defaults();
  actions[0].prompt = "Improve this text:\n{{selection}}";
  settings.setActions(actions);
  Assistant assistant;
  assistant.id = uuid::make();
  assistant.name = "Editor";
  assistant.instructions = "You edit.\nBriefly.";
  assistant.character = "cat";
  assistant.effect = "none";
  settings.setAssistants({assistant});
  Project project;
  project.id = uuid::make();
  project.name = "Garden";
  project.instructions = "Roses,\ntulips.";
  settings.setProjects({project});
  Routine routine;
  routine.id = uuid::make();
  routine.name = "Morning";
  routine.prompt = "Brief me.\nShort.";
  routine.hour = 8;
  routine.weekdays = {2, 3, 4, 5, 6};
  settings.setRoutines({routine});
}

bool animating(QWidget* window) {
  for (const QAbstractAnimation* a : window->findChildren<QAbstractAnimation*>())
    if (a->state() == QAbstractAnimation::Running) return true;
  return false;
}

// Opens the settings window on a page and waits until it shows, still.
QWidget* showPage(const QString& title) {
  SettingsWindowController& controller = SettingsWindowController::shared();
  controller.show();
  controller.model().setSelected(title);
  SettingsRoot* window = controller.window();
  QWidget* shown = nullptr;
  EXPECT_TRUE(waitUntil([&] {
    shown = window->pageView();
    return shown != nullptr && shown->isVisible() && activeWindow() == window->winId() && !animating(window);
  }, 20s)) << title.toStdString();
  return shown;
}

// Opens the first record row of a page (its editor), when it has one.
void openFirstRow(QWidget* page) {
  const auto headers = page->findChildren<RowHeader*>();
  if (headers.isEmpty()) return;
  headers.front()->click();
  waitUntil([&] { return !animating(page->window()); });
}

// A key held on a control acts once: a switch flips once, a routine's day
// is taken off once, a row's header opens its row once (not open, shut,
// open…), with the X server repeating the key all along.
TEST(DesktopSettingsKeyboard, AHeldKeyActsOnceOnEachControl) {
  AppSettings& settings = AppSettings::shared();
  writeTexts(settings);
  settings.setDictateAnywhere(true);
  settings.setDictationCleanup(false);
  struct Case {
    const char* name;
    QString page;
    bool openRow;
    std::function<QAbstractButton*(QWidget* page)> control;
    const char* key;
  };
  const auto toggleNamed = [](const QString& text) {
    return [text](QWidget* page) -> QAbstractButton* {
      for (HandheldToggle* toggle : page->findChildren<HandheldToggle*>())
        if (toggle->text() == text && toggle->isVisible()) return toggle;
      return nullptr;
    };
  };
  const auto firstDay = [](QWidget* page) -> QAbstractButton* {
    for (QAbstractButton* button : page->findChildren<QAbstractButton*>())
      if (button->isCheckable() && button->isVisible() && button->text() == QStringLiteral("M")) return button;
    return nullptr;
  };
  const auto firstHeader = [](QWidget* page) -> QAbstractButton* {
    const auto headers = page->findChildren<RowHeader*>();
    return headers.isEmpty() ? nullptr : headers.front();
  };
  const Case cases[] = {
      {"a switch, Space", SettingsPage::voiceTitle, false, toggleNamed(QStringLiteral("Tidy up with AI")), "space"},
      {"a routine's day, Space", QStringLiteral("Routines"), true, firstDay, "space"},
      {"a row's header, Space", QStringLiteral("Assistants"), false, firstHeader, "space"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget* page = showPage(c.page);
    ASSERT_NE(page, nullptr);
    if (c.openRow) openFirstRow(page);
    QAbstractButton* control = c.control(page);
    ASSERT_NE(control, nullptr);
    for (QWidget* up = control->parentWidget(); up; up = up->parentWidget())
      if (auto* scroller = qobject_cast<QScrollArea*>(up)) scroller->ensureWidgetVisible(control);
    control->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return control->hasFocus(); }));
    const bool wasChecked = control->isChecked();
    int clicks = 0;
    const auto counting = QObject::connect(control, &QAbstractButton::clicked, [&] { ++clicks; });
    InputLog log(page->window()->windowHandle());
    ASSERT_EQ(holdKey(c.key, "2"), 0);
    ASSERT_TRUE(keysHandled(log));
    QObject::disconnect(counting);
    EXPECT_GE(log.presses.size(), 10u) << "the server did not repeat the key";
    EXPECT_EQ(clicks, 1);
    if (control->isCheckable()) {
      EXPECT_NE(control->isChecked(), wasChecked);
    }
  }
  EXPECT_TRUE(settings.dictationCleanup());
  ASSERT_EQ(settings.routines().size(), 1u);
  EXPECT_EQ(settings.routines()[0].weekdays.size(), 4u);
  SettingsWindowController::shared().window()->close();
}

}  // namespace VELMO_UNITY_ID
}  // namespace velmo::test::x11
