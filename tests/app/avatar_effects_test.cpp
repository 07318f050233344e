#include "app/avatar/avatar_effects.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <cmath>

#include "app/avatar/pixel_avatar.h"

namespace velmo {
namespace VELMO_UNITY_ID {

struct Shape {
  std::vector<QRectF> squares;
  QColor color;
  friend bool operator==(const Shape&, const Shape&) = default;
};

std::ostream& operator<<(std::ostream& out, const Shape& shape) {
  out << "[" << shape.color.name(QColor::HexArgb).toStdString();
  for (const QRectF& r : shape.squares) out << " (" << r.x() << "," << r.y() << " " << r.width() << "x" << r.height() << ")";
  return out << "]";
}

class Recorder : public CellSink {
 public:
  void fill(const std::vector<QRectF>& squares, const QColor& color) override { shapes.push_back({squares, color}); }
  std::vector<Shape> shapes;
};

std::vector<Shape> record(AvatarEffect effect, double time, bool front, QColor ink = Qt::black, double cell = 3.5,
                          QSizeF size = {150, 150}) {
  Recorder recorder;
  AvatarEffects::paint(effect, recorder, size, cell, time, front, ink);
  return recorder.shapes;
}

// --- The formulas, written out once more for the check ------------------------------

constexpr double kCell = 3.5;
constexpr double kCx = 75;
constexpr double kCy = 75;
constexpr double kS = 8 * kCell;
constexpr double kPi = 3.141592653589793;

double fr(double x) { return x - std::floor(x); }
double h(int i, double seed) { return fr(std::sin(12.9898 * i + seed) * 43758.5453); }
constexpr double A = 78.233, B = 156.466, C = 234.699, D = 312.932, E = 391.165;

QPointF snapped(double x, double y) {
  return {kCx + std::round((x - kCx) / kCell) * kCell, kCy + std::round((y - kCy) / kCell) * kCell};
}

Shape shapeAt(QPointF p, std::vector<std::pair<int, int>> cells, QColor color) {
  Shape s{{}, color};
  for (auto [dx, dy] : cells) s.squares.emplace_back(p.x() + dx * kCell, p.y() + dy * kCell, kCell, kCell);
  return s;
}

QColor c(double r, double g, double b, double a = 1) { return QColor::fromRgbF(float(r), float(g), float(b), float(a)); }

const std::vector<std::pair<int, int>> plus = {{0, -1}, {-1, 0}, {0, 0}, {1, 0}, {0, 1}};
const std::vector<std::pair<int, int>> dot = {{0, 0}};

std::vector<Shape> expected(AvatarEffect effect, double t, bool front, QColor ink) {
  std::vector<Shape> out;
  const auto inkAt = [&](double a) {
    QColor k = ink;
    k.setAlphaF(float(a));
    return k;
  };
  switch (effect) {
    case AvatarEffect::none: break;
    case AvatarEffect::sparkles:
      for (int i = 0; i < 10; ++i) {
        const double w = (h(i, B) <= 0.5 ? -1 : 1) * (0.5 + 0.6 * h(i, A));
        const double th = w * t + 2 * kPi * h(i, C);
        if ((std::sin(th) > 0) != front) continue;
        const double r = kS + (2 + 4 * h(i, D)) * kCell;
        const long k = long((2 + 2 * h(i, E)) * t + i);
        out.push_back(shapeAt(snapped(kCx + r * std::cos(th), kCy + r * std::sin(th) / 2), k % 2 ? dot : plus,
                              c(1.0, 0.8, 0.3)));
      }
      break;
    case AvatarEffect::embers:
      if (front) break;
      for (int i = 0; i < 12; ++i) {
        const double u = fr(h(i, B) + t / (2.2 + 1.8 * h(i, A)));
        const QColor col = u < 0.35 ? c(1.0, 0.78, 0.3, u > 0.85 ? 0.5 : 1) : c(0.93, 0.42, 0.16, u > 0.85 ? 0.5 : 1);
        out.push_back(shapeAt(snapped(kCx + 1.6 * kS * (h(i, C) - 0.5) + std::sin(i + 1.7 * t) * kCell * u,
                                      kCy + 0.6 * kS - 2.4 * kS * u),
                              dot, col));
      }
      break;
    case AvatarEffect::ripple:
      if (front) break;
      for (int j = 0; j < 3; ++j) {
        const double f = fr(j / 3.0 + 0.45 * t);
        const double n = 9 + std::floor(7 * f);
        const double L = kCx - n * kCell, T = kCy - n * kCell, side = 2 * n * kCell;
        out.push_back({{QRectF(L + kCell, T, side - 2 * kCell, kCell), QRectF(L + kCell, T + side - kCell, side - 2 * kCell, kCell),
                        QRectF(L, T + kCell, kCell, side - 2 * kCell), QRectF(L + side - kCell, T + kCell, kCell, side - 2 * kCell)},
                       inkAt(0.35 * (1 - f))});
      }
      break;
    case AvatarEffect::hearts:
      if (front) break;
      for (int i = 0; i < 6; ++i) {
        const double u = fr(h(i, B) + t / (2.6 + 1.6 * h(i, A)));
        if (u >= 0.9) continue;
        const double s = (0.7 + 0.6 * h(i, C)) * kS * (i % 2 ? 1 : -1);
        out.push_back(shapeAt(snapped(kCx + s + std::sin(2 * t + i) * kCell, kCy + 0.5 * kS - 2.2 * kS * u),
                              {{-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}, {0, 2}}, c(0.95, 0.45, 0.55)));
      }
      break;
    case AvatarEffect::snow:
      if (front) break;
      for (int i = 0; i < 14; ++i) {
        const double u = fr(h(i, B) + t / (3.5 + 2.5 * h(i, A)));
        const QPointF p = snapped(kCx + 3.2 * kS * (h(i, C) - 0.5) + 1.5 * kCell * std::sin(2 * i + 1.3 * t),
                                  kCy - 1.6 * kS + 3.0 * kS * u);
        out.push_back({{QRectF(p.x() + kCell / 2, p.y() + kCell / 2, kCell, kCell)}, inkAt(0.18)});
        out.push_back(shapeAt(p, h(i, D) > 0.6 ? plus : dot, c(0.78, 0.88, 1.0)));
      }
      break;
    case AvatarEffect::confetti: {
      const QColor colors[6] = {c(0.99, 0.91, 0.56), c(0.98, 0.79, 0.83), c(0.75, 0.86, 0.97),
                                c(0.79, 0.91, 0.72), c(0.86, 0.81, 0.96), c(0.93, 0.42, 0.16)};
      for (int i = 0; i < 16; ++i) {
        if ((i % 2 == 0) != front) continue;
        const double u = fr(h(i, B) + t / (2.4 + 1.8 * h(i, A)));
        const QPointF p =
            snapped(kCx + 3.0 * kS * (h(i, C) - 0.5) + std::sin(3 * t + i) * kCell, kCy - 1.5 * kS + 2.8 * kS * u);
        const bool flip = long(i + 6 * t) % 2 == 1;
        out.push_back(shapeAt(p, flip ? std::vector<std::pair<int, int>>{{0, 0}, {0, 1}}
                                      : std::vector<std::pair<int, int>>{{0, 0}, {1, 0}},
                              colors[i % 6]));
      }
      break;
    }
    case AvatarEffect::bubbles:
      if (front) break;
      for (int i = 0; i < 7; ++i) {
        const double u = fr(h(i, B) + t / (2.8 + 2.0 * h(i, A)));
        const QPointF p =
            snapped(kCx + 2.6 * kS * (h(i, C) - 0.5) + std::sin(i + 1.5 * t) * kCell, kCy + 0.6 * kS - 2.4 * kS * u);
        const QColor blue = c(0.55, 0.75, 0.95);
        if (u > 0.9) {
          out.push_back(shapeAt(p, {{-2, 0}, {2, 0}, {0, -2}, {0, 2}}, blue));
        } else if (h(i, D) > 0.5) {
          out.push_back(shapeAt(p, {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}}, blue));
          out.push_back(shapeAt(p, {{-1, -1}}, Qt::white));
        } else {
          out.push_back(shapeAt(p, {{0, -1}, {-1, 0}, {1, 0}, {0, 1}}, blue));
        }
      }
      break;
    case AvatarEffect::music:
      if (front) break;
      for (int i = 0; i < 4; ++i) {
        const double u = fr(0.25 * i + t / (2.4 + h(i, A)));
        if (u >= 0.85) continue;
        const double s = (kS + 2 * kCell + 0.8 * u * kS) * (i % 2 ? -1 : 1);
        const double bob = long(i + 4 * t) % 2 ? kCell : 0;
        const std::vector<std::pair<int, int>> single = {{1, -2}, {2, -2}, {1, -1}, {1, 0}, {-1, 1},
                                                         {0, 1},  {1, 1},  {-1, 2}, {0, 2}};
        const std::vector<std::pair<int, int>> beamed = {{-1, -2}, {0, -2}, {1, -2}, {2, -2}, {-1, -1},
                                                         {2, -1},  {-1, 0}, {2, 0},  {-2, 1}, {-1, 1},
                                                         {1, 1},   {2, 1},  {-2, 2}, {1, 2}};
        out.push_back(shapeAt(snapped(kCx + s, kCy - 1.8 * u * kS + bob), i == 0 || i == 3 ? beamed : single,
                              inkAt(0.75)));
      }
      break;
  }
  return out;
}

TEST(AvatarEffects, EveryEffectFollowsItsFormulas) {
  for (AvatarEffect effect : avatar_effect::allCases) {
    for (double t : {0.0, 1.25, 7.9}) {
      for (bool front : {false, true}) {
        for (QColor ink : {QColor(Qt::black), QColor(Qt::white)}) {
          SCOPED_TRACE(avatar_effect::rawValue(effect) + " t=" + std::to_string(t) + (front ? " front" : " back"));
          EXPECT_EQ(record(effect, t, front, ink), expected(effect, t, front, ink));
        }
      }
    }
  }
}

TEST(AvatarEffects, Layers) {
  struct Case {
    AvatarEffect effect;
    std::size_t particles;  // painted in one layer or the other
  };
  for (const Case c : {Case{AvatarEffect::sparkles, 10}, Case{AvatarEffect::confetti, 16}}) {
    for (double t : {0.0, 0.3, 1.25, 4.4, 7.9, 123.456}) {
      EXPECT_EQ(record(c.effect, t, false).size() + record(c.effect, t, true).size(), c.particles)
          << avatar_effect::rawValue(c.effect) << " " << t;
    }
  }
  // Confetti: even pieces in front; a piece keeps its layer as it falls.
  EXPECT_EQ(record(AvatarEffect::confetti, 2, true).size(), 8u);
  for (AvatarEffect effect : avatar_effect::allCases) {
    const bool front = avatar_effect::hasFrontLayer(effect);
    EXPECT_EQ(front, effect == AvatarEffect::sparkles || effect == AvatarEffect::confetti);
    if (!front) {
      for (double t : {0.0, 1.25, 7.9}) EXPECT_TRUE(record(effect, t, true).empty()) << avatar_effect::rawValue(effect);
    }
  }
  EXPECT_TRUE(record(AvatarEffect::none, 1, false).empty());
}

TEST(AvatarEffects, ParticlesSitOnTheCharactersLattice) {
  for (AvatarEffect effect : avatar_effect::allCases) {
    if (effect == AvatarEffect::ripple) continue;  // rings are bars, also on the lattice but checked below
    for (double t : {0.0, 1.25, 7.9, 31.7}) {
      for (bool front : {false, true}) {
        for (const Shape& shape : record(effect, t, front)) {
          for (const QRectF& r : shape.squares) {
            const bool shadow = shape.color.rgb() == QColor(Qt::black).rgb() && effect == AvatarEffect::snow;
            const double off = shadow ? kCell / 2 : 0;
            const double kx = (r.x() - off - kCx) / kCell;
            const double ky = (r.y() - off - kCy) / kCell;
            EXPECT_NEAR(kx, std::round(kx), 1e-9) << avatar_effect::rawValue(effect);
            EXPECT_NEAR(ky, std::round(ky), 1e-9) << avatar_effect::rawValue(effect);
            EXPECT_EQ(r.width(), kCell);
          }
        }
      }
    }
  }
  // The largest ring spans 105 points: 15 cells each way.
  double widest = 0;
  for (int k = 0; k < 100; ++k) {
    for (const Shape& ring : record(AvatarEffect::ripple, k * 0.05, false)) {
      widest = std::max(widest, ring.squares[0].width() + 2 * kCell);
    }
  }
  EXPECT_DOUBLE_EQ(widest, 105);
}

TEST(AvatarEffects, PhaseLimits) {
  // Hearts stop at phase 0.9 and notes at 0.85; bubbles above 0.9 burst.
  int hearts = 0;
  int notes = 0;
  int bursts = 0;
  for (int k = 0; k < 400; ++k) {
    const double t = k * 0.05;
    hearts += int(record(AvatarEffect::hearts, t, false).size());
    notes += int(record(AvatarEffect::music, t, false).size());
    for (const Shape& s : record(AvatarEffect::bubbles, t, false)) {
      // A burst's first two squares are two cells left and right of its centre.
      bursts += s.squares.size() == 4 && s.squares[0].y() == s.squares[1].y() ? 1 : 0;
    }
  }
  EXPECT_LT(hearts, 400 * 6);
  EXPECT_LT(notes, 400 * 4);
  EXPECT_GT(bursts, 0);
  // The same time gives the same squares.
  EXPECT_EQ(record(AvatarEffect::snow, 3.3, false), record(AvatarEffect::snow, 3.3, false));
}

TEST(AvatarEffects, Pictures) {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/avatar");
  QDir().mkpath(dir);
  const double times[3] = {0, 1.25, 7.9};
  for (bool dark : {false, true}) {
    QImage sheet(150 * 9, 150 * 3, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(dark ? QColor(0x1c, 0x1c, 0x1d) : QColor(0xf6, 0xf5, 0xf2));
    QPainter p(&sheet);
    const QColor ink = dark ? Qt::white : Qt::black;
    for (std::size_t e = 0; e < 9; ++e) {
      for (int k = 0; k < 3; ++k) {
        p.save();
        p.setClipRect(QRectF(double(e) * 150, k * 150, 150, 150));
        p.translate(double(e) * 150, k * 150);
        const AvatarEffect effect = avatar_effect::allCases[e];
        AvatarEffects::paint(effect, p, {150, 150}, 3.5, times[k], false, ink);
        PixelAvatar::draw(p, PixelAvatar::pose(Mood::calm, 1, 5, {}, false), AvatarCharacter::cat, {150, 150}, dark,
                          true, 3.5);
        AvatarEffects::paint(effect, p, {150, 150}, 3.5, times[k], true, ink);
        p.restore();
      }
    }
    p.end();
    ASSERT_TRUE(sheet.save(dir + (dark ? "/effects-dark.png" : "/effects-light.png")));
    // At time 0 the ripple's first ring crosses above the head, in the ink.
    const QRgb ring = sheet.pixel(150 * 3 + 75, 45);
    const QRgb background = sheet.pixel(150 * 3 + 75, 2);
    EXPECT_NE(ring, background);
    EXPECT_EQ(qRed(ring) > qRed(background), dark);
  }
}

}  // namespace
}  // namespace velmo
