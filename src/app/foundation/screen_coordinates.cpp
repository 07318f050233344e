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

std::vector<ScreenScale> screenScales() {
  std::vector<ScreenScale> scales;
  QScreen* primary = QGuiApplication::primaryScreen();
  if (primary) scales.push_back({primary->geometry(), primary->devicePixelRatio()});
  for (QScreen* screen : QGuiApplication::screens())
    if (screen != primary) scales.push_back({screen->geometry(), screen->devicePixelRatio()});
  return scales;
}

namespace {

double usableRatio(double ratio) { return ratio > 0 ? ratio : 1; }

QRectF deviceArea(const ScreenScale& screen) {
  const double ratio = usableRatio(screen.ratio);
  return QRectF(screen.geometry.x(), screen.geometry.y(), screen.geometry.width() * ratio,
                screen.geometry.height() * ratio);
}

const ScreenScale* screenHolding(const QPointF& point, const std::vector<ScreenScale>& screens, bool device) {
  if (screens.empty()) return nullptr;
  for (const ScreenScale& screen : screens) {
    const QRectF area = device ? deviceArea(screen) : QRectF(screen.geometry);
    if (area.contains(point)) return &screen;
  }
  return &screens.front();
}

}  // namespace

QRectF logicalFromDevice(const QRectF& device, const std::vector<ScreenScale>& screens) {
  const ScreenScale* screen = screenHolding(device.center(), screens, true);
  if (screen == nullptr) return device;
  const double ratio = usableRatio(screen->ratio);
  const QPointF origin = screen->geometry.topLeft();
  return QRectF(origin + (device.topLeft() - origin) / ratio, device.size() / ratio);
}

QRectF deviceFromLogical(const QRectF& logical, const std::vector<ScreenScale>& screens) {
  const ScreenScale* screen = screenHolding(logical.center(), screens, false);
  if (screen == nullptr) return logical;
  const double ratio = usableRatio(screen->ratio);
  const QPointF origin = screen->geometry.topLeft();
  return QRectF(origin + (logical.topLeft() - origin) * ratio, logical.size() * ratio);
}

double ratioAt(const QRectF& logical, const std::vector<ScreenScale>& screens) {
  const ScreenScale* screen = screenHolding(logical.center(), screens, false);
  return screen ? usableRatio(screen->ratio) : 1;
}

}  // namespace velmo::ScreenCoordinates
