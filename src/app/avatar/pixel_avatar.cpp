#include "app/avatar/pixel_avatar.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace velmo::PixelAvatar {

const Grid openEye = {".##", ".##", ".##"};
const Grid closedEye = {"...", ".##", "..."};

namespace Emote {

const Grid bigHeart = {".**.**.", "*******", ".*****.", "..***..", "...*..."};
const Grid smallHeart = {".......", "..*.*..", ".*****.", "..***..", "...*..."};
const Grid exclamation = {"...*...", "...*...", "...*...", ".......", "...*..."};
const Grid question = {"..***..", ".....*.", "...**..", ".......", "...*..."};
const Grid check = {".......", ".....K.", "....K..", ".K.K...", "..K...."};

Grid dots(std::int64_t n) {
  std::string middle = ".";
  for (int k = 1; k <= 3; ++k) {
    middle += n >= k ? 'K' : '.';
    middle += '.';
  }
  return {".......", ".......", middle, ".......", "......."};
}

Grid bars(std::int64_t n) {
  static constexpr int heights[6][3] = {{2, 4, 3}, {4, 2, 5}, {3, 5, 2}, {5, 3, 4}, {2, 5, 3}, {4, 3, 2}};
  const auto& row = heights[((n % 6) + 6) % 6];
  Grid grid;
  for (int r = 0; r < 5; ++r) {
    std::string line(7, '.');
    for (int b = 0; b < 3; ++b) {
      if (row[b] >= 5 - r) line[std::size_t(1 + 2 * b)] = '*';
    }
    grid.push_back(line);
  }
  return grid;
}

}  // namespace Emote

namespace {

Grid blink(double time, double period) { return std::fmod(time, period) < 0.14 ? closedEye : openEye; }

int gazeStep(double value, double threshold) { return value > threshold ? 1 : value < -threshold ? -1 : 0; }

const std::array<Grid, 8>& talkingMouths() {
  static const std::array<Grid, 8> mouths = {
      Grid{".##."},         Grid{"####", ".##."}, Grid{"####", "#tt#", ".##."}, Grid{"####", ".##."},
      Grid{".##."},         Grid{"####", "#tt#", ".##."}, Grid{"####", ".##."}, Grid{"####", "#tt#", ".##."}};
  return mouths;
}

}  // namespace

Pose pose(Mood mood, double time, double sinceChange, QPointF gaze, bool live) {
  const double T = time;
  const double C = sinceChange;
  Pose p;
  p.leftEye = openEye;
  p.antennaLit = live;
  const int gx = gazeStep(gaze.x(), 0.35);
  const int gy = gazeStep(gaze.y(), 0.45);
  const Grid noBrowLeft = {".##", "..."};
  switch (mood) {
    case Mood::calm:
      p.leftEye = blink(T, 4.3);
      p.mouth = {"#..#", ".##."};
      p.lookX = gx;
      p.lookY = gy;
      p.wag = int(Int(1.2 * T) % 2);
      break;
    case Mood::happy:
      p.leftEye = {".#.", "#.#", "..."};
      p.mouth = {"#....#", ".####."};
      p.blush = true;
      p.lookX = gx;
      p.lookY = gy;
      p.hop = -int(Int(2 * T) % 2);
      p.wag = int(Int(5 * T) % 2);
      break;
    case Mood::thinking: {
      static constexpr int looks[4] = {-1, 0, 1, 0};
      p.leftEye = {".##", ".##", "..."};
      p.leftBrow = noBrowLeft;
      p.rightBrow = Grid{"...", "##."};
      p.mouth = {"..##", "...."};
      p.lookX = looks[Int(1.6 * T) % 4];
      p.emote = Emote::dots(Int(3 * T) % 4);
      break;
    }
    case Mood::talking: {
      p.leftEye = blink(T, 3.7);
      p.mouth = talkingMouths()[std::size_t(Int(9 * T) % 8)];
      p.hop = p.mouth == talkingMouths()[2] ? -1 : 0;
      p.wag = int(Int(3 * T) % 2);
      break;
    }
    case Mood::delighted: {
      static constexpr int hops[10] = {0, -1, -2, -3, -3, -2, -1, 0, 0, 0};
      p.leftEye = {"**.**", "*****", ".***.", "..*.."};
      p.mouth = {"######", "#.tt.#", ".####."};
      p.lookX = gx;
      p.lookY = gy;
      p.hop = hops[Int(12 * T) % 10];
      p.wag = int(Int(8 * T) % 2);
      p.emote = Int(3 * T) % 2 == 0 ? Emote::bigHeart : Emote::smallHeart;
      p.sparkle = int(Int(4 * T) % 2);
      break;
    }
    case Mood::surprised:
      p.leftEye = {"###", "#.#", "###"};
      p.leftBrow = noBrowLeft;
      p.mouth = {".##.", "#..#", ".##."};
      p.hop = C < 0.18 ? -3 : C < 0.3 ? -1 : 0;
      p.shake = C > 0.3 && std::fmod(T, 2.2) < 0.25 ? int(Int(16 * T) % 2) : 0;
      p.emote = Emote::exclamation;
      break;
    case Mood::worried:
      p.leftEye = {"...", ".##", ".##"};
      p.leftBrow = Grid{"..#", "##."};
      p.mouth = {".#..#.", "#.##.#"};
      p.shake = std::fmod(T, 1.8) < 0.3 ? int(Int(16 * T) % 2) : 0;
      p.sweat = int(Int(2.5 * T) % 3);
      break;
    case Mood::eager:
      p.leftEye = {"#..", ".#.", "#.."};
      p.mouth = {"######", "#.tt.#", "#....#", ".####."};
      p.blush = true;
      p.lookX = gx;
      p.lookY = gy;
      p.hop = -int(Int(6 * T) % 2);
      p.wag = int(Int(8 * T) % 2);
      p.brackets = int(Int(4 * T) % 2);
      break;
    case Mood::attentive:
      p.leftEye = blink(T, 5.1);
      p.leftBrow = noBrowLeft;
      p.mouth = {".##."};
      p.lookX = gx;
      p.lookY = gy;
      p.wag = int(Int(1.5 * T) % 2);
      p.emote = Emote::bars(Int(8 * T));
      p.antennaLit = Int(2 * T) % 2 == 0;
      break;
    case Mood::sleeping: {
      const bool odd = Int(0.8 * T) % 2 == 1;
      p.leftEye = {"...", "#.#", ".#."};
      p.mouth = odd ? Grid{".##.", ".##."} : Grid{".##."};
      p.hop = odd ? 1 : 0;
      p.snoring = true;
      p.antennaLit = false;
      break;
    }
    case Mood::drowsy: {
      const double phase = std::fmod(T, 4.5);
      const bool yawn = phase > 3.1 && phase < 4.2;
      p.leftEye = yawn ? Grid{"...", "#.#", ".#."} : Grid{"...", "###", ".##"};
      p.mouth = yawn ? Grid{".##.", "#tt#", "#tt#", ".##."} : Grid{".##."};
      p.hop = yawn ? -1 : int(Int(0.7 * T) % 2);
      p.wag = int(Int(0.7 * T) % 2);
      p.antennaLit = false;
      break;
    }
    case Mood::dizzy: {
      static constexpr int shakes[4] = {0, 1, 0, -1};
      p.leftEye = {"#.#", ".#.", "#.#"};
      p.mouth = {".#..#.", "#.##.#"};
      p.shake = shakes[Int(6 * T) % 4];
      p.stars = Int(5 * T);
      break;
    }
    case Mood::proud: {
      static constexpr int hops[5] = {0, 1, 2, 1, 0};
      p.leftEye = {"..."};
      p.mouth = {"...#", "###."};
      p.hop = C < 0.5 ? -hops[std::min<std::int64_t>(Int(10 * C), 4)] : 0;
      p.wag = int(Int(4 * T) % 2);
      p.shades = true;
      p.emote = Emote::check;
      break;
    }
    case Mood::petted: {
      static constexpr int shakes[4] = {0, 1, 0, -1};
      p.leftEye = {".#.", "#.#", "..."};
      p.mouth = {"#.#.#", ".#.#."};
      p.blush = true;
      p.shake = shakes[Int(3 * T) % 4];
      p.wag = int(Int(7 * T) % 2);
      if (Int(2 * T) % 2 == 0) p.emote = Emote::smallHeart;
      break;
    }
    case Mood::confused:
      p.leftEye = {".##", ".##", ".##"};
      p.rightEye = Grid{"...", "##.", "..."};
      p.leftBrow = noBrowLeft;
      p.rightBrow = Grid{"...", "##."};
      p.mouth = {"..##", "...."};
      p.lookX = Int(0.8 * T) % 2 == 1 ? 1 : -1;
      p.emote = Emote::question;
      break;
  }
  if (mood != Mood::surprised && mood != Mood::sleeping && mood != Mood::drowsy && C < 0.1) {
    p.hop = std::min(p.hop, -1);
  }
  return p;
}

Grid mirrored(const Grid& grid) {
  Grid out = grid;
  for (std::string& row : out) std::reverse(row.begin(), row.end());
  return out;
}

Grid withPupil(const Grid& grid) {
  int count = 0;
  for (const std::string& row : grid) count += int(std::count(row.begin(), row.end(), '#'));
  if (count <= 3) return grid;
  Grid out = grid;
  for (auto row = out.rbegin(); row != out.rend(); ++row) {
    const auto at = row->rfind('#');
    if (at != std::string::npos) {
      (*row)[at] = 'm';
      break;
    }
  }
  return out;
}

QPointF origin(QSizeF size, double cell) {
  return {std::round(size.width() / 2 - 8 * cell), std::round(size.height() / 2 - 8 * cell)};
}

namespace {

struct Remap {
  char from = 0;
  char to = 0;
};

// Places grids on the lattice: one path per letter per grid.
class Lattice {
 public:
  Lattice(QPainter& painter, QPointF origin, double cell, const std::map<char, QColor>* colors)
      : painter_(painter), origin_(origin), cell_(cell), colors_(colors) {}

  void place(const Grid& grid, int col, int row, Remap remap = {}) {
    std::map<char, QPainterPath> paths;
    for (std::size_t i = 0; i < grid.size(); ++i) {
      const std::string& line = grid[i];
      for (std::size_t j = 0; j < line.size(); ++j) {
        char letter = line[j];
        if (letter == '.') continue;
        if (letter == remap.from) letter = remap.to;
        QPainterPath& path = paths[letter];
        path.setFillRule(Qt::WindingFill);
        path.addRect(square(col + int(j), row + int(i)));
      }
    }
    for (const auto& [letter, path] : paths) {
      const auto color = colors_->find(letter);
      if (color != colors_->end()) painter_.fillPath(path, color->second);
    }
  }

  // Every non-"." cell in one colour, moved by (dx, dy) cells.
  void placeIn(const Grid& grid, int col, int row, const QColor& color) {
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    for (std::size_t i = 0; i < grid.size(); ++i) {
      for (std::size_t j = 0; j < grid[i].size(); ++j) {
        if (grid[i][j] != '.') path.addRect(square(col + int(j), row + int(i)));
      }
    }
    painter_.fillPath(path, color);
  }

  QRectF square(int c, int r) const {
    return {origin_.x() + c * cell_, origin_.y() + r * cell_, cell_, cell_};
  }

 private:
  QPainter& painter_;
  QPointF origin_;
  double cell_;
  const std::map<char, QColor>* colors_;
};

int width(const Grid& grid) { return grid.empty() ? 0 : int(grid.front().size()); }

Grid reversedRows(Grid grid) {
  std::reverse(grid.begin(), grid.end());
  return grid;
}

}  // namespace

void draw(QPainter& painter, const Pose& pose, AvatarCharacter character, QSizeF size, bool dark, bool groundShadow,
          double cell) {
  const Look look = PixelAvatar::look(character, dark);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(Qt::NoPen);
  const QPointF o = origin(size, cell);
  Lattice lattice(painter, o, cell, &look.colors);
  const int bx = pose.shake;
  const int by = pose.hop;
  const int fx = pose.shake + pose.lookX;
  const int fy = pose.hop + pose.lookY;

  // 1. The ground shadow shrinks while the body is lifted.
  if (groundShadow) {
    const int lift = std::max(0, -pose.hop);
    const int cells = 10 - 2 * lift;
    if (cells > 0) {
      const int row = int(look.head.size() + look.feet.size());
      QColor shadow(0, 0, 0);
      shadow.setAlphaF(dark ? 0.45f : 0.18f);
      QPainterPath path;
      path.addRect(QRectF(o.x() + (3 + lift) * cell, o.y() + row * cell, cells * cell, cell));
      painter.fillPath(path, shadow);
    }
  }
  // 2. Sparkle.
  if (pose.sparkle) {
    const Grid plus = {".*.", "***", ".*."};
    const Grid dot = {"*"};
    const Grid& near = *pose.sparkle == 0 ? plus : dot;
    const Grid& far = *pose.sparkle == 0 ? dot : plus;
    lattice.place(near, -4, 2);
    lattice.place(near, -3, 12);
    lattice.place(far, 18, 7);
  }
  // 3. Antenna.
  if (look.antenna) {
    lattice.place({"a", "a"}, bx + 8, by - 2);
    lattice.place(pose.antennaLit ? Grid{"**", "**"} : Grid{"aa", "aa"}, bx + 8, by - 4);
  }
  const auto parts = [&](const std::vector<Part>& list) {
    for (const Part& part : list) {
      const Grid& frame = part.frames[std::size_t(pose.wag) % part.frames.size()];
      const int ox = part.followsFace ? fx : bx;
      const int oy = part.followsFace ? fy : by;
      lattice.place(frame, part.col + ox, part.row + oy);
      if (part.pair) lattice.place(mirrored(frame), 16 - part.col - width(frame) + ox, part.row + oy);
    }
  };
  // 4-7. Back parts, head, feet, front parts.
  parts(look.back);
  lattice.place(look.head, bx, by);
  lattice.place(look.feet, bx, int(look.head.size()) + by);
  parts(look.front);
  // 8. Eyes.
  const Grid left = look.pupils ? withPupil(pose.leftEye) : pose.leftEye;
  const int w = pose.leftEye.empty() ? 3 : width(left);
  const int eyeCol = w < 5 ? 3 : 2;
  lattice.place(left, fx + eyeCol, look.eyeRow + fy, {'#', 'e'});
  lattice.place(pose.rightEye ? *pose.rightEye : mirrored(left), fx + 16 - eyeCol - w, look.eyeRow + fy, {'#', 'e'});
  // 9. Brows.
  if (pose.leftBrow) {
    lattice.place(*pose.leftBrow, fx + 3, look.eyeRow - 2 + fy, {'#', 'm'});
    lattice.place(pose.rightBrow ? *pose.rightBrow : mirrored(*pose.leftBrow), fx + 10, look.eyeRow - 2 + fy,
                  {'#', 'm'});
  }
  // 10. Shades.
  if (pose.shades) lattice.place({"KKKKKKKKKKKK", "KWKKK..KWKKK", ".KKK....KKK."}, fx + 2, look.eyeRow + fy);
  // 11. Blush.
  if (pose.blush) {
    lattice.place({"rr"}, fx + 2, look.blushRow + fy);
    lattice.place({"rr"}, fx + 12, look.blushRow + fy);
  }
  // 12. Mouth.
  if (!pose.mouth.empty()) lattice.place(pose.mouth, fx + 8 - width(pose.mouth) / 2, look.mouthRow + fy, {'#', 'm'});
  // 13. Sweat drop.
  if (pose.sweat) lattice.place({"..K..", ".KWK.", "KWWWK", "KWWWK", ".KKK."}, bx + 14, *pose.sweat - 1 + by);
  // 14. Emote in its bubble.
  if (pose.emote) {
    Grid bubble = {".KKKKKKK."};
    for (int i = 0; i < 5; ++i) bubble.push_back("KWWWWWWWK");
    bubble.push_back(".KWKKKKK.");
    bubble.push_back(".KK......");
    lattice.place(bubble, bx + 13, by - 10);
    lattice.place(*pose.emote, bx + 14, by - 9);
  }
  // 15. Stars.
  if (pose.stars) {
    static constexpr int positions[8][2] = {{-2, 0}, {1, -2}, {6, -3}, {11, -2}, {15, 0}, {11, 2}, {6, 3}, {1, 2}};
    const Grid star = {".*.", "*W*", ".*."};
    const std::int64_t n = *pose.stars;
    for (const std::int64_t k : {n, n + 3, n + 6}) {
      const auto& at = positions[((k % 8) + 8) % 8];
      lattice.place(star, at[0] + bx, at[1] + by - 3, {'*', 'S'});
    }
  }
  // 16. Brackets.
  if (pose.brackets) {
    const int b = *pose.brackets;
    const Grid corner = {"***", "*..", "*.."};
    lattice.place(corner, b - 2, b - 2);
    lattice.place(mirrored(corner), 15 - b, b - 2);
    lattice.place(reversedRows(corner), b - 2, 15 - b);
    lattice.place(reversedRows(mirrored(corner)), 15 - b, 15 - b);
  }
  painter.restore();
}

void drawSnores(QPainter& painter, double time, QSizeF size, double cell) {
  const Grid small = {"####", "..#.", ".#..", "####"};
  const Grid large = {"#####", "...#.", "..#..", ".#...", "#####"};
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(Qt::NoPen);
  Lattice lattice(painter, origin(size, cell), cell, nullptr);
  for (int i = 0; i < 3; ++i) {
    const double x = i / 3.0 + 0.3 * time;
    const double phase = x - std::floor(x);
    const int h = int(Int(8 * phase));
    if (h >= 7) continue;
    const Grid& z = h < 3 ? small : large;
    const int col = 15 + h / 2;
    const int row = -2 - h;
    lattice.placeIn(z, col + 1, row + 1, ink());
    lattice.placeIn(z, col, row, paper());
  }
  painter.restore();
}

}  // namespace velmo::PixelAvatar
