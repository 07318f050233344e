#include "app/look/steady_scroll_bar.h"

#include <QPainter>
#include <QStyleOptionSlider>

namespace velmo {

SteadyScrollBar::SteadyScrollBar(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {}

void SteadyScrollBar::paintEvent(QPaintEvent* event) {
  // Under the pointer or pressed, a part of the bar is lit: the style draws
  // it as it is now.
  if (underMouse() || isSliderDown()) {
    QScrollBar::paintEvent(event);
    return;
  }
  QStyleOptionSlider option;
  initStyleOption(&option);
  option.subControls = QStyle::SC_All;
  option.activeSubControls = QStyle::SC_None;
  const qreal ratio = devicePixelRatioF();
  const Look look{size(),           ratio, option.state, option.minimum, option.maximum, option.sliderPosition,
                  option.pageStep, palette().cacheKey(), style()};
  if (picture_.isNull() || !(look == look_)) {
    picture_ = QImage((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    picture_.setDevicePixelRatio(ratio);
    picture_.fill(Qt::transparent);
    QPainter p(&picture_);
    style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &p, this);
    look_ = look;
  }
  QPainter p(this);
  p.drawImage(QPointF(0, 0), picture_);
}

}  // namespace velmo
