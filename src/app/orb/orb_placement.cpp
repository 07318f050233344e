#include "app/orb/orb_placement.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <charconv>
#include <cmath>

#include "app/foundation/screen_coordinates.h"

namespace velmo::orb_placement {

bool contains(const QRectF& r, QPointF p) {
  return p.x() >= minX(r) && p.x() < maxX(r) && p.y() >= minY(r) && p.y() < maxY(r);
}

double intersectionArea(const QRectF& a, const QRectF& b) {
  const double w = std::min(maxX(a), maxX(b)) - std::max(minX(a), minX(b));
  const double h = std::min(maxY(a), maxY(b)) - std::max(minY(a), minY(b));
  if (w <= 0 || h <= 0) return 0;
  return w * h;
}

Desktop Desktop::current() {
  Desktop desktop;
  const QRect primary = ScreenCoordinates::primaryScreenGeometry();
  const QList<QScreen*> screens = QGuiApplication::screens();
  for (qsizetype i = 0; i < screens.size(); ++i) {
    QScreen* s = screens[i];
    desktop.screens.push_back({ScreenCoordinates::placementFromRoot(QRectF(s->geometry()), primary),
                               ScreenCoordinates::placementFromRoot(QRectF(s->availableGeometry()), primary)});
    if (s == QGuiApplication::primaryScreen()) desktop.main = static_cast<std::size_t>(i);
  }
  // The pointer's pixel, as a point: its top-left corner in root coordinates.
  const QPoint pointer = QCursor::pos();
  desktop.mouse = QPointF(pointer.x() - primary.x(), static_cast<double>(primary.y()) + primary.height() - pointer.y());
  return desktop;
}

std::optional<std::size_t> screenUnderMouse(const Desktop& desktop) {
  for (std::size_t i = 0; i < desktop.screens.size(); ++i) {
    if (contains(desktop.screens[i].frame, desktop.mouse)) return i;
  }
  if (desktop.main && *desktop.main < desktop.screens.size()) return desktop.main;
  if (!desktop.screens.empty()) return 0;
  return std::nullopt;
}

std::optional<std::size_t> screenFor(const QRectF& rect, const Desktop& desktop) {
  std::optional<std::size_t> best;
  double bestArea = 0;
  for (std::size_t i = 0; i < desktop.screens.size(); ++i) {
    const double area = intersectionArea(desktop.screens[i].frame, rect);
    if (!best || area > bestArea) {
      best = i;
      bestArea = area;
    }
  }
  if (best && bestArea > 0) return best;
  return screenUnderMouse(desktop);
}

Placed position(QSizeF panel, const std::optional<QRectF>& near, const Desktop& desktop) {
  double x0 = 0;
  double top0 = 0;
  std::optional<std::size_t> screen;
  if (near) {
    x0 = minX(*near);
    top0 = minY(*near) - kGap;
    screen = screenFor(*near, desktop);
  } else {
    x0 = desktop.mouse.x() - kPointerLeft;
    top0 = desktop.mouse.y() - kPointerBelow;
    screen = screenFor(QRectF(x0, top0, 1, 1), desktop);
  }
  double top = top0 + kShiftUp;
  double x = x0 - kShiftLeft;
  if (screen) {
    const QRectF v = desktop.screens[*screen].visibleFrame;
    const double w = panel.width();
    const double h = panel.height();
    // Flip above when there is too little room below and enough above.
    if (near && top - kRoomBelow < minY(v) && maxY(*near) + kRoomBelow < maxY(v)) top = maxY(*near) + kGap + h;
    // The lower bound first; the upper bound wins.
    top = std::min(std::max(top, minY(v) + h + kClampVertical), maxY(v) - kClampVertical);
    x = std::min(std::max(x, minX(v) + kClampHorizontal), maxX(v) - w - kClampHorizontal);
  }
  return {QPointF(x, top), top};
}

std::optional<QRectF> keepOnScreen(const QRectF& frame, const Desktop& desktop) {
  const std::optional<std::size_t> screen = screenFor(frame, desktop);
  if (!screen) return std::nullopt;
  const QRectF v = desktop.screens[*screen].visibleFrame.adjusted(kScreenInset, kScreenInset, -kScreenInset,
                                                                  -kScreenInset);
  double x = std::max(frame.x(), minX(v));
  x = std::min(x, maxX(v) - frame.width());
  double y = frame.y();
  if (frame.height() <= v.height()) {
    y = std::max(y, minY(v));
    y = std::min(y, maxY(v) - frame.height());
  } else {
    // Taller than the visible area: the top stays visible.
    y = maxY(v) - frame.height();
  }
  if (x == frame.x() && y == frame.y()) return std::nullopt;
  return QRectF(x, y, frame.width(), frame.height());
}

Placed placeIgnoringScreen(QSizeF panel, const std::optional<QRectF>& anchor, const std::optional<QRectF>& caret,
                           OrbPlacement setting, const std::optional<std::string>& saved, const Desktop& desktop) {
  if (anchor) return position(panel, anchor, desktop);
  switch (setting) {
    case OrbPlacement::nearCursor:
      return position(panel, caret, desktop);
    case OrbPlacement::lastPosition: {
      if (saved) {
        const QPointF point = pointFromText(*saved);
        for (const Screen& screen : desktop.screens) {
          const QRectF around = screen.visibleFrame.adjusted(-kSavedTolerance, -kSavedTolerance, kSavedTolerance,
                                                             kSavedTolerance);
          if (contains(around, point)) return {point, point.y()};
        }
      }
      return position(panel, caret, desktop);
    }
    case OrbPlacement::screenCenter: {
      const std::optional<std::size_t> screen = screenUnderMouse(desktop);
      if (!screen) return position(panel, caret, desktop);
      const QRectF v = desktop.screens[*screen].visibleFrame;
      const double top = minY(v) + kCenterHeight * v.height();
      return {QPointF(midX(v) - 0.5 * panel.width(), top), top};
    }
  }
  return position(panel, caret, desktop);
}

namespace {

std::string number(double value) {
  if (!std::isfinite(value)) value = 0;
  if (value == 0) value = 0;  // no "-0"
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// The next number in `text` from `pos` on (skipping anything that is not one);
// nothing when there is none.
std::optional<double> nextNumber(std::string_view text, std::size_t& pos) {
  while (pos < text.size()) {
    const char c = text[pos];
    const bool starts = (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.';
    if (starts) {
      double value = 0;
      const char* begin = text.data() + pos + (c == '+' ? 1 : 0);
      const auto result = std::from_chars(begin, text.data() + text.size(), value);
      if (result.ec == std::errc()) {
        pos = static_cast<std::size_t>(result.ptr - text.data());
        if (!std::isfinite(value)) return std::nullopt;
        return value;
      }
    }
    // A number is separated from the next by a comma: stop at it only after
    // a number was read (the caller's business), so just move on here.
    ++pos;
  }
  return std::nullopt;
}

}  // namespace

std::string pointText(QPointF point) { return "{" + number(point.x()) + ", " + number(point.y()) + "}"; }

QPointF pointFromText(std::string_view text) {
  std::size_t pos = 0;
  const std::optional<double> x = nextNumber(text, pos);
  if (!x) return {};
  const std::optional<double> y = nextNumber(text, pos);
  return QPointF(*x, y.value_or(0));
}

}  // namespace velmo::orb_placement
