// Drawing helpers for the app's look: rounded shapes whose borders are drawn
// inside the shape (butt caps, miter joins), and hard offset shadows, which
// are the same shape filled solid and moved, never blurred. Callers keep the
// shadow inside their own widget's rectangle (Qt clips children), so a card
// with a 3-point shadow is 3 points wider and taller than its body.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <functional>
#include <optional>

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

// Whether `painter` puts its whole-number coordinates on whole device pixels
// (no turn, no shear, the same scale both ways): only then does a kept
// picture copied at the painter's origin land where painting would.
bool onWholePixels(const QPainter& painter);
// What `paint` paints in a box of `size` from the origin, as a picture for
// `painter`'s device pixels, on a clear ground.
QImage pictureFor(const QPainter& painter, const QSize& size, const std::function<void(QPainter&)>& paint);
// Off: every KeptPicture and rounded shape paints directly, so that a test
// can compare the two.
void setPicturesKept(bool kept);
bool picturesKept();
// How many pictures pictureFor has made: a test tells a kept picture copied
// from one made again.
quint64 picturesMade();

// A picture of what a widget paints, kept between paints and made again only
// when `look` changes: `look` holds every value that painting reads (colours,
// rectangles, strings), so nothing it shows can go stale. Rounded,
// antialiased shapes cost far more to rasterise than to copy, and a list's
// keys are painted again at every frame of a row easing open above them.
// Where a copy would land off the device's pixels, it paints directly.
template <typename Look>
class KeptPicture {
 public:
  void draw(QPainter& painter, const QSize& size, const Look& look, const std::function<void(QPainter&)>& paint) {
    if (!picturesKept() || !onWholePixels(painter)) {
      paint(painter);
      return;
    }
    const qreal scale = painter.deviceTransform().m11();
    if (!look_ || !(*look_ == look) || size_ != size || scale_ != scale) {
      picture_ = pictureFor(painter, size, paint);
      look_ = look;
      size_ = size;
      scale_ = scale;
    }
    painter.drawImage(QPointF(0, 0), picture_);
  }

  // Frees the picture (the widget is hidden for long, say).
  void clear() {
    look_.reset();
    picture_ = QImage();
  }

 private:
  std::optional<Look> look_;
  QSize size_;
  qreal scale_ = 0;
  QImage picture_;
};

}  // namespace velmo::Paint
