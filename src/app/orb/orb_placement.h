// Where the orb panel opens and how it is kept on screen, as pure functions
// of the screens, the pointer and the panel's frame.
//
// Everything here is in placement coordinates: origin at the bottom-left
// corner of the primary screen, y upwards, a rectangle's y being its bottom
// edge (minY) and y + height its top edge (maxY). Desktop::current() converts
// Qt's screens and pointer once; the panel converts its own frame (see
// orb_panel.h). The panel is positioned by its top-left corner: x = minX,
// top = maxY.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/foundation/settings_choices.h"

namespace velmo::orb_placement {

// Gap between the caret or anchor rectangle and the orb.
inline constexpr double kGap = 8;
// Room below the rectangle that keeps the orb below it.
inline constexpr double kRoomBelow = 420;
// Shift of the computed corner: up and to the left.
inline constexpr double kShiftUp = 2;
inline constexpr double kShiftLeft = 2;
// Without a rectangle: the corner relative to the pointer.
inline constexpr double kPointerLeft = 40;
inline constexpr double kPointerBelow = 16;
// Clamp margins of position().
inline constexpr double kClampVertical = 8;
inline constexpr double kClampHorizontal = 6;
// Inset of the visible frame in keepOnScreen().
inline constexpr double kScreenInset = 6;
// Tolerance around a screen's visible frame for the saved position.
inline constexpr double kSavedTolerance = 20;
// Height of the top edge for screenCenter, as a share of the visible height.
inline constexpr double kCenterHeight = 0.72;

inline double minX(const QRectF& r) { return r.x(); }
inline double maxX(const QRectF& r) { return r.x() + r.width(); }
inline double minY(const QRectF& r) { return r.y(); }
inline double maxY(const QRectF& r) { return r.y() + r.height(); }
inline double midX(const QRectF& r) { return r.x() + r.width() / 2; }
inline double midY(const QRectF& r) { return r.y() + r.height() / 2; }
// A point lies in a rectangle when minX <= x < maxX and minY <= y < maxY.
bool contains(const QRectF& r, QPointF p);
// The width times the height of the two rectangles' overlap; 0 without one.
double intersectionArea(const QRectF& a, const QRectF& b);

struct Screen {
  QRectF frame;         // the whole screen
  QRectF visibleFrame;  // without panels and docks
  friend bool operator==(const Screen&, const Screen&) = default;
};

struct Desktop {
  std::vector<Screen> screens;       // in the system's order
  std::optional<std::size_t> main;   // the screen of the app's active window, else the primary one
  QPointF mouse;                     // the pointer

  // The desktop as Qt sees it now (GUI thread): every screen, the primary
  // one as main, and the pointer.
  static Desktop current();
};

// The result of a placement: the panel's new top-left corner (x, top) and
// the anchored top edge to keep while its height changes (= top).
struct Placed {
  QPointF topLeft;
  double anchorTop = 0;
  friend bool operator==(const Placed&, const Placed&) = default;
};

// The first screen whose frame contains the pointer, else the main screen,
// else the first; nothing without screens.
std::optional<std::size_t> screenUnderMouse(const Desktop& desktop);
// The screen whose frame overlaps `rect` most (earlier screens win a tie),
// else, when it overlaps none, screenUnderMouse().
std::optional<std::size_t> screenFor(const QRectF& rect, const Desktop& desktop);

// Next to a rectangle (8 below it, or above it when there is room above and
// too little below), or without one next to the pointer; clamped into the
// visible frame.
Placed position(QSizeF panel, const std::optional<QRectF>& near, const Desktop& desktop);

// The frame moved back into the visible frame of its screen, inset by 6; a
// panel taller than that hangs off the bottom with its top visible. Nothing
// when the frame already lies inside (the panel is not moved then).
std::optional<QRectF> keepOnScreen(const QRectF& frame, const Desktop& desktop);

// Where the orb opens: next to the anchor when there is one, else by the
// user's placement setting (next to the caret, the saved top-left corner
// when it is on a screen, or high in the middle of the screen under the
// pointer). `saved` is the stored "{x, y}" text, if any.
Placed placeIgnoringScreen(QSizeF panel, const std::optional<QRectF>& anchor, const std::optional<QRectF>& caret,
                           OrbPlacement setting, const std::optional<std::string>& saved, const Desktop& desktop);

// The saved position's text form "{x, y}" (as the predecessor stored it),
// numbers locale-free and as short as they round-trip.
std::string pointText(QPointF point);
// Reads "{x, y}"; missing or unreadable numbers read as 0.
QPointF pointFromText(std::string_view text);

}  // namespace velmo::orb_placement
