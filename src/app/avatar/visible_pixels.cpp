#include "app/avatar/visible_pixels.h"

#include <vector>

namespace velmo {

QRegion visiblePixels(const QImage& image) {
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  // One rectangle per run of shown pixels, row by row: already in the
  // y-x banded order a region is made of, so it is built in one go rather
  // than merged rectangle by rectangle.
  std::vector<QRect> runs;
  for (int y = 0; y < argb.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    int start = -1;
    for (int x = 0; x <= argb.width(); ++x) {
      const bool shown = x < argb.width() && qAlpha(row[x]) >= 128;
      if (shown && start < 0) start = x;
      if (!shown && start >= 0) {
        runs.emplace_back(start, y, x - start, 1);
        start = -1;
      }
    }
  }
  QRegion region;
  region.setRects(runs.data(), static_cast<int>(runs.size()));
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
