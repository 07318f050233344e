#include "app/avatar/pixel_avatar.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <climits>
#include <fstream>
#include <set>

namespace velmo {
namespace VELMO_UNITY_ID {

using PixelAvatar::Grid;
using PixelAvatar::Pose;

// A letter map of a drawing: rows of lattice cells from (firstCol, firstRow).
struct LetterMap {
  int firstCol = -4;
  int firstRow = -14;
  std::vector<std::string> rows;
  char at(int col, int row) const {
    const int r = row - firstRow;
    const int c = col - firstCol;
    if (r < 0 || r >= int(rows.size()) || c < 0 || c >= int(rows[std::size_t(r)].size())) return '.';
    return rows[std::size_t(r)][std::size_t(c)];
  }
};

LetterMap readMap(AvatarCharacter character) {
  const std::string path =
      std::string(VELMO_TEST_DATA_DIR) + "/avatar/" + avatar_character::rawValue(character) + "-calm-T1-C5.txt";
  std::ifstream in(path);
  LetterMap map;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    map.rows.push_back(line);
  }
  return map;
}

QImage render(const Pose& pose, AvatarCharacter character, QSize size, double cell, bool dark,
              bool groundShadow = false) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  PixelAvatar::draw(p, pose, character, QSizeF(size), dark, groundShadow, cell);
  return image;
}

QString outputPath(const QString& name) {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/avatar");
  QDir().mkpath(dir);
  return dir + QLatin1Char('/') + name;
}

// The colour a pixel must have for a letter: the palette's, or nothing.
QRgb expected(const PixelAvatar::Look& look, char letter) {
  if (letter == '.') return 0;
  return look.colors.at(letter).rgba();
}

Pose calm() { return PixelAvatar::pose(Mood::calm, 1.0, 5, QPointF(0, 0), false); }

// --- The art ----------------------------------------------------------------------

TEST(PixelAvatarArt, EveryCharacterMatchesItsGoldenMapLightAndDark) {
  constexpr double kCell = 4;
  const QSize size(200, 200);
  const double origin = 68;  // 100 - 8 × 4
  for (AvatarCharacter character : avatar_character::allCases) {
    const LetterMap map = readMap(character);
    ASSERT_EQ(map.rows.size(), 32u) << avatar_character::rawValue(character);
    for (bool dark : {false, true}) {
      SCOPED_TRACE(avatar_character::rawValue(character) + (dark ? " dark" : " light"));
      const PixelAvatar::Look look = PixelAvatar::look(character, dark);
      const QImage image = render(calm(), character, size, kCell, dark);
      int wrong = 0;
      for (int row = -14; row <= 17; ++row) {
        for (int col = -4; col <= 22; ++col) {
          const int x = int(origin + col * kCell + kCell / 2);
          const int y = int(origin + row * kCell + kCell / 2);
          const char letter = map.at(col, row);
          const QRgb got = image.pixel(x, y);
          if (got != expected(look, letter) && ++wrong <= 5) {
            ADD_FAILURE() << "cell (" << col << ", " << row << ") letter " << letter << ": got " << std::hex << got
                          << " want " << expected(look, letter);
          }
        }
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}

TEST(PixelAvatarArt, FractionalCellsLeaveNoSeams) {
  // A device pixel belongs to the cell whose (left, right] × (top, bottom]
  // holds its centre: at 3.5 points from 47 the cells are 4, 3, 4, 3 … wide.
  struct Case {
    double side;
    double origin;
  };
  for (const Case c : {Case{150, 47}, Case{123.2, 34}}) {
    SCOPED_TRACE(c.side);
    constexpr double kCell = 3.5;
    EXPECT_EQ(PixelAvatar::origin(QSizeF(c.side, c.side), kCell), QPointF(c.origin, c.origin));
    for (AvatarCharacter character : {AvatarCharacter::bot, AvatarCharacter::fox}) {
      const LetterMap map = readMap(character);
      const PixelAvatar::Look look = PixelAvatar::look(character, false);
      const int side = int(std::ceil(c.side));
      QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::transparent);
      {
        QPainter p(&image);
        PixelAvatar::draw(p, calm(), character, QSizeF(c.side, c.side), false, false, kCell);
      }
      const auto cellOf = [&](int pixel) {
        return int(std::ceil((pixel + 0.5 - c.origin) / kCell)) - 1;  // (left, right]
      };
      int wrong = 0;
      // The head: lattice columns 0 … 15, rows 0 … 15.
      for (int y = int(c.origin); y < int(c.origin + 16 * kCell); ++y) {
        for (int x = int(c.origin); x < int(c.origin + 16 * kCell); ++x) {
          const char letter = map.at(cellOf(x), cellOf(y));
          if (image.pixel(x, y) != expected(look, letter) && ++wrong <= 5) {
            ADD_FAILURE() << avatar_character::rawValue(character) << " pixel (" << x << ", " << y << ") in cell ("
                          << cellOf(x) << ", " << cellOf(y) << ")";
          }
        }
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}

TEST(PixelAvatarArt, Palettes) {
  const auto f = [](double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b)); };
  const QColor inkColor = f(0.11, 0.11, 0.115);
  const QColor paperColor = f(0.965, 0.96, 0.948);
  const QColor darkAccent = f(0.97, 0.47, 0.21);
  const QColor lightAccent = f(0.89, 0.36, 0.13);
  struct Case {
    AvatarCharacter character;
    bool dark;
    char letter;
    QColor color;
  };
  using C = AvatarCharacter;
  const Case cases[] = {
      {C::bot, true, 'o', f(0.02, 0.02, 0.025)},  {C::bot, true, 'e', paperColor},  {C::bot, true, 'm', paperColor},
      {C::bot, true, '*', darkAccent},            {C::bot, true, 'r', darkAccent},  {C::bot, true, 't', darkAccent},
      {C::bot, true, 'b', f(0.2, 0.2, 0.21)},     {C::bot, true, 'a', f(0.34, 0.34, 0.35)},
      {C::bot, false, 'o', inkColor},             {C::bot, false, 'b', paperColor}, {C::bot, false, 'a', inkColor},
      {C::bot, false, 'h', QColor(255, 255, 255)}, {C::bot, false, 'r', lightAccent}, {C::bot, false, 't', lightAccent},
      {C::cat, false, 'p', f(0.42, 0.41, 0.4)},   {C::cat, false, 'n', f(0.95, 0.58, 0.62)},
      {C::panda, false, 'e', QColor(255, 255, 255)}, {C::panda, false, 'p', f(0.13, 0.13, 0.14)},
      {C::pig, false, 'r', f(0.93, 0.5, 0.57)},   {C::pig, false, 'n', f(0.55, 0.3, 0.33)},
      {C::frog, true, 'w', f(0.93, 0.95, 0.82)},  {C::koala, false, 'n', f(0.2, 0.2, 0.22)},
      {C::dino, false, 'p', f(0.99, 0.82, 0.42)}, {C::fox, false, 'i', f(0.99, 0.9, 0.78)},
      {C::owl, false, 'y', f(0.96, 0.74, 0.32)},  {C::ghost, false, 's', f(0.82, 0.84, 0.89)},
      {C::chick, false, 'S', f(1.0, 0.8, 0.3)},   {C::mouse, false, 'K', inkColor},
      {C::penguin, false, 'W', QColor(255, 255, 255)}, {C::bear, false, 't', f(0.95, 0.58, 0.62)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(avatar_character::rawValue(c.character) + " " + c.letter + (c.dark ? " dark" : " light"));
    const auto colors = PixelAvatar::look(c.character, c.dark).colors;
    ASSERT_TRUE(colors.count(c.letter));
    EXPECT_EQ(colors.at(c.letter), c.color);
  }

  // Letters per character: the twelve base letters and the extra ones.
  const std::string base = "obhsemrt*WKS";
  const std::map<C, std::string> extra = {
      {C::bot, "a"},     {C::cat, "pin"},  {C::dog, "pwn"},   {C::bunny, "in"}, {C::panda, "pn"}, {C::penguin, "wy"},
      {C::chick, "y"},   {C::frog, "w"},   {C::fox, "pwin"},  {C::owl, "wpy"},  {C::bear, "iwn"}, {C::mouse, "in"},
      {C::pig, "pn"},    {C::koala, "wn"}, {C::ghost, ""},    {C::dino, "pw"}};
  for (C character : avatar_character::allCases) {
    for (bool dark : {false, true}) {
      std::set<char> want(base.begin(), base.end());
      for (char letter : extra.at(character)) want.insert(letter);
      std::set<char> got;
      for (const auto& [letter, color] : PixelAvatar::look(character, dark).colors) got.insert(letter);
      EXPECT_EQ(got, want) << avatar_character::rawValue(character);
    }
  }

  // Dark mode changes only the accent, except for the robot.
  for (C character : avatar_character::allCases) {
    if (character == C::bot) continue;
    const auto light = PixelAvatar::look(character, false).colors;
    const auto dark = PixelAvatar::look(character, true).colors;
    for (const auto& [letter, color] : light) {
      const bool accentLetter = letter == '*';
      EXPECT_EQ(dark.at(letter) == color, !accentLetter) << avatar_character::rawValue(character) << " " << letter;
    }
  }
}

TEST(PixelAvatarArt, Flags) {
  for (AvatarCharacter character : avatar_character::allCases) {
    const PixelAvatar::Look look = PixelAvatar::look(character, false);
    SCOPED_TRACE(avatar_character::rawValue(character));
    EXPECT_EQ(look.antenna, character == AvatarCharacter::bot);
    EXPECT_EQ(look.pupils, character == AvatarCharacter::panda || character == AvatarCharacter::frog);
    for (const auto* list : {&look.back, &look.front}) {
      for (const PixelAvatar::Part& part : *list) EXPECT_FALSE(part.frames.empty());
    }
  }
  EXPECT_EQ(PixelAvatar::look(AvatarCharacter::frog, false).eyeRow, -3);
  EXPECT_EQ(PixelAvatar::look(AvatarCharacter::pig, false).mouthRow, 11);
  EXPECT_EQ(PixelAvatar::look(AvatarCharacter::panda, false).blushRow, 9);
  EXPECT_EQ(PixelAvatar::look(AvatarCharacter::penguin, false).front.front().frames.front().size(), 11u);
}

// --- Poses ------------------------------------------------------------------------

TEST(PixelAvatarPose, BlinksAndGaze) {
  EXPECT_EQ(PixelAvatar::pose(Mood::calm, 8.65, 5, {}, false).leftEye, (Grid{"...", ".##", "..."}));
  EXPECT_EQ(PixelAvatar::pose(Mood::calm, 8.8, 5, {}, false).leftEye, (Grid{".##", ".##", ".##"}));
  EXPECT_EQ(PixelAvatar::pose(Mood::talking, 3.75, 5, {}, false).leftEye, PixelAvatar::closedEye);
  EXPECT_EQ(PixelAvatar::pose(Mood::attentive, 5.2, 5, {}, false).leftEye, PixelAvatar::closedEye);
  EXPECT_EQ(PixelAvatar::pose(Mood::attentive, 5.3, 5, {}, false).leftEye, PixelAvatar::openEye);

  struct Case {
    QPointF gaze;
    int lookX;
    int lookY;
  };
  const Case cases[] = {{{0.35, 0}, 0, 0},  {{0.36, 0}, 1, 0},   {{-0.36, 0}, -1, 0}, {{0, -0.46}, 0, -1},
                        {{0, 0.45}, 0, 0},  {{0, 0.46}, 0, 1},   {{1, 1}, 1, 1}};
  for (const Case& c : cases) {
    const Pose p = PixelAvatar::pose(Mood::calm, 1, 5, c.gaze, false);
    EXPECT_EQ(p.lookX, c.lookX) << c.gaze.x() << "," << c.gaze.y();
    EXPECT_EQ(p.lookY, c.lookY) << c.gaze.x() << "," << c.gaze.y();
  }
  // Moods that do not follow the gaze.
  for (Mood mood : {Mood::talking, Mood::surprised, Mood::worried, Mood::sleeping, Mood::dizzy}) {
    EXPECT_EQ(PixelAvatar::pose(mood, 1, 5, {1, 1}, false).lookX, 0);
  }
}

TEST(PixelAvatarPose, Hops) {
  struct Case {
    const char* name;
    Mood mood;
    double time;
    double sinceChange;
    int hop;
  };
  const Case cases[] = {
      {"calm on a new mood", Mood::calm, 1, 0.05, -1},
      {"delighted keeps its higher hop", Mood::delighted, 0.3, 0.05, -3},
      {"surprised jumps", Mood::surprised, 1, 0.05, -3},
      {"surprised lands", Mood::surprised, 1, 0.2, -1},
      {"surprised rests", Mood::surprised, 1, 0.3, 0},
      {"sleeping keeps breathing", Mood::sleeping, 1.5, 0.05, 1},
      {"drowsy keeps breathing", Mood::drowsy, 1.5, 0.05, 1},
      {"drowsy yawns", Mood::drowsy, 3.5, 5, -1},
      {"proud rises", Mood::proud, 1, 0.25, -2},
      {"proud lands", Mood::proud, 1, 0.45, 0},
      {"proud rests", Mood::proud, 1, 0.6, 0},
      {"proud at once", Mood::proud, 1, 0.05, -1},
      {"happy bounces", Mood::happy, 0.5, 5, -1},
      {"eager bounces", Mood::eager, 1 / 6.0 + 0.01, 5, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(PixelAvatar::pose(c.mood, c.time, c.sinceChange, {}, false).hop, c.hop) << c.name;

  // Talking hops exactly on the tongue mouths.
  for (int k = 0; k < 200; ++k) {
    const double t = k * 0.037;
    const Pose p = PixelAvatar::pose(Mood::talking, t, 0.1, {}, false);
    const auto index = PixelAvatar::Int(9 * t) % 8;
    EXPECT_EQ(p.hop, index == 2 || index == 5 || index == 7 ? -1 : 0) << t;
  }
}

TEST(PixelAvatarPose, DesktopClockDoesNotOverflow) {
  // Seconds since 2001: 16 × T is far beyond an int.
  const double t = 8.1e8 + 0.3;
  const Pose dizzy = PixelAvatar::pose(Mood::dizzy, t, 5, {}, false);
  ASSERT_TRUE(dizzy.stars);
  EXPECT_GT(*dizzy.stars, std::int64_t(INT_MAX));
  EXPECT_EQ(*dizzy.stars, std::int64_t(5 * t));
  const Pose talking = PixelAvatar::pose(Mood::talking, t, 5, {}, false);
  EXPECT_EQ(talking.mouth, (Grid{"####", "#tt#", ".##."})) << "entry " << (std::int64_t(9 * t) % 8);
  for (Mood mood : PixelAvatar::allMoods) {
    const Pose p = PixelAvatar::pose(mood, t, 5, {}, true);
    EXPECT_GE(p.wag, 0);
    EXPECT_LE(std::abs(p.shake), 1);
  }
}

TEST(PixelAvatarPose, MoodDetails) {
  const auto at = [](Mood mood, double t) { return PixelAvatar::pose(mood, t, 5, {}, false); };
  // Attentive lights the antenna on even half seconds whatever `live` is.
  EXPECT_TRUE(PixelAvatar::pose(Mood::attentive, 0.2, 5, {}, false).antennaLit);
  EXPECT_FALSE(PixelAvatar::pose(Mood::attentive, 0.7, 5, {}, true).antennaLit);
  EXPECT_FALSE(PixelAvatar::pose(Mood::sleeping, 1, 5, {}, true).antennaLit);
  EXPECT_FALSE(PixelAvatar::pose(Mood::drowsy, 1, 5, {}, true).antennaLit);
  EXPECT_TRUE(PixelAvatar::pose(Mood::calm, 1, 5, {}, true).antennaLit);
  EXPECT_TRUE(at(Mood::sleeping, 0).snoring);
  EXPECT_EQ(at(Mood::sleeping, 1.5).mouth, (Grid{".##.", ".##."}));
  EXPECT_EQ(at(Mood::worried, 0.1).shake, 1);  // Int(1.6) = 1 while fmod(T, 1.8) < 0.3
  EXPECT_EQ(at(Mood::worried, 0.5).shake, 0);
  EXPECT_EQ(at(Mood::surprised, 2.33).shake, 1);  // fmod 0.13, Int(37.28)
  EXPECT_EQ(at(Mood::surprised, 2.5).shake, 0);
  EXPECT_EQ(at(Mood::delighted, 0).emote, PixelAvatar::Emote::bigHeart);
  EXPECT_EQ(at(Mood::delighted, 0.4).emote, PixelAvatar::Emote::smallHeart);
  EXPECT_FALSE(at(Mood::petted, 0.6).emote);
  EXPECT_EQ(at(Mood::confused, 1.3).lookX, 1);
  EXPECT_EQ(at(Mood::confused, 1.3).rightEye, (Grid{"...", "##.", "..."}));
  EXPECT_EQ(at(Mood::thinking, 1.3).lookX, 1);  // Int(2.08) = 2
  EXPECT_EQ(at(Mood::thinking, 1.3).emote, PixelAvatar::Emote::dots(3));
}

TEST(PixelAvatarPose, StillFramesOfThePortrait) {
  // Time 0.4, since-change 5, no gaze, not live.
  const auto still = [](Mood mood) { return PixelAvatar::pose(mood, 0.4, 5, {}, false); };
  EXPECT_EQ(still(Mood::calm).leftEye, PixelAvatar::openEye);
  EXPECT_EQ(still(Mood::happy).hop, 0);
  EXPECT_EQ(still(Mood::thinking).lookX, -1);
  EXPECT_EQ(still(Mood::thinking).emote, PixelAvatar::Emote::dots(1));
  EXPECT_EQ(still(Mood::talking).mouth, (Grid{"####", ".##."}));
  EXPECT_EQ(still(Mood::delighted).hop, -3);
  EXPECT_EQ(still(Mood::delighted).emote, PixelAvatar::Emote::smallHeart);
  EXPECT_EQ(still(Mood::delighted).sparkle, 1);
  for (Mood mood : {Mood::surprised, Mood::proud, Mood::sleeping}) EXPECT_EQ(still(mood).hop, 0);
  EXPECT_EQ(still(Mood::attentive).emote, (Grid{".*.....", ".*...*.", ".*.*.*.", ".*.*.*.", ".*.*.*."}));
  EXPECT_TRUE(still(Mood::attentive).antennaLit);
  EXPECT_EQ(*still(Mood::dizzy).stars % 8, 2);
  EXPECT_EQ(still(Mood::petted).shake, 1);
  EXPECT_EQ(still(Mood::petted).emote, PixelAvatar::Emote::smallHeart);
  EXPECT_EQ(still(Mood::confused).lookX, -1);
  EXPECT_EQ(still(Mood::eager).brackets, 1);
  EXPECT_EQ(still(Mood::worried).sweat, 1);
  EXPECT_EQ(still(Mood::drowsy).leftEye, (Grid{"...", "###", ".##"}));
  for (Mood mood : PixelAvatar::allMoods) {
    if (mood != Mood::attentive) {
      EXPECT_FALSE(still(mood).antennaLit);
    }
  }
}

TEST(PixelAvatarPose, SpriteHelpers) {
  EXPECT_EQ(PixelAvatar::withPupil(PixelAvatar::openEye), (Grid{".##", ".##", ".#m"}));
  EXPECT_EQ(PixelAvatar::mirrored(PixelAvatar::withPupil(PixelAvatar::openEye)), (Grid{"##.", "##.", "m#."}));
  EXPECT_EQ(PixelAvatar::withPupil(PixelAvatar::closedEye), PixelAvatar::closedEye) << "two cells: no pupil";
  EXPECT_EQ(PixelAvatar::withPupil(Grid{"...", "#.#", ".#."}), (Grid{"...", "#.#", ".#."})) << "three cells";
  EXPECT_EQ(PixelAvatar::withPupil(Grid{"###", "#.#", "###"}), (Grid{"###", "#.#", "##m"}));
  EXPECT_EQ(PixelAvatar::withPupil(Grid{"...", "###", ".##"}), (Grid{"...", "###", ".#m"}));
  EXPECT_EQ(PixelAvatar::withPupil(Grid{"#..", ".#.", "#.."}), (Grid{"#..", ".#.", "#.."}));
  EXPECT_EQ(PixelAvatar::Emote::dots(0)[2], ".......");
  EXPECT_EQ(PixelAvatar::Emote::dots(2)[2], ".K.K...");
  EXPECT_EQ(PixelAvatar::Emote::dots(3)[2], ".K.K.K.");
  EXPECT_EQ(PixelAvatar::Emote::bars(0), (Grid{".......", "...*...", "...*.*.", ".*.*.*.", ".*.*.*."}));
  EXPECT_EQ(PixelAvatar::Emote::bars(7), PixelAvatar::Emote::bars(1));
}

// --- Drawing every mood -------------------------------------------------------------

// What the Part's rules put on the face of a mood at time 1 (since-change 5,
// no gaze): the face offset and the sprites as they are drawn.
struct MoodFace {
  Mood mood;
  int faceX;
  int faceY;
  Grid leftEye;
  std::optional<Grid> rightEye;  // nothing: the left eye mirrored
  Grid mouth;
  bool blush;
  bool shades;
};

const std::vector<MoodFace>& moodFaces() {
  static const std::vector<MoodFace> faces = {
      {Mood::calm, 0, 0, {".##", ".##", ".##"}, {}, {"#..#", ".##."}, false, false},
      {Mood::happy, 0, 0, {".#.", "#.#", "..."}, {}, {"#....#", ".####."}, true, false},
      {Mood::thinking, 0, 0, {".##", ".##", "..."}, {}, {"..##", "...."}, false, false},
      {Mood::talking, 0, 0, {".##", ".##", ".##"}, {}, {"####", ".##."}, false, false},
      {Mood::delighted, 0, -2, {"**.**", "*****", ".***.", "..*.."}, {}, {"######", "#.tt.#", ".####."}, false, false},
      {Mood::surprised, 0, 0, {"###", "#.#", "###"}, {}, {".##.", "#..#", ".##."}, false, false},
      {Mood::worried, 0, 0, {"...", ".##", ".##"}, {}, {".#..#.", "#.##.#"}, false, false},
      {Mood::eager, 0, 0, {"#..", ".#.", "#.."}, {}, {"######", "#.tt.#", "#....#", ".####."}, true, false},
      {Mood::attentive, 0, 0, {".##", ".##", ".##"}, {}, {".##."}, false, false},
      {Mood::sleeping, 0, 0, {"...", "#.#", ".#."}, {}, {".##."}, false, false},
      {Mood::drowsy, 0, 0, {"...", "###", ".##"}, {}, {".##."}, false, false},
      {Mood::dizzy, 0, 0, {"#.#", ".#.", "#.#"}, {}, {".#..#.", "#.##.#"}, false, false},
      {Mood::proud, 0, 0, {"..."}, {}, {"...#", "###."}, false, true},
      {Mood::petted, -1, 0, {".#.", "#.#", "..."}, {}, {"#.#.#", ".#.#."}, true, false},
      {Mood::confused, -1, 0, {".##", ".##", ".##"}, Grid{"...", "##.", "..."}, {"..##", "...."}, false, false},
  };
  return faces;
}

TEST(PixelAvatarDrawing, EveryMoodOfFourCharacters) {
  constexpr double kCell = 4;
  const QSize size(200, 200);
  const double origin = 68;
  ASSERT_EQ(moodFaces().size(), PixelAvatar::allMoods.size());
  for (AvatarCharacter character :
       {AvatarCharacter::bot, AvatarCharacter::cat, AvatarCharacter::panda, AvatarCharacter::frog}) {
    for (bool dark : {false, true}) {
      const PixelAvatar::Look look = PixelAvatar::look(character, dark);
      for (const MoodFace& face : moodFaces()) {
        SCOPED_TRACE(avatar_character::rawValue(character) + " mood " + std::to_string(int(face.mood)) +
                     (dark ? " dark" : " light"));
        const Pose pose = PixelAvatar::pose(face.mood, 1.0, 5, {}, false);
        const QImage image = render(pose, character, size, kCell, dark);
        const auto pixel = [&](int col, int row) {
          return image.pixel(int(origin + col * kCell + 2), int(origin + row * kCell + 2));
        };
        const auto expectSprite = [&](const Grid& grid, int col, int row, char hashAs, const char* what) {
          for (std::size_t i = 0; i < grid.size(); ++i) {
            for (std::size_t j = 0; j < grid[i].size(); ++j) {
              char letter = grid[i][j];
              if (letter == '.') continue;
              if (letter == '#') letter = hashAs;
              EXPECT_EQ(pixel(col + int(j), row + int(i)), look.colors.at(letter).rgba())
                  << what << " cell " << i << "," << j;
            }
          }
        };
        // The pupil goes into the lowest row's rightmost cell of an eye of
        // four cells or more.
        Grid left = face.leftEye;
        int cells = 0;
        for (const auto& r : left) cells += int(std::count(r.begin(), r.end(), '#'));
        if (look.pupils && cells > 3) {
          for (auto r = left.rbegin(); r != left.rend(); ++r) {
            if (auto at = r->rfind('#'); at != std::string::npos) {
              (*r)[at] = 'm';
              break;
            }
          }
        }
        Grid right = face.rightEye ? *face.rightEye : left;
        if (!face.rightEye) {
          for (auto& r : right) std::reverse(r.begin(), r.end());
        }
        const int w = int(left.front().size());
        const int eyeCol = w < 5 ? 3 : 2;
        // The dizzy stars circle through the frog's raised eyes.
        const bool starsOverEyes = face.mood == Mood::dizzy && look.eyeRow < 0;
        if (!face.shades && !starsOverEyes) {
          expectSprite(left, face.faceX + eyeCol, look.eyeRow + face.faceY, 'e', "left eye");
          expectSprite(right, face.faceX + 16 - eyeCol - w, look.eyeRow + face.faceY, 'e', "right eye");
        } else if (face.shades) {
          expectSprite({"KKKKKKKKKKKK", "KWKKK..KWKKK", ".KKK....KKK."}, face.faceX + 2, look.eyeRow + face.faceY,
                       '#', "shades");
        }
        expectSprite(face.mouth, face.faceX + 8 - int(face.mouth.front().size()) / 2, look.mouthRow + face.faceY, 'm',
                     "mouth");
        if (face.blush) {
          expectSprite({"rr"}, face.faceX + 2, look.blushRow + face.faceY, '#', "left blush");
          expectSprite({"rr"}, face.faceX + 12, look.blushRow + face.faceY, '#', "right blush");
        }
      }
    }
  }
}

TEST(PixelAvatarDrawing, GroundShadowShrinksWhileLifted) {
  constexpr double kCell = 4;
  const double origin = 68;
  struct Case {
    int hop;
    int firstCol;
    int cells;
    bool dark;
  };
  for (const Case c : {Case{-2, 5, 6, false}, Case{1, 3, 10, true}, Case{0, 3, 10, false}}) {
    SCOPED_TRACE(c.hop);
    Pose pose = calm();
    pose.hop = c.hop;
    const QImage image = render(pose, AvatarCharacter::bot, QSize(200, 200), kCell, c.dark, true);
    const int y = int(origin + 16 * kCell + 2);
    const int alpha = c.dark ? 115 : 46;
    // Between the feet (columns 6 … 9) nothing else is drawn on the row.
    for (int col = 6; col <= 9; ++col) EXPECT_EQ(qAlpha(image.pixel(int(origin + col * kCell + 2), y)), alpha) << col;
    EXPECT_EQ(qAlpha(image.pixel(int(origin + (c.firstCol - 1) * kCell + 2), y)), 0);
    EXPECT_EQ(qAlpha(image.pixel(int(origin + (c.firstCol + c.cells) * kCell + 2), y)), 0);
    if (c.hop <= 0) {
      EXPECT_EQ(qAlpha(image.pixel(int(origin + c.firstCol * kCell + 2), y)), alpha);
    }
  }
}

TEST(PixelAvatarDrawing, SnoresRise) {
  constexpr double kCell = 4;
  const double origin = 68;
  const auto snores = [&](double t) {
    QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    PixelAvatar::drawSnores(p, t, QSizeF(200, 200), kCell);
    return image;
  };
  const QImage image = snores(0);
  const auto pixel = [&](int col, int row) {
    return image.pixel(int(origin + col * kCell + 2), int(origin + row * kCell + 2));
  };
  const QRgb paper = PixelAvatar::paper().rgba();
  const QRgb ink = PixelAvatar::ink().rgba();
  // Small Z at (15, -2) and (16, -4), large Z at (17, -7), each over its
  // shadow one cell right and down.
  EXPECT_EQ(pixel(15, -2), paper);
  EXPECT_EQ(pixel(16, -4), paper);
  const Grid large = {"#####", "...#.", "..#..", ".#...", "#####"};
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) {
      if (large[std::size_t(i)][std::size_t(j)] == '#') {
        EXPECT_EQ(pixel(17 + j, -7 + i), paper) << i << "," << j;
      }
    }
  }
  EXPECT_EQ(pixel(22, -2), ink) << "the shadow of the large Z's last cell";
  EXPECT_EQ(pixel(17 + 5, -7), 0u);
  // At the eighth step a Z vanishes: at T = 0.88 / 0.3 the first Z has
  // h = 7 (it would sit at (18, -9)); the others are at h = 1 and h = 4.
  const QImage late = snores(0.88 / 0.3);
  const auto latePixel = [&](int col, int row) {
    return late.pixel(int(origin + col * kCell + 2), int(origin + row * kCell + 2));
  };
  for (int col = 18; col <= 23; ++col) EXPECT_EQ(latePixel(col, -9), 0u) << col;
  EXPECT_EQ(latePixel(15, -3), paper);
  EXPECT_EQ(latePixel(17, -6), paper);
}

// --- Pictures ----------------------------------------------------------------------

TEST(PixelAvatarPictures, EveryCharacterInEveryMood) {
  constexpr double kCell = 3.5;
  constexpr int kTile = 150;
  for (bool dark : {false, true}) {
    QImage sheet(kTile * 15, kTile * 16, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(dark ? QColor(0x1c, 0x1c, 0x1d) : QColor(0xf6, 0xf5, 0xf2));
    QPainter p(&sheet);
    for (std::size_t c = 0; c < 16; ++c) {
      for (std::size_t m = 0; m < 15; ++m) {
        p.save();
        p.translate(double(m * kTile), double(c * kTile));
        const Mood mood = PixelAvatar::allMoods[m];
        PixelAvatar::draw(p, PixelAvatar::pose(mood, 0.4, 5, {}, false), avatar_character::allCases[c],
                          QSizeF(kTile, kTile), dark, true, kCell);
        if (mood == Mood::sleeping) PixelAvatar::drawSnores(p, 0.4, QSizeF(kTile, kTile), kCell);
        p.restore();
      }
    }
    p.end();
    ASSERT_TRUE(sheet.save(outputPath(dark ? "moods-dark.png" : "moods-light.png")));
    // Every tile holds its character: its middle row is not all background.
    const QRgb background = sheet.pixel(0, 0);
    for (int c = 0; c < 16; ++c) {
      for (int m = 0; m < 15; ++m) {
        bool drawn = false;
        for (int x = 0; x < kTile && !drawn; ++x) drawn = sheet.pixel(m * kTile + x, c * kTile + kTile / 2) != background;
        EXPECT_TRUE(drawn) << c << " " << m;
      }
    }
  }
}

// The reference sheet of the delighted mood: the sixteen characters, eight a
// row, each in the letter maps' window (columns -4 … 22, rows -14 … 17) at
// cell 5, at time 0.4, on the light paper. Drawn the same way, ours must be
// the very same picture; the calm ones are the letter maps themselves.
TEST(PixelAvatarPictures, TheDelightedSheetMatchesItsReference) {
  constexpr int kCell = 5;
  const LetterMap window;
  const int tileWidth = 27 * kCell, tileHeight = 32 * kCell;
  const QImage reference =
      QImage(QString::fromStdString(std::string(VELMO_TEST_DATA_DIR) + "/avatar/sheet-delighted-light.png"))
          .convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(reference.size(), QSize(8 * tileWidth, 2 * tileHeight));
  // draw() centres the 16-cell art in its canvas: a canvas twice as large
  // as the distance from the window's corner to the art's centre puts the
  // art's cell (0, 0) at the window's (4, 14).
  const QSizeF canvas(2 * kCell * (-window.firstCol + 8), 2 * kCell * (-window.firstRow + 8));
  QImage sheet(reference.size(), QImage::Format_ARGB32);
  sheet.fill(QColor(0xf6, 0xf5, 0xf2));
  QPainter p(&sheet);
  for (std::size_t c = 0; c < 16; ++c) {
    p.save();
    p.translate(double(c % 8) * tileWidth, double(c / 8) * tileHeight);
    p.setClipRect(0, 0, tileWidth, tileHeight);
    PixelAvatar::draw(p, PixelAvatar::pose(Mood::delighted, 0.4, 5, {}, false), avatar_character::allCases[c],
                      canvas, false, false, kCell);
    p.restore();
  }
  p.end();
  ASSERT_TRUE(sheet.save(outputPath(QStringLiteral("sheet-delighted-light.png"))));
  for (int c = 0; c < 16; ++c) {
    int wrong = 0;
    for (int y = 0; y < tileHeight; ++y) {
      for (int x = 0; x < tileWidth; ++x) {
        const QPoint at((c % 8) * tileWidth + x, (c / 8) * tileHeight + y);
        wrong += sheet.pixel(at) != reference.pixel(at) ? 1 : 0;
      }
    }
    EXPECT_EQ(wrong, 0) << avatar_character::rawValue(avatar_character::allCases[std::size_t(c)])
                        << ": pixels unlike the reference";
  }
}

}  // namespace
}  // namespace velmo
