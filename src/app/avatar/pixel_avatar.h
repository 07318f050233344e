// PixelAvatar: the pixel character's moods, poses and drawing, shared by
// every view that shows a character (the orb's title bar, assistant faces,
// the desktop avatar). This is the plain form the orb needs now: one simple
// figure per character, tinted per character, with eyes, brows and mouth
// that follow the mood. The avatar window's task replaces the drawing with
// the full pixel art; the interface stays.
#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <array>
#include <optional>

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

// The width of the art in cells; drawings are centred in their area.
inline constexpr int kArtWidth = 16;
inline constexpr int kArtHeight = 20;

// One moment of a character.
struct Pose {
  enum class Eyes { open, closed, happy, wide, half, spiral };
  enum class Brows { none, raised, worried, focused };
  enum class Mouth { line, smile, grin, open, small, frown, wavy };

  Eyes eyes = Eyes::open;
  Brows brows = Brows::none;
  Mouth mouth = Mouth::line;
  bool blush = false;
  double lookX = 0;  // -1 … 1: where the pupils look
  double lookY = 0;
  double hop = 0;    // cells; negative is up
  double shake = 0;  // cells sideways
  double wag = 0;
  bool antennaLit = false;
  std::optional<int> emote;    // a small symbol over the head
  std::optional<double> sweat;
  bool snoring = false;
  std::optional<double> sparkle;
  std::optional<double> brackets;
  bool shades = false;
  std::optional<double> stars;

  friend bool operator==(const Pose&, const Pose&) = default;
};

// The pose of a mood at `time` (seconds), `sinceChange` seconds after the
// mood began, looking at `gaze` (-1 … 1 on each axis); a character that is
// not `live` breathes without moving about. No side effects.
Pose pose(Mood mood, double time, double sinceChange, QPointF gaze, bool live);

// Paints the pose of a character with square cells of `cell` points, the art
// centred in `area`; `dark` takes the colours of the dark appearance;
// `groundShadow` adds a shadow under the feet.
void draw(QPainter& painter, const Pose& pose, AvatarCharacter character, const QRectF& area, bool dark,
          bool groundShadow, double cell);

// The character's body colour.
QColor bodyColor(AvatarCharacter character, bool dark);

}  // namespace PixelAvatar

}  // namespace velmo
