#include "app/guides/onboarding_window_controller.h"

#include "app/settings/settings_page.h"
#include "app/settings/settings_window.h"
#include "app/shell/first_window.h"

namespace velmo {

OnboardingWindowController& OnboardingWindowController::shared() {
  static OnboardingWindowController controller;
  return controller;
}

void OnboardingWindowController::show(OnboardingStep step) {
  // Nothing marks the setup as done while it is a stand-in: opening the
  // settings at every launch would greet a user whose provider works.
  if (step == OnboardingStep::welcome) {
    FirstWindow::open();
    return;
  }
  SettingsWindowController& settings = SettingsWindowController::shared();
  settings.model().setSelected(SettingsPage::generalTitle);
  settings.show();
}

}  // namespace velmo
