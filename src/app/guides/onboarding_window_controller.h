// OnboardingWindowController: the first-run setup window. Not built yet:
// the settings window, on its General page, stands in for it, so that a new
// user can still connect a provider. GUI thread.
#pragma once

namespace velmo {

enum class OnboardingStep { welcome, connect, permissions, opening, ready };

class OnboardingWindowController {
 public:
  static OnboardingWindowController& shared();
  // Opens the setup on the step.
  void show(OnboardingStep step);
};

}  // namespace velmo
