// OnboardingWindowController: the first-run setup window. Not built yet: the
// settings window, on its General page, stands in for it, so that a new user
// can still connect a provider. At launch (the welcome step) it opens only
// while the chosen provider is not ready; asked for from the tray menu it
// always opens. GUI thread.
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
