// Pictures of widgets for tests that compare what is painted.
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRegion>
#include <QWidget>
#include <algorithm>
#include <cstdlib>

namespace velmo::testing {

// The widget and its children at a scale, over a ground: paper, as in a
// window, or clear.
inline QImage shown(QWidget& w, qreal scale, const QColor& ground) {
  QImage image(w.size() * scale, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale);
  image.fill(ground);
  w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

// The largest difference of two colours in one channel.
inline int apart(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)),
                   std::abs(qAlpha(a) - qAlpha(b))});
}

}  // namespace velmo::testing
