#include "app/guides/onboarding_window_controller.h"

#include "app/settings/settings_page.h"
#include "app/settings/settings_window.h"

namespace velmo {

OnboardingWindowController& OnboardingWindowController::shared() {
  static OnboardingWindowController controller;
  return controller;
}

void OnboardingWindowController::show(OnboardingStep) {
  SettingsWindowController& settings = SettingsWindowController::shared();
  settings.model().setSelected(SettingsPage::generalTitle);
  settings.show();
}

}  // namespace velmo
