// Opening a page of the settings window as the user does, and waiting until
// it stands still.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractAnimation>
#include <QString>
#include <QWidget>
#include <functional>

#include "app/automation/record_list_page.h"
#include "app/settings/settings_window.h"
#include "x11/x11_session.h"

namespace velmo::test::x11 {

inline bool animating(QWidget* window) {
  for (const QAbstractAnimation* a : window->findChildren<QAbstractAnimation*>())
    if (a->state() == QAbstractAnimation::Running) return true;
  return false;
}

// Opens the settings window on a page and waits until it shows, has the
// keyboard, stands still and is `ready`.
inline QWidget* showSettingsPage(const QString& title, const std::function<bool(QWidget*)>& ready = {}) {
  SettingsWindowController& controller = SettingsWindowController::shared();
  controller.show();
  controller.model().setSelected(title);
  SettingsRoot* window = controller.window();
  QWidget* shown = nullptr;
  EXPECT_TRUE(waitUntil([&] {
    shown = window->pageView();
    return shown != nullptr && shown->isVisible() && (!ready || ready(shown)) &&
           activeWindow() == window->winId() && !animating(window);
  }, 20s)) << title.toStdString();
  return shown;
}

// Closes the settings window, lets `write` store the records, and opens the
// window again on their page.
inline RecordListPage* showRecordPage(const char* title, const std::function<void()>& write) {
  SettingsWindowController& controller = SettingsWindowController::shared();
  if (QWidget* open = controller.window()) open->close();
  write();
  RecordListPage* page = nullptr;
  showSettingsPage(QString::fromUtf8(title), [&](QWidget* shown) {
    page = qobject_cast<RecordListPage*>(shown);
    if (page == nullptr) page = shown->findChild<RecordListPage*>();
    return page != nullptr;
  });
  return page;
}

}  // namespace velmo::test::x11
