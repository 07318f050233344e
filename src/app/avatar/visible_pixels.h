// visiblePixels: the part of a painted image that counts as shown where
// nothing blends it with the windows below (no compositor): the pixels at
// half opacity or more. Windows cut themselves to it so their clear parts
// do not show black.
#pragma once

#include <QImage>
#include <QRegion>

namespace velmo {

// Pixels of `image` whose alpha is at least 50 %, in image pixels.
QRegion visiblePixels(const QImage& image);

// `image` as it shows without a compositor: its pixels at half opacity or
// more fully opaque in their own colour, the others clear. A half-clear
// pixel would otherwise show its premultiplied, darkened colour as solid.
QImage atFullStrength(const QImage& image);

}  // namespace velmo
