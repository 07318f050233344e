// Pictures of widgets for tests that compare what is painted.
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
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

// Pixels of two pictures of one size more than `tolerance` apart (a step or
// two of rounding where an edge pixel is composed), and the box around them.
inline int differing(const QImage& a, const QImage& b, int tolerance, QRect* within = nullptr) {
  int count = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (apart(a.pixel(x, y), b.pixel(x, y)) > tolerance) {
        ++count;
        if (within != nullptr) *within |= QRect(x, y, 1, 1);
      }
  return count;
}

}  // namespace velmo::testing
