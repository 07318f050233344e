#include "app/settings/settings_window.h"

#include "core/log.h"

namespace velmo {

void SettingsModel::setSelected(const QString& title) {
  if (title == selected_) return;
  selected_ = title;
  emit selectedChanged(title);
}

SettingsWindowController& SettingsWindowController::shared() {
  static SettingsWindowController* controller = new SettingsWindowController;
  return *controller;
}

void SettingsWindowController::show() { logLine("the settings window isn't built yet"); }

}  // namespace velmo
