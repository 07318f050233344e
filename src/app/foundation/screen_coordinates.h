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
//
// On a scaled screen there are two pixel kinds as well: X11 counts device
// pixels (window-manager frames, accessibility extents, screen grabs), Qt's
// screens, windows and the pointer count logical ones. Everything the app
// keeps is logical; device pixels are converted once, here, where they come
// in from X11 or go out to it.
#pragma once

#include <QRect>
#include <QRectF>
#include <vector>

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

// A screen as Qt has it: its geometry in logical root coordinates and its
// device pixels per logical one. A screen's top-left corner is the same
// point in both kinds; only distances from it scale.
struct ScreenScale {
  QRect geometry;
  double ratio = 1;
};

// Qt's screens, the primary one first. GUI thread; the result may go to
// other threads.
std::vector<ScreenScale> screenScales();

// Device-pixel root coordinates to logical ones, by the screen whose device
// area holds the rectangle's centre (else the first screen), and back by the
// screen whose logical area holds it. No screens: unchanged.
QRectF logicalFromDevice(const QRectF& device, const std::vector<ScreenScale>& screens);
QRectF deviceFromLogical(const QRectF& logical, const std::vector<ScreenScale>& screens);
// The device pixels per logical one where the logical rectangle lies.
double ratioAt(const QRectF& logical, const std::vector<ScreenScale>& screens);

}  // namespace velmo::ScreenCoordinates
