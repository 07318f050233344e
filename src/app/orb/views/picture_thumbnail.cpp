#include "app/orb/views/picture_thumbnail.h"

#include <QApplication>
#include <QDrag>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "app/look/painting.h"

namespace velmo {

PictureThumbnail::PictureThumbnail(QImage image, std::string path, QWidget* parent)
    : QWidget(parent), image_(std::move(image)), path_(std::move(path)) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setToolTip(QStringLiteral("Drag it into any app"));
  setAccessibleName(QFileInfo(QString::fromStdString(path_)).fileName());
  setCursor(Qt::OpenHandCursor);
}

QSize PictureThumbnail::shownSize(int width) const {
  if (image_.isNull() || image_.width() <= 0 || image_.height() <= 0) return {0, 0};
  const double aspect = double(image_.width()) / double(image_.height());
  double w = std::min<double>(std::max(0, width), aspect * kMaxHeight);
  double h = w / aspect;
  return {int(std::lround(w)), int(std::lround(h))};
}

int PictureThumbnail::heightForWidth(int width) const { return shownSize(width).height(); }

QSize PictureThumbnail::sizeHint() const { return shownSize(100000); }

QSize PictureThumbnail::minimumSizeHint() const { return {0, 0}; }

void PictureThumbnail::paintEvent(QPaintEvent*) {
  const QSize size = shownSize(width());
  if (size.isEmpty()) return;
  const qreal ratio = devicePixelRatioF();
  const QSize pixels(int(std::ceil(size.width() * ratio)), int(std::ceil(size.height() * ratio)));
  // Scaled once per size, not on every redraw of the turn.
  if (scaled_.size() != pixels) {
    scaled_ = QPixmap::fromImage(image_.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    scaled_.setDevicePixelRatio(ratio);
  }
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF target(0, 0, size.width(), size.height());
  p.setClipPath(Paint::roundedRect(target, kCornerRadius));
  p.drawPixmap(target.topLeft(), scaled_);
}

QMimeData* PictureThumbnail::dragData() const {
  auto* data = new QMimeData;
  const QString file = QString::fromStdString(path_);
  if (QFileInfo::exists(file)) data->setUrls({QUrl::fromLocalFile(file)});
  return data;
}

void PictureThumbnail::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    pressed_ = true;
    pressAt_ = event->position().toPoint();
  }
  QWidget::mousePressEvent(event);
}

void PictureThumbnail::mouseMoveEvent(QMouseEvent* event) {
  if (!pressed_ || !(event->buttons() & Qt::LeftButton) ||
      (event->position().toPoint() - pressAt_).manhattanLength() < QApplication::startDragDistance()) {
    QWidget::mouseMoveEvent(event);
    return;
  }
  pressed_ = false;
  auto* drag = new QDrag(this);
  drag->setMimeData(dragData());
  if (!scaled_.isNull()) {
    const QPixmap preview = scaled_.scaledToWidth(std::min(160, scaled_.width()), Qt::SmoothTransformation);
    drag->setPixmap(preview);
    drag->setHotSpot(QPoint(preview.width() / 2, preview.height() / 2));
  }
  drag->exec(Qt::CopyAction);
}

void PictureThumbnail::mouseReleaseEvent(QMouseEvent* event) {
  pressed_ = false;
  QWidget::mouseReleaseEvent(event);
}

}  // namespace velmo
