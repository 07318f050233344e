#include "app/look/painting.h"

#include <QImage>
#include <QPainter>
#include <QPen>
#include <algorithm>
#include <cmath>

namespace velmo::Paint {

QPainterPath roundedRect(const QRectF& rect, qreal radius) {
  QPainterPath path;
  const qreal r = std::clamp<qreal>(radius, 0, std::min(rect.width(), rect.height()) / 2);
  path.addRoundedRect(rect, r, r);
  return path;
}

void fillRounded(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  painter.drawPath(roundedRect(rect, radius));
  painter.restore();
}

void strokeInside(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color, qreal width) {
  if (width <= 0) return;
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
  QPainter p(&picture);
  p.setRenderHints(painter.renderHints());
  paint(p);
  return picture;
}

void darkPill(QPainter& painter, const QRectF& body) {
  card(painter, body, 12, QColor::fromRgbF(0.11f, 0.11f, 0.115f), QColor::fromRgbF(1, 1, 1, 0.16f), 1.5,
       QColor::fromRgbF(0, 0, 0, 0.35f), QPointF(kDarkPillShadow, kDarkPillShadow));
}

}  // namespace velmo::Paint
