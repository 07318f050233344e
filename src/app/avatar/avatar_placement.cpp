#include "app/avatar/avatar_placement.h"

#include <cmath>
#include <cstdio>
#include <regex>

namespace velmo::AvatarPlacement {

std::string pointString(QPointF point) {
  char text[64];
  std::snprintf(text, sizeof text, "{%g, %g}", point.x(), point.y());
  return text;
}

std::optional<QPointF> parsePoint(const std::string& text) {
  static const std::regex form(R"(\s*\{\s*([-+0-9.eE]+)\s*,\s*([-+0-9.eE]+)\s*\}\s*)");
  std::smatch m;
  if (!std::regex_match(text, m, form)) return std::nullopt;
  try {
    std::size_t used = 0;
    const double x = std::stod(m[1].str(), &used);
    if (used != m[1].str().size()) return std::nullopt;
    const double y = std::stod(m[2].str(), &used);
    if (used != m[2].str().size()) return std::nullopt;
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    return QPointF(x, y);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

QPointF homeCenter(const QRectF& v, ScreenCorner corner) {
  const double left = v.left() + kHomeInset, right = v.left() + v.width() - kHomeInset;
  // y grows upwards: the rectangle's y is its bottom edge.
  const double bottom = v.top() + kHomeInset, top = v.top() + v.height() - kHomeInset;
  switch (corner) {
    case ScreenCorner::bottomRight: return {right, bottom};
    case ScreenCorner::bottomLeft: return {left, bottom};
    case ScreenCorner::topRight: return {right, top};
    case ScreenCorner::topLeft: return {left, top};
  }
  return {right, bottom};
}

namespace {

// Closed on every side, as a point on a screen's edge is on the screen.
bool holds(const QRectF& r, QPointF p) {
  return p.x() >= r.left() && p.x() <= r.left() + r.width() && p.y() >= r.top() && p.y() <= r.top() + r.height();
}

}  // namespace

QPointF savedCenter(const std::optional<std::string>& center, const std::optional<std::string>& legacyOrigin,
                    const std::vector<QRectF>& screens, const QRectF& mainScreen, ScreenCorner corner) {
  std::optional<QPointF> point;
  if (center) {
    point = parsePoint(*center);
  } else if (legacyOrigin) {
    if (auto origin = parsePoint(*legacyOrigin)) point = *origin + QPointF(kLegacyOriginOffset, kLegacyOriginOffset);
  }
  if (point) {
    for (const QRectF& screen : screens)
      if (holds(screen, *point)) return *point;
  }
  return homeCenter(mainScreen, corner);
}

std::size_t screenFor(QPointF center, const std::vector<QRectF>& screens, std::size_t main) {
  for (std::size_t i = 0; i < screens.size(); ++i)
    if (holds(screens[i], center)) return i;
  return main;
}

double travelSeconds(double distance) { return std::min(distance / 1600 + 0.5, 1.4); }

IdleOutcome checkIdle(const IdleInputs& in) {
  if (!in.shown || in.travelling) return IdleOutcome::hidden;
  if (in.behavior == AvatarIdleBehavior::stay) return IdleOutcome::stays;
  if (!in.phaseIdle) return IdleOutcome::busy;
  if (in.orbOpen) return IdleOutcome::orbOpen;
  if (in.hoveredOrDropTarget) return IdleOutcome::engaged;
  if (in.sleeping) return IdleOutcome::asleep;
  const double threshold = in.returnDelay > 3 ? static_cast<double>(in.returnDelay) : 3.0;
  if (in.sinceInteraction < threshold) return IdleOutcome::tooSoon;
  const QPointF home = homeCenter(in.screen, in.corner);
  const QPointF d = in.center - home;
  if (std::hypot(d.x(), d.y()) <= 4) return IdleOutcome::atHome;
  if (in.behavior == AvatarIdleBehavior::whenInMiddle) {
    const QRectF middle = in.screen.adjusted(in.screen.width() * 0.2, in.screen.height() * 0.2,
                                             -in.screen.width() * 0.2, -in.screen.height() * 0.2);
    if (!middle.contains(in.center)) return IdleOutcome::nearEdge;
  }
  return IdleOutcome::travels;
}

}  // namespace velmo::AvatarPlacement
