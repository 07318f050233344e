// The shared dark pill look of the toast and the dictation bar. A widget that
// wants it paints it behind its content:
//
//   void paintEvent(QPaintEvent*) override {
//     QPainter p(this);
//     HandheldToast::paint(p, pillRect);   // pillRect excludes the 4-point shadow
//   }
//
// Radius 12, fill sRGB 0.11/0.11/0.115, a 1.5-point inside border of white at
// 16 %, and behind it the same shape in black at 35 % moved 4 points right and
// down. It adds no padding or size of its own; leave room for the shadow.
#pragma once

#include <QRectF>

class QPainter;

namespace velmo::HandheldToast {

constexpr qreal kRadius = 12;
constexpr qreal kShadowOffset = 4;

void paint(QPainter& painter, const QRectF& pill);

}  // namespace velmo::HandheldToast
