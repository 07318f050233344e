// FeatureGuideController: the feature guide window. Not built yet: show()
// only notes the request in the log. GUI thread.
#pragma once

#include <optional>
#include <string>

namespace velmo {

class FeatureGuideController {
 public:
  static FeatureGuideController& shared();
  // Opens the guide on the named feature, or on its default with none.
  void show(const std::optional<std::string>& feature = std::nullopt);
};

}  // namespace velmo
