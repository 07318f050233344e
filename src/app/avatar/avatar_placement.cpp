#include "app/avatar/avatar_placement.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "core/numbers.h"

namespace velmo::AvatarPlacement {

namespace {

constexpr std::string_view kSpace = " \t\n\r\f\v";

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// One coordinate, spaces around it allowed; with `decimalComma`, its one
// comma is its decimal point.
std::optional<double> coordinate(std::string_view text, bool decimalComma) {
  std::string number(trimmed(text));
  if (decimalComma) {
    const auto comma = number.find(',');
    if (comma != std::string::npos) {
      if (number.find(',', comma + 1) != std::string::npos) return std::nullopt;
      number[comma] = '.';
    }
  }
  const std::optional<double> value = numbers::parseDouble(number);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

}  // namespace

std::string pointString(QPointF point) {
  return "{" + numbers::formatGeneral(point.x()) + ", " + numbers::formatGeneral(point.y()) + "}";
}

std::optional<QPointF> parsePoint(const std::string& text) {
  std::string_view body = trimmed(text);
  if (body.size() < 2 || body.front() != '{' || body.back() != '}') return std::nullopt;
  body = body.substr(1, body.size() - 2);
  const auto comma = body.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  if (body.find(',', comma + 1) == std::string_view::npos) {
    const auto x = coordinate(body.substr(0, comma), false);
    const auto y = coordinate(body.substr(comma + 1), false);
    if (!x || !y) return std::nullopt;
    return QPointF(*x, *y);
  }
  // Earlier builds wrote the numbers in the desktop's own form, so a German
  // desktop stored "{300,5, 400,25}": the one comma followed by a space
  // parts the two numbers, each of which may have a decimal comma.
  std::size_t separator = std::string_view::npos;
  for (std::size_t at = body.find(','); at != std::string_view::npos; at = body.find(',', at + 1)) {
    if (at + 1 >= body.size() || kSpace.find(body[at + 1]) == std::string_view::npos) continue;
    if (separator != std::string_view::npos) return std::nullopt;
    separator = at;
  }
  if (separator == std::string_view::npos) return std::nullopt;
  const auto x = coordinate(body.substr(0, separator), true);
  const auto y = coordinate(body.substr(separator + 1), true);
  if (!x || !y) return std::nullopt;
  return QPointF(*x, *y);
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

std::optional<QPointF> backInside(QPointF center, const std::vector<QRectF>& available) {
  const QRectF* nearest = nullptr;
  double nearestDistance = 0;
  for (const QRectF& area : available) {
    if (holds(area, center)) return std::nullopt;
    const double dx = std::max({area.left() - center.x(), 0.0, center.x() - (area.left() + area.width())});
    const double dy = std::max({area.top() - center.y(), 0.0, center.y() - (area.top() + area.height())});
    const double distance = std::hypot(dx, dy);
    if (nearest == nullptr || distance < nearestDistance) {
      nearest = &area;
      nearestDistance = distance;
    }
  }
  if (nearest == nullptr) return std::nullopt;
  const auto clampAxis = [](double value, double from, double length) {
    if (length < 2 * kHomeInset) return from + length / 2;
    return std::clamp(value, from + kHomeInset, from + length - kHomeInset);
  };
  return QPointF(clampAxis(center.x(), nearest->left(), nearest->width()),
                 clampAxis(center.y(), nearest->top(), nearest->height()));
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
