#include "app/guides/guide_model.h"

namespace velmo {

void GuideModel::setFeatures(std::vector<Feature> features) {
  features_ = std::move(features);
  emit featuresChanged();
}

void GuideModel::setSelected(std::optional<Feature> feature) {
  selected_ = std::move(feature);
  emit selectedChanged();
}

void GuideModel::setTick(int tick) {
  tick_ = tick;
  emit tickChanged(tick_);
}

std::optional<std::size_t> GuideModel::indexOf(const Feature& feature) const {
  for (std::size_t i = 0; i < features_.size(); ++i) {
    if (features_[i] == feature) return i;
  }
  return std::nullopt;
}

}  // namespace velmo
