#include "app/avatar/pixel_avatar.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace velmo::PixelAvatar {

namespace {

constexpr double kTau = 6.283185307179586;

QColor rgb(int r, int g, int b) { return QColor(r, g, b); }

}  // namespace

QColor bodyColor(AvatarCharacter character, bool dark) {
  static const std::array<QColor, 16> colors = {
      rgb(0x8f, 0xa8, 0xc8),  // bot
      rgb(0xe0, 0x9a, 0x5a),  // cat
      rgb(0xb9, 0x8a, 0x62),  // dog
      rgb(0xe8, 0xd8, 0xd2),  // bunny
      rgb(0xea, 0xea, 0xe4),  // panda
      rgb(0x4a, 0x55, 0x6a),  // penguin
      rgb(0xf2, 0xcf, 0x4a),  // chick
      rgb(0x7c, 0xbf, 0x6a),  // frog
      rgb(0xe5, 0x74, 0x3a),  // fox
      rgb(0xa0, 0x82, 0x64),  // owl
      rgb(0x8c, 0x64, 0x46),  // bear
      rgb(0xb4, 0xb0, 0xac),  // mouse
      rgb(0xf0, 0xa8, 0xb4),  // pig
      rgb(0x9c, 0xa4, 0xaa),  // koala
      rgb(0xf4, 0xf2, 0xee),  // ghost
      rgb(0x6c, 0xb4, 0x8c),  // dino
  };
  QColor c = colors[static_cast<std::size_t>(character)];
  return dark ? c.darker(112) : c;
}

Pose pose(Mood mood, double time, double sinceChange, QPointF gaze, bool live) {
  using Eyes = Pose::Eyes;
  using Brows = Pose::Brows;
  using Mouth = Pose::Mouth;
  Pose p;
  switch (mood) {
    case Mood::calm: break;
    case Mood::happy: p.eyes = Eyes::happy; p.mouth = Mouth::smile; break;
    case Mood::thinking:
      p.brows = Brows::focused;
      p.mouth = Mouth::small;
      p.lookX = 0.6;
      p.lookY = -0.6;
      break;
    case Mood::talking: p.mouth = std::fmod(time * 4, 1.0) < 0.5 ? Mouth::open : Mouth::small; break;
    case Mood::delighted: p.eyes = Eyes::happy; p.brows = Brows::raised; p.mouth = Mouth::grin; p.blush = true; break;
    case Mood::surprised: p.eyes = Eyes::wide; p.brows = Brows::raised; p.mouth = Mouth::open; break;
    case Mood::worried: p.brows = Brows::worried; p.mouth = Mouth::frown; p.sweat = std::fmod(time, 1.0); break;
    case Mood::eager: p.eyes = Eyes::wide; p.brows = Brows::raised; p.mouth = Mouth::smile; break;
    case Mood::attentive: p.brows = Brows::raised; p.mouth = Mouth::small; break;
    case Mood::sleeping: p.eyes = Eyes::closed; p.snoring = true; break;
    case Mood::drowsy: p.eyes = Eyes::half; break;
    case Mood::dizzy: p.eyes = Eyes::spiral; p.mouth = Mouth::wavy; p.stars = std::fmod(time, 1.0); break;
    case Mood::proud: p.eyes = Eyes::happy; p.brows = Brows::raised; p.mouth = Mouth::grin; break;
    case Mood::petted: p.eyes = Eyes::happy; p.mouth = Mouth::smile; p.blush = true; break;
    case Mood::confused: p.brows = Brows::worried; p.mouth = Mouth::wavy; p.emote = 1; break;
  }
  if (mood != Mood::thinking) {
    p.lookX = std::clamp(gaze.x(), -1.0, 1.0);
    p.lookY = std::clamp(gaze.y(), -1.0, 1.0);
  }
  if (live) {
    p.antennaLit = true;
    // A blink every four seconds, and a gentle bob.
    if (p.eyes == Eyes::open && std::fmod(time, 4.0) < 0.12) p.eyes = Eyes::closed;
    p.hop = std::sin(time * kTau / 2) > 0.6 ? -1 : 0;
    if ((mood == Mood::delighted || mood == Mood::proud || mood == Mood::eager) && sinceChange < 1)
      p.hop = -std::round(std::abs(std::sin(sinceChange * kTau)) * 2);
  }
  return p;
}

void draw(QPainter& painter, const Pose& pose, AvatarCharacter character, const QRectF& area, bool dark,
          bool groundShadow, double cell) {
  using Eyes = Pose::Eyes;
  using Mouth = Pose::Mouth;
  const QColor body = bodyColor(character, dark);
  const QColor outline = dark ? rgb(0x0c, 0x0c, 0x0e) : rgb(0x1c, 0x1c, 0x1d);
  const QColor plate = dark ? rgb(0x2a, 0x2b, 0x30) : rgb(0xfa, 0xf8, 0xf2);
  const QColor feature = dark ? rgb(0xee, 0xec, 0xe8) : rgb(0x1c, 0x1c, 0x1d);
  const QColor lit = rgb(0xf7, 0x78, 0x36);

  const double x0 = std::round(area.center().x() - kArtWidth * cell / 2 + pose.shake * cell);
  const double y0 = std::round(area.center().y() - kArtHeight * cell / 2 + pose.hop * cell);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(Qt::NoPen);
  const auto fill = [&](int col, int row, int cols, int rows, const QColor& color) {
    painter.fillRect(QRectF(x0 + col * cell, y0 + row * cell, cols * cell, rows * cell), color);
  };

  if (groundShadow) {
    QColor shadow(0, 0, 0, 60);
    fill(3, 19, 10, 1, shadow);
  }
  // Antenna.
  fill(7, 1, 2, 2, outline);
  fill(7, 0, 2, 1, pose.antennaLit ? lit : outline);
  // Head: outline, then body with its corners cut.
  fill(2, 3, 12, 1, outline);
  fill(1, 4, 14, 9, outline);
  fill(2, 13, 12, 1, outline);
  fill(2, 4, 12, 9, body);
  fill(3, 4, 10, 1, body);
  // Face plate.
  fill(3, 5, 10, 7, plate);
  // Eyes.
  const int look = pose.lookX > 0.3 ? 1 : pose.lookX < -0.3 ? -1 : 0;
  const int lookUp = pose.lookY < -0.3 ? -1 : pose.lookY > 0.3 ? 1 : 0;
  for (int side : {5, 9}) {
    const int c = side + look;
    const int r = 7 + lookUp;
    switch (pose.eyes) {
      case Eyes::open: fill(c, r, 2, 2, feature); break;
      case Eyes::wide: fill(c, r - 1, 2, 3, feature); break;
      case Eyes::closed: fill(c, r + 1, 2, 1, feature); break;
      case Eyes::half: fill(c, r + 1, 2, 1, feature); fill(c, r, 2, 1, plate); break;
      case Eyes::happy: fill(c, r, 2, 1, feature); fill(c - 1 + (side == 5 ? 0 : 1), r + 1, 1, 1, feature); break;
      case Eyes::spiral: fill(c, r, 2, 2, feature); fill(c, r, 1, 1, plate); break;
    }
  }
  // Brows.
  switch (pose.brows) {
    case Pose::Brows::none: break;
    case Pose::Brows::raised: fill(5, 5, 2, 1, feature); fill(9, 5, 2, 1, feature); break;
    case Pose::Brows::worried: fill(6, 5, 1, 1, feature); fill(9, 5, 1, 1, feature); break;
    case Pose::Brows::focused: fill(5, 6, 2, 1, feature); fill(9, 6, 2, 1, feature); break;
  }
  // Mouth.
  switch (pose.mouth) {
    case Mouth::line: fill(7, 10, 2, 1, feature); break;
    case Mouth::small: fill(7, 10, 1, 1, feature); break;
    case Mouth::smile: fill(6, 10, 1, 1, feature); fill(7, 11, 2, 1, feature); fill(9, 10, 1, 1, feature); break;
    case Mouth::grin: fill(6, 10, 4, 1, feature); fill(7, 11, 2, 1, lit); break;
    case Mouth::open: fill(7, 10, 2, 2, feature); break;
    case Mouth::frown: fill(7, 10, 2, 1, feature); fill(6, 11, 1, 1, feature); fill(9, 11, 1, 1, feature); break;
    case Mouth::wavy: fill(6, 10, 1, 1, feature); fill(7, 11, 1, 1, feature); fill(8, 10, 1, 1, feature);
      fill(9, 11, 1, 1, feature); break;
  }
  if (pose.blush) {
    const QColor blush(0xf2, 0x8c, 0x8c);
    fill(3, 10, 2, 1, blush);
    fill(11, 10, 2, 1, blush);
  }
  // Body and feet.
  fill(4, 14, 8, 4, outline);
  fill(5, 14, 6, 3, body);
  fill(4, 18, 3, 1, outline);
  fill(9, 18, 3, 1, outline);
  painter.restore();
}

}  // namespace velmo::PixelAvatar
