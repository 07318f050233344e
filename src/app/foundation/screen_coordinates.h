// The two screen coordinate systems of the app's window code, kept apart.
//
// X11 (and Qt) place everything in root coordinates: origin at the top-left
// corner of the whole screen area, y downwards. Window placement and the
// caret rectangle of a captured context use placement coordinates instead:
// origin at the bottom-left corner of the primary screen, y upwards. Window
// frames of a captured context use global coordinates: origin at the
// top-left corner of the primary screen, y downwards.
//
// Every conversion goes through these functions, with the primary screen's
// geometry in root coordinates; a screen above or below the primary one is
// converted like any other point, so its rectangles land on that screen.
#pragma once

#include <QRect>
#include <QRectF>

namespace velmo::ScreenCoordinates {

// Root coordinates to placement coordinates: x from the primary screen's
// left edge, y = the primary screen's bottom edge minus the rectangle's
// bottom edge. Width and height are kept.
QRectF placementFromRoot(const QRectF& root, const QRect& primaryScreen);
// The inverse.
QRectF rootFromPlacement(const QRectF& placement, const QRect& primaryScreen);

// Root coordinates to global coordinates (origin at the primary screen's
// top-left corner), and back.
QRectF globalFromRoot(const QRectF& root, const QRect& primaryScreen);
QRectF rootFromGlobal(const QRectF& global, const QRect& primaryScreen);

// The primary screen's geometry in root coordinates; the empty rectangle
// when there is no screen (every height then counts as 0).
QRect primaryScreenGeometry();

}  // namespace velmo::ScreenCoordinates
