// PixelAvatar: the sixteen pixel characters' art and colours, the moods'
// poses and their drawing, shared by every view that shows a character (the
// orb's title bar, assistant faces, portraits, pickers, the desktop avatar).
//
// Everything is stateless: `look` builds a character's palette afresh on
// each call, `pose` is a pure function of the mood and the clock, and
// `draw` paints one frame of a pose on a 16-column lattice of square cells,
// one filled path per palette letter per grid, antialiasing off, so cells of
// fractional size meet without seams.
#pragma once

#include <QColor>
#include <QPointF>
#include <QSizeF>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/model/avatar_character.h"

class QPainter;

namespace velmo {

// The character's expression.
enum class Mood {
  calm, happy, thinking, talking, delighted, surprised, worried, eager, attentive, sleeping, drowsy, dizzy, proud,
  petted, confused
};

namespace PixelAvatar {

inline constexpr std::array<Mood, 15> allMoods = {
    Mood::calm,    Mood::happy,     Mood::thinking, Mood::talking, Mood::delighted, Mood::surprised,
    Mood::worried, Mood::eager,     Mood::attentive, Mood::sleeping, Mood::drowsy,  Mood::dizzy,
    Mood::proud,   Mood::petted,    Mood::confused};

// The lattice is 16 cells wide; drawings are centred on it.
inline constexpr int kArtWidth = 16;

// Rows of one character per cell, row 0 on top; "." is transparent, any
// other character a palette letter.
using Grid = std::vector<std::string>;

// A truncating conversion that never overflows for the clocks callers pass
// (seconds since 2001 times small constants exceed an int).
inline std::int64_t Int(double x) { return static_cast<std::int64_t>(x); }

// An extra piece drawn behind or in front of the head.
struct Part {
  std::vector<Grid> frames;  // the pose's wag picks frame wag mod count
  int col = 0;
  int row = 0;
  bool pair = false;         // drawn again, mirrored, on the other side
  bool followsFace = false;  // moves with the gaze instead of the body
};

// Everything that differs between characters.
struct Look {
  Grid head;
  Grid feet;
  std::vector<Part> back;
  std::vector<Part> front;
  bool antenna = false;
  bool pupils = false;
  int eyeRow = 5;
  int mouthRow = 9;
  int blushRow = 8;
  std::map<char, QColor> colors;
};

// Shared colours.
QColor ink();
QColor paper();
QColor pink();
// The accent of an appearance.
QColor accent(bool dark);

// A character's art and palette; built afresh on every call.
Look look(AvatarCharacter character, bool dark);

// One frame of a character's face and motion.
struct Pose {
  Grid leftEye;
  std::optional<Grid> rightEye;  // nothing: the left eye mirrored
  std::optional<Grid> leftBrow;  // nothing: no brows
  std::optional<Grid> rightBrow; // nothing: the left brow mirrored
  Grid mouth;
  bool blush = false;
  int lookX = 0;  // -1, 0 or 1 cells; positive is right
  int lookY = 0;  // positive is down
  int hop = 0;    // cells; negative is up
  int shake = 0;  // cells sideways
  int wag = 0;    // frame counter of parts
  bool antennaLit = false;
  std::optional<Grid> emote;  // 7 × 5, in a speech bubble
  std::optional<int> sweat;   // 0 … 2
  bool snoring = false;       // the caller adds drawSnores
  std::optional<int> sparkle; // 0 or 1: twinkle frame
  std::optional<int> brackets;  // 0 or 1: inset
  bool shades = false;
  std::optional<std::int64_t> stars;  // turns the three stars (only its value mod 8 matters)

  friend bool operator==(const Pose&, const Pose&) = default;
};

namespace Emote {
Grid dots(std::int64_t n);
Grid bars(std::int64_t n);
extern const Grid bigHeart;
extern const Grid smallHeart;
extern const Grid exclamation;
extern const Grid question;
extern const Grid check;
}  // namespace Emote

// The open and the closed eye.
extern const Grid openEye;
extern const Grid closedEye;

// The pose of `mood` at `time` seconds, `sinceChange` seconds after the mood
// began, looking at `gaze` (-1 … 1 each; y positive is down); `live`: the
// assistant is busy (lights the antenna). Times are finite and non-negative.
Pose pose(Mood mood, double time, double sinceChange, QPointF gaze, bool live);

// Every row reversed left to right.
Grid mirrored(const Grid& grid);
// An eye with a pupil: the rightmost "#" of its lowest row with one becomes
// "m", unless the eye has three "#" or fewer.
Grid withPupil(const Grid& grid);

// The lattice origin for an area of `size`: centred, rounded to whole points.
QPointF origin(QSizeF size, double cell);

// Paints the pose as `character` into an area of `size` at the painter's
// origin, with cells of `cell` points.
void draw(QPainter& painter, const Pose& pose, AvatarCharacter character, QSizeF size, bool dark, bool groundShadow,
          double cell);

// The three rising Z's of a sleeping character, after draw.
void drawSnores(QPainter& painter, double time, QSizeF size, double cell);

}  // namespace PixelAvatar

}  // namespace velmo
