#include "app/avatar/avatar_effects.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/avatar/pixel_avatar.h"
#include "core/numbers.h"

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

constexpr double kCell = 3.5;
constexpr double kCx = 75;
constexpr double kCy = 75;
constexpr double kS = 8 * kCell;  // half the character's width

bool isInk(const QColor& color, const QColor& ink) { return color.rgb() == ink.rgb(); }

// Where each particle of a layer is, leaving out what rides on a particle
// (snow's shadows, the bubbles' highlights): the cell in the middle of its
// squares, or a tumbling confetti piece's first cell.
std::vector<QPointF> particles(AvatarEffect effect, double t, bool front) {
  std::vector<QPointF> out;
  for (const Shape& shape : record(effect, t, front)) {
    if (effect == AvatarEffect::snow && isInk(shape.color, Qt::black)) continue;
    if (effect == AvatarEffect::bubbles && shape.color == QColor(Qt::white)) continue;
    if (effect == AvatarEffect::confetti) {
      out.push_back(shape.squares.front().topLeft());
      continue;
    }
    QRectF bounds;
    for (const QRectF& r : shape.squares) bounds |= r;
    out.push_back(bounds.center() - QPointF(kCell / 2, kCell / 2));
  }
  return out;
}

TEST(AvatarEffects, ParticlesRiseOrFallAsTheirEffectSays) {
  struct Case {
    AvatarEffect effect;
    bool front;
    int down;        // +1 falls, -1 rises
    double against;  // how far a step may go the other way (the notes bob)
  };
  const Case cases[] = {
      {AvatarEffect::embers, false, -1, 0},   {AvatarEffect::bubbles, false, -1, 0},
      {AvatarEffect::hearts, false, -1, 0},   {AvatarEffect::music, false, -1, kCell},
      {AvatarEffect::snow, false, 1, 0},      {AvatarEffect::confetti, false, 1, 0},
      {AvatarEffect::confetti, true, 1, 0},
  };
  constexpr double kStep = 0.01;
  for (const Case& c : cases) {
    SCOPED_TRACE(avatar_effect::rawValue(c.effect) + (c.front ? " front" : " back"));
    double travelled = 0;
    int renewals = 0;
    for (int k = 0; k < 1000; ++k) {
      const std::vector<QPointF> before = particles(c.effect, k * kStep, c.front);
      const std::vector<QPointF> after = particles(c.effect, (k + 1) * kStep, c.front);
      // Hearts and notes vanish near the end of their way and come back at
      // its start; a step where one did is not compared.
      if (before.size() != after.size()) {
        ++renewals;
        continue;
      }
      for (std::size_t i = 0; i < before.size(); ++i) {
        const double way = (after[i].y() - before[i].y()) * c.down;
        if (way < -kS) {
          ++renewals;  // back at the start, to go again
        } else {
          EXPECT_GE(way, -c.against) << "particle " << i << " at " << k * kStep;
          travelled += way;
        }
      }
    }
    EXPECT_GT(travelled, 0);
    EXPECT_GT(renewals, 0) << "particles start over when they have gone their way";
  }
}

TEST(AvatarEffects, ParticlesKeepTheirPlaceAroundTheCharacter) {
  for (int k = 0; k < 200; ++k) {
    const double t = k * 0.07;
    SCOPED_TRACE(t);
    // Sparkles orbit on a flattened ellipse between 2 and 6 cells outside
    // the character; the lower half of the orbit passes in front of it.
    for (bool front : {false, true}) {
      for (const QPointF p : particles(AvatarEffect::sparkles, t, front)) {
        const double orbit = std::hypot(p.x() - kCx, 2 * (p.y() - kCy));
        EXPECT_GE(orbit, kS + 2 * kCell - 1.5 * kCell);
        EXPECT_LE(orbit, kS + 6 * kCell + 1.5 * kCell);
        EXPECT_TRUE(front ? p.y() >= kCy : p.y() <= kCy) << p.x() << "," << p.y();
      }
    }
    // Hearts float up at the sides, never over the middle of the face.
    for (const QPointF p : particles(AvatarEffect::hearts, t, false))
      EXPECT_GE(std::abs(p.x() - kCx), 0.7 * kS - 1.5 * kCell) << p.x();
    // Notes stay beside the character (two cells out, less half a note's
    // width) and drift outwards as they rise.
    for (const QPointF p : particles(AvatarEffect::music, t, false))
      EXPECT_GE(std::abs(p.x() - kCx), kS + kCell) << p.x();
    const auto before = particles(AvatarEffect::music, t, false);
    const auto after = particles(AvatarEffect::music, t + 0.01, false);
    if (before.size() == after.size()) {
      for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_GE(std::abs(after[i].x() - kCx), std::abs(before[i].x() - kCx)) << "note " << i;
    }
    // Three square rings round the centre, 9 to 15 cells out; a ring fades
    // as it grows.
    std::vector<std::pair<double, int>> rings;
    for (const Shape& ring : record(AvatarEffect::ripple, t, false)) {
      QRectF bounds;
      for (const QRectF& r : ring.squares) bounds |= r;
      EXPECT_EQ(bounds.center(), QPointF(kCx, kCy));
      EXPECT_EQ(bounds.width(), bounds.height());
      const double half = bounds.width() / 2 / kCell;
      EXPECT_GE(half, 9);
      EXPECT_LE(half, 15);
      rings.emplace_back(half, ring.color.alpha());
    }
    ASSERT_EQ(rings.size(), 3u);
    std::sort(rings.begin(), rings.end());
    for (std::size_t i = 1; i < rings.size(); ++i) EXPECT_LE(rings[i].second, rings[i - 1].second);
  }
}

TEST(AvatarEffects, RippleSnowShadowsAndNotesTakeTheInk) {
  for (AvatarEffect effect : avatar_effect::allCases) {
    for (bool front : {false, true}) {
      const std::vector<Shape> black = record(effect, 2.5, front, Qt::black);
      const std::vector<Shape> white = record(effect, 2.5, front, Qt::white);
      ASSERT_EQ(black.size(), white.size());
      for (std::size_t i = 0; i < black.size(); ++i) {
        SCOPED_TRACE(avatar_effect::rawValue(effect) + " shape " + std::to_string(i));
        EXPECT_EQ(black[i].squares, white[i].squares);
        const bool inked = effect == AvatarEffect::ripple || effect == AvatarEffect::music ||
                           (effect == AvatarEffect::snow && i % 2 == 0);
        if (inked) {
          EXPECT_TRUE(isInk(black[i].color, Qt::black));
          EXPECT_TRUE(isInk(white[i].color, Qt::white));
          EXPECT_EQ(black[i].color.alpha(), white[i].color.alpha());
          EXPECT_LT(white[i].color.alpha(), 255) << "ink is drawn see-through";
        } else {
          EXPECT_EQ(black[i].color, white[i].color);
        }
      }
    }
  }
}

// Every effect's squares at three times, both layers, as text: one block a
// layer, one line a particle (its colour as 16-bit RGBA, then its squares).
std::string squaresText() {
  std::string out;
  const auto number = [](double v) { return numbers::shortest(v); };
  for (AvatarEffect effect : avatar_effect::allCases) {
    for (double t : {0.0, 1.25, 7.9}) {
      for (bool front : {false, true}) {
        out += avatar_effect::rawValue(effect) + " t=" + number(t) + (front ? " front\n" : " back\n");
        for (const Shape& shape : record(effect, t, front)) {
          const QRgba64 c = shape.color.rgba64();
          char colour[24];
          std::snprintf(colour, sizeof colour, "%04x%04x%04x%04x", c.red(), c.green(), c.blue(), c.alpha());
          out += std::string("  ") + colour;
          for (const QRectF& r : shape.squares)
            out += " " + number(r.x()) + "," + number(r.y()) + " " + number(r.width()) + "x" + number(r.height());
          out += "\n";
        }
      }
    }
  }
  return out;
}

// The squares as they were checked against the effects' formulas, cell 3.5
// in 150 × 150, black ink. A change shows here line by line; when it is
// meant, the new text left beside the test program replaces the file.
TEST(AvatarEffects, EveryEffectPaintsItsGoldenSquares) {
  const std::string path = std::string(VELMO_TEST_DATA_DIR) + "/avatar/effect-squares.txt";
  std::ifstream in(path);
  ASSERT_TRUE(in.good()) << path;
  const std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string painted = squaresText();
  if (painted == golden) return;
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/avatar");
  QDir().mkpath(dir);
  std::ofstream((dir + QStringLiteral("/effect-squares.txt")).toStdString()) << painted;
  const auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  };
  const std::vector<std::string> want = lines(golden), got = lines(painted);
  std::string block;
  for (std::size_t i = 0, shown = 0; i < std::max(want.size(), got.size()) && shown < 8; ++i) {
    const std::string w = i < want.size() ? want[i] : "(nothing)", g = i < got.size() ? got[i] : "(nothing)";
    if (!w.starts_with("  ")) block = w;
    if (w == g) continue;
    ADD_FAILURE() << block << ": want \"" << w << "\", painted \"" << g << "\"";
    ++shown;
  }
  FAIL() << "the painted squares differ from " << path << "; all of them are in " << dir.toStdString()
         << "/effect-squares.txt";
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
