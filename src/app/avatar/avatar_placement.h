// AvatarPlacement: where the desktop avatar's window sits and when it walks
// home, as plain functions of what the window controller reads (screens,
// saved keys, settings, the assistant's state), so every rule is checked
// without a window.
//
// All points and frames are placement coordinates (origin at the bottom-left
// corner of the primary screen, y upwards), like the orb's saved position;
// screens are their available geometry (without panels and docks).
#pragma once

#include <QPointF>
#include <QRectF>
#include <optional>
#include <string>
#include <vector>

#include "app/foundation/settings_choices.h"

namespace velmo::AvatarPlacement {

// Distance of the home point from its corner's two edges.
inline constexpr double kHomeInset = 52;
// A saved window origin lies this far from its centre on both axes.
inline constexpr double kLegacyOriginOffset = 48;

// "{x, y}" (numbers as %g writes them in the C locale, whatever the
// desktop's), the form the centre is saved in.
std::string pointString(QPointF point);
// Reads "{x, y}" (spaces optional), and "{x,5, y,25}" as earlier builds
// wrote it on desktops with a decimal comma; nothing for anything else.
std::optional<QPointF> parsePoint(const std::string& text);

// The home point of a screen with available area `visible`.
QPointF homeCenter(const QRectF& visible, ScreenCorner corner);

// The centre to start at: the saved centre, else the legacy origin + 48,
// when a screen's available area holds it; else home on the main screen.
QPointF savedCenter(const std::optional<std::string>& center, const std::optional<std::string>& legacyOrigin,
                    const std::vector<QRectF>& screens, const QRectF& mainScreen, ScreenCorner corner);

// The screen (index into `screens`, each a full frame) that holds `center`;
// `main` when none does.
std::size_t screenFor(QPointF center, const std::vector<QRectF>& screens, std::size_t main);

// Where an avatar whose centre lies on no screen's available area (the
// screen shrank, a monitor went) comes back: on the area nearest to it, as
// far inside its edges as the home point is; nothing when an area holds the
// centre, or there is none.
std::optional<QPointF> backInside(QPointF center, const std::vector<QRectF>& available);

// How long the walk over `distance` points lasts, in seconds.
double travelSeconds(double distance);

// Why the idle check did or did not send the avatar home.
enum class IdleOutcome { hidden, stays, busy, orbOpen, engaged, asleep, tooSoon, atHome, nearEdge, travels };

struct IdleInputs {
  bool shown = true;       // the window exists and is on screen
  bool travelling = false;
  AvatarIdleBehavior behavior = AvatarIdleBehavior::whenInMiddle;
  bool phaseIdle = true;   // the assistant shows nothing
  bool orbOpen = false;
  bool hoveredOrDropTarget = false;
  bool sleeping = false;
  double sinceInteraction = 0;  // seconds
  std::int64_t returnDelay = 15;  // seconds
  QPointF center;
  QRectF screen;  // the available area of the window's screen
  ScreenCorner corner = ScreenCorner::bottomRight;
};

IdleOutcome checkIdle(const IdleInputs& in);

}  // namespace velmo::AvatarPlacement
