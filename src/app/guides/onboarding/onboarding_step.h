// OnboardingStep: the five steps of the first-run setup, in their order
// (which "next", "previous" and the progress row follow).
#pragma once

#include <array>
#include <optional>
#include <string>

namespace velmo {

enum class OnboardingStep { welcome = 0, connect = 1, permissions = 2, opening = 3, ready = 4 };

namespace onboarding_step {

inline constexpr std::array<OnboardingStep, 5> allCases = {OnboardingStep::welcome, OnboardingStep::connect,
                                                           OnboardingStep::permissions, OnboardingStep::opening,
                                                           OnboardingStep::ready};
int rawValue(OnboardingStep step);
// The step of a raw value; nothing outside 0…4.
std::optional<OnboardingStep> fromRawValue(int raw);
// Its label in the progress row: "Welcome", "Connect", "Permissions",
// "Opening", "Ready".
std::string label(OnboardingStep step);
// The step one later (`ready` stays) and one earlier (`welcome` stays).
OnboardingStep next(OnboardingStep step);
OnboardingStep previous(OnboardingStep step);

}  // namespace onboarding_step
}  // namespace velmo
