#include "app/guides/feature_demo.h"

#include <QPainter>

#include "app/look/painting.h"
#include "app/look/theme.h"

namespace velmo {

FeatureDemo::FeatureDemo(Feature::Demo demo, QWidget* parent) : QWidget(parent), demo_(demo) {
  setFixedSize(kWidth, kHeight);
}

void FeatureDemo::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF body = QRectF(rect());
  Paint::fillRounded(p, body, 16, Theme::well.in(this));
  Paint::strokeInside(p, body, 16, Theme::edge.in(this, 0.25), 1.5);
}

}  // namespace velmo
