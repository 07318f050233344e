// GuideModel: what the feature guide's views share: the features, the one
// whose page is open (none: the home page) and the tick, which the window's
// timer raises every 1.5 seconds so readiness is checked again. Kept for the
// whole run; each window the controller builds shows this same model. GUI
// thread.
#pragma once

#include <QObject>
#include <optional>
#include <vector>

#include "app/guides/feature.h"

namespace velmo {

class GuideModel : public QObject {
  Q_OBJECT

 public:
  explicit GuideModel(QObject* parent = nullptr) : QObject(parent) {}

  const std::vector<Feature>& features() const { return features_; }
  void setFeatures(std::vector<Feature> features);
  const std::optional<Feature>& selected() const { return selected_; }
  void setSelected(std::optional<Feature> feature);
  int tick() const { return tick_; }
  void setTick(int tick);

  // The position of the first feature with the id, or nothing.
  std::optional<std::size_t> indexOf(const Feature& feature) const;

 signals:
  void featuresChanged();
  void selectedChanged();
  void tickChanged(int tick);

 private:
  std::vector<Feature> features_;
  std::optional<Feature> selected_;
  int tick_ = 0;
};

}  // namespace velmo
