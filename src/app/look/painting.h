// Drawing helpers for the app's look: rounded shapes whose borders are drawn
// inside the shape (butt caps, miter joins), and hard offset shadows, which
// are the same shape filled solid and moved, never blurred. Callers keep the
// shadow inside their own widget's rectangle (Qt clips children), so a card
// with a 3-point shadow is 3 points wider and taller than its body.
#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <functional>

class QPainter;

namespace velmo::Paint {

QPainterPath roundedRect(const QRectF& rect, qreal radius);
void fillRounded(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color);
// A border of `width` drawn inside `rect`'s rounded shape.
void strokeInside(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color, qreal width);
// Shadow (the shape moved by `shadowOffset`), then fill, then inside border.
void card(QPainter& painter, const QRectF& body, qreal radius, const QColor& fill, const QColor& border,
          qreal borderWidth, const QColor& shadow, QPointF shadowOffset);

// Paints through `paint` at `opacity` as one layer, the way a whole control
// fades when disabled (overlapping parts do not add up).
void withOpacity(QPainter& painter, const QSize& size, qreal opacity, const std::function<void(QPainter&)>& paint);

// The shared dark pill of the toast and the dictation bar: radius 12, fill
// 0.11/0.11/0.115, a 1.5-point border of white at 16 %, and a shadow of black
// at 35 % moved 4 points right and down. `body` is the pill without its shadow.
void darkPill(QPainter& painter, const QRectF& body);
constexpr qreal kDarkPillShadow = 4;

}  // namespace velmo::Paint
