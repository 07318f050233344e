// FeatureDemo: the 400 × 300 frame on a feature's page where the feature's
// animated scene plays. Until the scenes are drawn it shows the framed well
// alone. GUI thread.
#pragma once

#include <QWidget>

#include "app/guides/feature.h"

namespace velmo {

class FeatureDemo : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 400;
  static constexpr int kHeight = 300;

  explicit FeatureDemo(Feature::Demo demo, QWidget* parent = nullptr);
  Feature::Demo demo() const { return demo_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Feature::Demo demo_;
};

}  // namespace velmo
