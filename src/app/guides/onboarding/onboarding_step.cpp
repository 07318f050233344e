#include "app/guides/onboarding/onboarding_step.h"

namespace velmo::onboarding_step {

int rawValue(OnboardingStep step) { return static_cast<int>(step); }

std::optional<OnboardingStep> fromRawValue(int raw) {
  if (raw < 0 || raw > 4) return std::nullopt;
  return static_cast<OnboardingStep>(raw);
}

std::string label(OnboardingStep step) {
  switch (step) {
    case OnboardingStep::welcome: return "Welcome";
    case OnboardingStep::connect: return "Connect";
    case OnboardingStep::permissions: return "Permissions";
    case OnboardingStep::opening: return "Opening";
    case OnboardingStep::ready: return "Ready";
  }
  return {};
}

OnboardingStep next(OnboardingStep step) { return fromRawValue(rawValue(step) + 1).value_or(OnboardingStep::ready); }

OnboardingStep previous(OnboardingStep step) {
  return fromRawValue(rawValue(step) - 1).value_or(OnboardingStep::welcome);
}

}  // namespace velmo::onboarding_step
