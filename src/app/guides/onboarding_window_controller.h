// OnboardingWindowController: the first-run setup window. Not built yet:
// show() only notes the request in the log. GUI thread.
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
