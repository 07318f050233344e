#include "app/avatar/avatar_effects.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <cstdint>
#include <utility>

namespace velmo {

void PainterCellSink::fill(const std::vector<QRectF>& squares, const QColor& color) {
  QPainterPath path;
  path.setFillRule(Qt::WindingFill);
  for (const QRectF& square : squares) path.addRect(square);
  painter_.save();
  painter_.setRenderHint(QPainter::Antialiasing, false);
  painter_.fillPath(path, color);
  painter_.restore();
}

namespace AvatarEffects {

namespace {

constexpr double kA = 78.233;
constexpr double kB = 156.466;
constexpr double kC = 234.699;
constexpr double kD = 312.932;
constexpr double kE = 391.165;
constexpr double kTau = 6.283185307179586;

double fract(double x) { return x - std::floor(x); }

using Shape = std::vector<std::pair<int, int>>;

const Shape kPlus = {{0, -1}, {-1, 0}, {0, 0}, {1, 0}, {0, 1}};
const Shape kDot = {{0, 0}};
const Shape kDiamond = {{0, -1}, {-1, 0}, {1, 0}, {0, 1}};
const Shape kHeart = {{-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}, {0, 2}};
const Shape kRing = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
const Shape kBurst = {{-2, 0}, {2, 0}, {0, -2}, {0, 2}};
const Shape kSingleNote = {{1, -2}, {2, -2}, {1, -1}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}, {-1, 2}, {0, 2}};
const Shape kBeamedNotes = {{-1, -2}, {0, -2}, {1, -2}, {2, -2}, {-1, -1}, {2, -1}, {-1, 0},
                            {2, 0},   {-2, 1}, {-1, 1}, {1, 1},  {2, 1},  {-2, 2}, {1, 2}};

QColor rgba(double r, double g, double b, double a = 1) {
  return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

QColor withOpacity(QColor color, double opacity) {
  color.setAlphaF(float(opacity));
  return color;
}

struct Canvas {
  CellSink& sink;
  double cx;
  double cy;
  double cell;

  double S() const { return 8 * cell; }
  QPointF snap(double x, double y) const {
    return {cx + std::round((x - cx) / cell) * cell, cy + std::round((y - cy) / cell) * cell};
  }
  void shape(QPointF at, const Shape& cells, const QColor& color) const {
    std::vector<QRectF> squares;
    squares.reserve(cells.size());
    for (const auto& [dx, dy] : cells) squares.emplace_back(at.x() + dx * cell, at.y() + dy * cell, cell, cell);
    sink.fill(squares, color);
  }
};

double phase(int i, double t, double period) { return fract(hash(i, kB) + t / period); }

void sparkles(const Canvas& c, double t, bool front) {
  for (int i = 0; i < 10; ++i) {
    double w = 0.5 + 0.6 * hash(i, kA);
    if (hash(i, kB) <= 0.5) w = -w;
    const double theta = w * t + kTau * hash(i, kC);
    if ((std::sin(theta) > 0) != front) continue;
    const double r = c.S() + (2 + 4 * hash(i, kD)) * c.cell;
    const QPointF at = c.snap(c.cx + r * std::cos(theta), c.cy + 0.5 * r * std::sin(theta));
    const std::int64_t k = static_cast<std::int64_t>((2 + 2 * hash(i, kE)) * t + i);
    c.shape(at, k % 2 == 0 ? kPlus : kDot, rgba(1.0, 0.8, 0.3));
  }
}

void embers(const Canvas& c, double t) {
  for (int i = 0; i < 12; ++i) {
    const double u = phase(i, t, 2.2 + 1.8 * hash(i, kA));
    const double x = c.cx + 1.6 * c.S() * (hash(i, kC) - 0.5) + std::sin(i + 1.7 * t) * c.cell * u;
    const double y = c.cy + 0.6 * c.S() - 2.4 * c.S() * u;
    const QColor color = u < 0.35 ? rgba(1.0, 0.78, 0.3) : rgba(0.93, 0.42, 0.16);
    c.shape(c.snap(x, y), kDot, withOpacity(color, u > 0.85 ? 0.5 : 1));
  }
}

void ripple(const Canvas& c, double t, const QColor& ink) {
  for (int j = 0; j < 3; ++j) {
    const double f = fract(j / 3.0 + 0.45 * t);
    const double n = 9 + std::floor(7 * f);
    const double left = c.cx - n * c.cell;
    const double top = c.cy - n * c.cell;
    const double side = 2 * n * c.cell;
    const double inner = side - 2 * c.cell;
    c.sink.fill({QRectF(left + c.cell, top, inner, c.cell), QRectF(left + c.cell, top + side - c.cell, inner, c.cell),
                 QRectF(left, top + c.cell, c.cell, inner), QRectF(left + side - c.cell, top + c.cell, c.cell, inner)},
                withOpacity(ink, 0.35 * (1 - f)));
  }
}

void hearts(const Canvas& c, double t) {
  for (int i = 0; i < 6; ++i) {
    const double u = phase(i, t, 2.6 + 1.6 * hash(i, kA));
    if (u >= 0.9) continue;
    const double s = (0.7 + 0.6 * hash(i, kC)) * c.S();
    const double x = c.cx + (i % 2 == 0 ? -s : s) + std::sin(2 * t + i) * c.cell;
    const double y = c.cy + 0.5 * c.S() - 2.2 * c.S() * u;
    c.shape(c.snap(x, y), kHeart, rgba(0.95, 0.45, 0.55));
  }
}

void snow(const Canvas& c, double t, const QColor& ink) {
  for (int i = 0; i < 14; ++i) {
    const double u = phase(i, t, 3.5 + 2.5 * hash(i, kA));
    const double x = c.cx + 3.2 * c.S() * (hash(i, kC) - 0.5) + 1.5 * c.cell * std::sin(2 * i + 1.3 * t);
    const double y = c.cy - 1.6 * c.S() + 3.0 * c.S() * u;
    const QPointF at = c.snap(x, y);
    c.sink.fill({QRectF(at.x() + 0.5 * c.cell, at.y() + 0.5 * c.cell, c.cell, c.cell)}, withOpacity(ink, 0.18));
    c.shape(at, hash(i, kD) > 0.6 ? kPlus : kDot, rgba(0.78, 0.88, 1.0));
  }
}

void confetti(const Canvas& c, double t, bool front) {
  static const QColor colors[6] = {rgba(0.99, 0.91, 0.56), rgba(0.98, 0.79, 0.83), rgba(0.75, 0.86, 0.97),
                                   rgba(0.79, 0.91, 0.72), rgba(0.86, 0.81, 0.96), rgba(0.93, 0.42, 0.16)};
  for (int i = 0; i < 16; ++i) {
    if ((i % 2 == 0) != front) continue;
    const double u = phase(i, t, 2.4 + 1.8 * hash(i, kA));
    const double x = c.cx + 3.0 * c.S() * (hash(i, kC) - 0.5) + std::sin(3 * t + i) * c.cell;
    const double y = c.cy - 1.5 * c.S() + 2.8 * c.S() * u;
    const std::int64_t flip = static_cast<std::int64_t>(i + 6 * t) % 2;
    c.shape(c.snap(x, y), flip == 0 ? Shape{{0, 0}, {1, 0}} : Shape{{0, 0}, {0, 1}}, colors[i % 6]);
  }
}

void bubbles(const Canvas& c, double t) {
  const QColor color = rgba(0.55, 0.75, 0.95);
  for (int i = 0; i < 7; ++i) {
    const double u = phase(i, t, 2.8 + 2.0 * hash(i, kA));
    const double x = c.cx + 2.6 * c.S() * (hash(i, kC) - 0.5) + std::sin(i + 1.5 * t) * c.cell;
    const double y = c.cy + 0.6 * c.S() - 2.4 * c.S() * u;
    const QPointF at = c.snap(x, y);
    if (u > 0.9) {
      c.shape(at, kBurst, color);
    } else if (hash(i, kD) > 0.5) {
      c.shape(at, kRing, color);
      c.shape(at, {{-1, -1}}, QColor(255, 255, 255));
    } else {
      c.shape(at, kDiamond, color);
    }
  }
}

void music(const Canvas& c, double t, const QColor& ink) {
  for (int i = 0; i < 4; ++i) {
    const double u = fract(0.25 * i + t / (2.4 + hash(i, kA)));
    if (u >= 0.85) continue;
    const double s = c.S() + 2 * c.cell + 0.8 * u * c.S();
    const double bob = static_cast<std::int64_t>(i + 4 * t) % 2 == 1 ? c.cell : 0;
    const double x = c.cx + (i % 2 == 0 ? s : -s);
    const double y = c.cy - 1.8 * u * c.S() + bob;
    c.shape(c.snap(x, y), i == 0 || i == 3 ? kBeamedNotes : kSingleNote, withOpacity(ink, 0.75));
  }
}

}  // namespace

double hash(double i, double seed) { return fract(std::sin(12.9898 * i + seed) * 43758.5453); }

void paint(AvatarEffect effect, CellSink& sink, QSizeF size, double cell, double time, bool front, const QColor& ink) {
  const Canvas c{sink, size.width() / 2, size.height() / 2, cell};
  switch (effect) {
    case AvatarEffect::none: return;
    case AvatarEffect::sparkles: sparkles(c, time, front); return;
    case AvatarEffect::confetti: confetti(c, time, front); return;
    default: break;
  }
  if (front) return;
  switch (effect) {
    case AvatarEffect::embers: embers(c, time); break;
    case AvatarEffect::ripple: ripple(c, time, ink); break;
    case AvatarEffect::hearts: hearts(c, time); break;
    case AvatarEffect::snow: snow(c, time, ink); break;
    case AvatarEffect::bubbles: bubbles(c, time); break;
    case AvatarEffect::music: music(c, time, ink); break;
    default: break;
  }
}

void paint(AvatarEffect effect, QPainter& painter, QSizeF size, double cell, double time, bool front,
           const QColor& ink) {
  PainterCellSink sink(painter);
  paint(effect, sink, size, cell, time, front, ink);
}

}  // namespace AvatarEffects

}  // namespace velmo
