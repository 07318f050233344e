#include "app/foundation/screen_coordinates.h"

#include <QGuiApplication>
#include <QScreen>

namespace velmo::ScreenCoordinates {

// The primary screen's bottom edge in root coordinates; QRect::bottom() is one
// pixel short of it.
static double bottomEdge(const QRect& primary) { return static_cast<double>(primary.y()) + primary.height(); }

QRectF placementFromRoot(const QRectF& root, const QRect& primaryScreen) {
  return QRectF(root.x() - primaryScreen.x(), bottomEdge(primaryScreen) - (root.y() + root.height()), root.width(),
                root.height());
}

QRectF rootFromPlacement(const QRectF& placement, const QRect& primaryScreen) {
  return QRectF(placement.x() + primaryScreen.x(), bottomEdge(primaryScreen) - (placement.y() + placement.height()),
                placement.width(), placement.height());
}

QRectF globalFromRoot(const QRectF& root, const QRect& primaryScreen) {
  return root.translated(-primaryScreen.x(), -primaryScreen.y());
}

QRectF rootFromGlobal(const QRectF& global, const QRect& primaryScreen) {
  return global.translated(primaryScreen.x(), primaryScreen.y());
}

QRect primaryScreenGeometry() {
  if (QScreen* screen = QGuiApplication::primaryScreen()) return screen->geometry();
  return {};
}

}  // namespace velmo::ScreenCoordinates
