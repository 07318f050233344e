#include "app/guides/feature_guide_controller.h"

#include "core/log.h"

namespace velmo {

FeatureGuideController& FeatureGuideController::shared() {
  static FeatureGuideController controller;
  return controller;
}

void FeatureGuideController::show(const std::optional<std::string>&) {
  logLine("the feature guide isn't built yet");
}

}  // namespace velmo
