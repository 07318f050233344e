#include "app/look/painting.h"

#include <QCache>
#include <QHashFunctions>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPen>
#include <algorithm>
#include <cmath>

namespace velmo::Paint {

namespace {

// A rounded shape as the rasteriser drew it, for its size, radius, colour,
// border and where it falls within a pixel. Keys, fields and switches draw
// the same few shapes again at every paint, and a row easing open paints
// every one below it at each frame: each antialiased path cost more than
// all the rest of the widget did.
struct Shape {
  bool stroke;
  qreal width, height, radius, border;
  QRgba64 color;
  qreal fractionX, fractionY;
  bool operator==(const Shape&) const = default;
};

size_t qHash(const Shape& s, size_t seed = 0) {
  return qHashMulti(seed, s.stroke, s.width, s.height, s.radius, s.border, quint64(s.color), s.fractionX,
                    s.fractionY);
}

// Larger shapes (a card, a text box) are drawn each time: their pictures
// would crowd the few small ones out.
constexpr int kLargestPicture = 256 * 256;
constexpr int kKeptKilobytes = 4096;

void fillRoundedNow(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color);
void strokeInsideNow(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color, qreal width);

// Draws the shape from its kept picture where the painter draws on a
// picture of pixels and only moves (not scaled, turned, faded or blended
// another way): the picture is then the same pixels the path would give, but for
// a step of rounding where an edge pixel is composed. False where it
// cannot: the caller draws the path.
bool fromPicture(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color, qreal border) {
  const QPaintEngine* engine = painter.paintEngine();
  if (!picturesKept() || engine == nullptr || engine->type() != QPaintEngine::Raster) return false;
  const QTransform moved = painter.deviceTransform();
  if (moved.type() > QTransform::TxTranslate || painter.compositionMode() != QPainter::CompositionMode_SourceOver ||
      painter.opacity() < 1)
    return false;
  if (!(rect.width() > 0 && rect.height() > 0 && std::isfinite(rect.x()) && std::isfinite(rect.y())) ||
      rect.width() * rect.height() > kLargestPicture)
    return false;
  // A clip of another shape than a rectangle cuts a path's edge pixels
  // otherwise than it cuts a copied picture.
  if (painter.hasClipping() && painter.clipRegion().rectCount() > 1) return false;
  const QPointF at = moved.map(rect.topLeft());
  const QPointF whole(std::floor(at.x()), std::floor(at.y()));
  const Shape shape{border > 0, rect.width(), rect.height(), radius, border, color.rgba64(), at.x() - whole.x(),
                    at.y() - whole.y()};
  thread_local QCache<Shape, QImage> kept(kKeptKilobytes);
  const QImage* picture = kept.object(shape);
  if (picture == nullptr) {
    // A pixel of room around the shape for the edge the rasteriser shades.
    QImage drawn(int(std::ceil(shape.width + shape.fractionX)) + 2, int(std::ceil(shape.height + shape.fractionY)) + 2,
                 QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    {
      QPainter p(&drawn);
      p.translate(1 + shape.fractionX, 1 + shape.fractionY);
      const QRectF at0(0, 0, shape.width, shape.height);
      if (shape.stroke)
        strokeInsideNow(p, at0, radius, color, border);
      else
        fillRoundedNow(p, at0, radius, color);
    }
    // Kept without the paint engine an image keeps once painted on, twice
    // the size of a key's shape.
    auto* made = new QImage(drawn.copy());
    // Counted by every kilobyte begun: a shape of 1.9 kB counted as one
    // would let the cache hold twice what it may.
    const int cost = int((made->sizeInBytes() + 1023) / 1024);
    picture = made;
    if (!kept.insert(shape, made, cost)) return false;  // deleted by the cache
  }
  // Drawn at whole pixels: where the picture's shape falls as the path would.
  painter.save();
  painter.resetTransform();
  // What stays is where the window's store puts this widget.
  const QTransform base = painter.deviceTransform();
  painter.drawImage(QPointF(whole.x() - 1 - base.dx(), whole.y() - 1 - base.dy()), *picture);
  painter.restore();
  return true;
}

}  // namespace

QPainterPath roundedRect(const QRectF& rect, qreal radius) {
  QPainterPath path;
  const qreal r = std::clamp<qreal>(radius, 0, std::min(rect.width(), rect.height()) / 2);
  path.addRoundedRect(rect, r, r);
  return path;
}

void fillRounded(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color) {
  if (!fromPicture(painter, rect, radius, color, 0)) fillRoundedNow(painter, rect, radius, color);
}

void strokeInside(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color, qreal width) {
  if (width <= 0) return;
  if (!fromPicture(painter, rect, radius, color, width)) strokeInsideNow(painter, rect, radius, color, width);
}

namespace {

void fillRoundedNow(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  painter.drawPath(roundedRect(rect, radius));
  painter.restore();
}

void strokeInsideNow(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color, qreal width) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(color, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  pen.setMiterLimit(10);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  const qreal h = width / 2;
  painter.drawPath(roundedRect(rect.adjusted(h, h, -h, -h), std::max<qreal>(0, radius - h)));
  painter.restore();
}

}  // namespace

void card(QPainter& painter, const QRectF& body, qreal radius, const QColor& fill, const QColor& border,
          qreal borderWidth, const QColor& shadow, QPointF shadowOffset) {
  if (!shadowOffset.isNull()) fillRounded(painter, body.translated(shadowOffset), radius, shadow);
  fillRounded(painter, body, radius, fill);
  strokeInside(painter, body, radius, border, borderWidth);
}

void withOpacity(QPainter& painter, const QSize& size, qreal opacity, const std::function<void(QPainter&)>& paint) {
  if (opacity >= 1) {
    paint(painter);
    return;
  }
  const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  QImage layer(size * dpr, QImage::Format_ARGB32_Premultiplied);
  layer.setDevicePixelRatio(dpr);
  layer.fill(Qt::transparent);
  {
    QPainter p(&layer);
    p.setRenderHints(painter.renderHints());
    paint(p);
  }
  painter.save();
  painter.setOpacity(painter.opacity() * opacity);
  painter.drawImage(QPointF(0, 0), layer);
  painter.restore();
}

namespace {
bool keepPictures = true;
quint64 madePictures = 0;

bool whole(qreal v) { return std::abs(v - std::round(v)) < 1e-6; }
}  // namespace

void setPicturesKept(bool kept) { keepPictures = kept; }
bool picturesKept() { return keepPictures; }
quint64 picturesMade() { return madePictures; }

bool onWholePixels(const QPainter& painter) {
  const QTransform& t = painter.deviceTransform();
  return t.type() <= QTransform::TxScale && t.m11() > 0 && t.m11() == t.m22() && whole(t.dx()) && whole(t.dy());
}

QImage pictureFor(const QPainter& painter, const QSize& size, const std::function<void(QPainter&)>& paint) {
  ++madePictures;
  const qreal scale = painter.deviceTransform().m11();
  QImage picture(QSize(int(std::ceil(size.width() * scale)), int(std::ceil(size.height() * scale))),
                 QImage::Format_ARGB32_Premultiplied);
  picture.setDevicePixelRatio(scale);
  picture.fill(Qt::transparent);
  {
    QPainter p(&picture);
    p.setRenderHints(painter.renderHints());
    paint(p);
  }
  // Without the paint engine the image kept once painted on: it would take
  // more than the pixels of a key.
  return picture.copy();
}

void darkPill(QPainter& painter, const QRectF& body) {
  card(painter, body, 12, QColor::fromRgbF(0.11f, 0.11f, 0.115f), QColor::fromRgbF(1, 1, 1, 0.16f), 1.5,
       QColor::fromRgbF(0, 0, 0, 0.35f), QPointF(kDarkPillShadow, kDarkPillShadow));
}

}  // namespace velmo::Paint
