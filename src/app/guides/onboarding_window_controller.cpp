#include "app/guides/onboarding_window_controller.h"

#include "core/log.h"

namespace velmo {

OnboardingWindowController& OnboardingWindowController::shared() {
  static OnboardingWindowController controller;
  return controller;
}

void OnboardingWindowController::show(OnboardingStep) { logLine("the first-run setup isn't built yet"); }

}  // namespace velmo
