#include "app/avatar/visible_pixels.h"

namespace velmo {

QRegion visiblePixels(const QImage& image) {
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  QRegion region;
  // One rectangle per run of shown pixels in a row; QRegion merges the rows.
  for (int y = 0; y < argb.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    int start = -1;
    for (int x = 0; x <= argb.width(); ++x) {
      const bool shown = x < argb.width() && qAlpha(row[x]) >= 128;
      if (shown && start < 0) start = x;
      if (!shown && start >= 0) {
        region += QRect(start, y, x - start, 1);
        start = -1;
      }
    }
  }
  return region;
}

QImage atFullStrength(const QImage& image) {
  QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < argb.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(argb.scanLine(y));
    for (int x = 0; x < argb.width(); ++x)
      row[x] = qAlpha(row[x]) >= 128 ? (row[x] | 0xff000000u) : 0u;
  }
  return argb;
}

}  // namespace velmo
