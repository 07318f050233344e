#include "app/quick/region_selector.h"

#include <QApplication>
#include <QCursor>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "app/foundation/screen_coordinates.h"
#include "app/foundation/toast.h"
#include "app/look/fonts.h"
#include "app/look/text_lines.h"
#include "app/look/window_utilities.h"
#include "platform/screen_capture.h"

namespace velmo {

namespace {

RegionSelector* s_current = nullptr;

// Catches Escape for the selection wherever the app's keys arrive; every
// other key passes.
class EscapeFilter : public QObject {
 public:
  explicit EscapeFilter(std::function<void()> onEscape, QObject* parent)
      : QObject(parent), onEscape_(std::move(onEscape)) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      onEscape_();
      return true;
    }
    return false;
  }

 private:
  std::function<void()> onEscape_;
};

QFont labelFont() { return Fonts::system(11, QFont::Medium); }
QFont hintFont() { return Fonts::system(13); }

}  // namespace

// --- RegionSelectionView ---------------------------------------------------------

RegionSelectionView::RegionSelectionView(FrozenScreen screen, QRectF screenFrame, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint |
                          Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint),
      screen_(std::move(screen)),
      screenFrame_(screenFrame) {
  setObjectName(QStringLiteral("velmoRegionOverlay"));
  // It covers the screen it froze.
  WindowPlace::placesItself(this);
  setAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  setCursor(Qt::CrossCursor);
  setFocusPolicy(Qt::StrongFocus);
  screen_.frame.setDevicePixelRatio(screen_.ratio > 0 ? screen_.ratio : 1);
  setGeometry(screen_.geometry);
}

QRectF RegionSelectionView::selectionFrom(QPointF a, QPointF b) {
  return QRectF(std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::abs(a.x() - b.x()), std::abs(a.y() - b.y()));
}

QRectF RegionSelectionView::placementFrom(const QRectF& selection, const QRectF& screenFrame) {
  return QRectF(screenFrame.left() + selection.left(), screenFrame.top() + screenFrame.height() - selection.bottom(),
                selection.width(), selection.height());
}

QString RegionSelectionView::sizeText(const QRectF& selection) {
  return QStringLiteral("%1 × %2")
      .arg(static_cast<long long>(std::trunc(selection.width())))
      .arg(static_cast<long long>(std::trunc(selection.height())));
}

QPointF RegionSelectionView::labelTopLeft(const QRectF& selection) {
  return QPointF(selection.left(), std::max(0.0, selection.top() - kLabelAbove));
}

std::optional<QRectF> RegionSelectionView::selection() const {
  if (!start_ || !current_) return std::nullopt;
  return selectionFrom(*start_, *current_);
}

void RegionSelectionView::dragTo(QPointF point) {
  point.setX(std::clamp(point.x(), 0.0, double(width())));
  point.setY(std::clamp(point.y(), 0.0, double(height())));
  if (!start_) start_ = point;
  current_ = point;
  update();
}

std::optional<QRectF> RegionSelectionView::endDrag() const {
  const auto sel = selection();
  if (!sel) return std::nullopt;
  return placementFrom(*sel, screenFrame_);
}

void RegionSelectionView::reset() {
  start_.reset();
  current_.reset();
  update();
}

QRectF RegionSelectionView::labelRect() const {
  const auto sel = selection();
  if (!sel) return {};
  const QFontMetricsF metrics(labelFont());
  const double w = TextLines::tabularWidth(labelFont(), sizeText(*sel)) + 14;
  const double h = metrics.height() + 6;
  return QRectF(labelTopLeft(*sel), QSizeF(w, h));
}

QRectF RegionSelectionView::hintRect() const {
  const QFontMetricsF metrics(hintFont());
  const double w = metrics.horizontalAdvance(kHint) + 28;
  const double h = metrics.height() + 16;
  return QRectF((width() - w) / 2, (height() - h) / 2, w, h);
}

void RegionSelectionView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!screen_.frame.isNull()) {
    p.drawImage(QPointF(0, 0), screen_.frame);
  } else {
    p.fillRect(rect(), Qt::black);
  }
  p.setRenderHint(QPainter::Antialiasing);
  const auto sel = selection();
  QPainterPath dim;
  dim.addRect(rect());
  if (sel) {
    QPainterPath hole;
    hole.addRect(*sel);
    dim = dim.subtracted(hole);
  }
  p.fillPath(dim, QColor::fromRgbF(0, 0, 0, kDimming));

  if (!sel) {
    const QRectF capsule = hintRect();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(0, 0, 0, 0.55));
    p.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    p.setFont(hintFont());
    p.setPen(Qt::white);
    p.drawText(capsule, Qt::AlignCenter, kHint);
    return;
  }
  // The border, 1 point wide, inside the selection.
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(QPen(Qt::white, 1));
  p.setBrush(Qt::NoBrush);
  if (sel->width() >= 1 && sel->height() >= 1) p.drawRect(sel->adjusted(0.5, 0.5, -0.5, -0.5));
  p.setRenderHint(QPainter::Antialiasing);

  const QRectF capsule = labelRect();
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgbF(0, 0, 0, 0.6));
  p.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
  p.setFont(labelFont());
  p.setPen(Qt::white);
  const QFontMetricsF metrics(labelFont());
  TextLines::drawTabular(p, QPointF(capsule.left() + 7, capsule.top() + 3 + metrics.ascent()), sizeText(*sel));
}

void RegionSelectionView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (onPress) onPress(this, event->globalPosition());
}

void RegionSelectionView::mouseMoveEvent(QMouseEvent* event) {
  if (onMove) onMove(event->globalPosition());
}

void RegionSelectionView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (onRelease) onRelease(event->globalPosition());
}

void RegionSelectionView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && onEscape) {
    onEscape();
    return;
  }
  QWidget::keyPressEvent(event);
}

// --- RegionSelector ----------------------------------------------------------------

RegionSelector* RegionSelector::current() { return s_current; }

void RegionSelector::select(Done done) {
  if (s_current) s_current->finish(std::nullopt);
  auto* selector = new RegionSelector(std::move(done));
  s_current = selector;
  selector->show();
}

RegionSelector::RegionSelector(Done done) : done_(std::move(done)) {}

RegionSelector::~RegionSelector() {
  if (s_current == this) s_current = nullptr;
}

std::optional<QRectF> RegionSelector::accepted(std::optional<QRectF> rect) {
  if (!rect || rect->width() <= kMinimumSide || rect->height() <= kMinimumSide) return std::nullopt;
  return rect;
}

RegionSelectionView* RegionSelector::viewAt(QPointF global) const {
  for (const auto& view : windows_)
    if (view && QRectF(view->geometry()).contains(global)) return view;
  return nullptr;
}

void RegionSelector::show() {
  // The frozen frames first: the overlays must not be in them.
  const QRect primary = ScreenCoordinates::primaryScreenGeometry();
  for (const auto& scale : ScreenCoordinates::screenScales()) {
    const double ratio = scale.ratio > 0 ? scale.ratio : 1;
    const QRect device(scale.geometry.topLeft(), QSize(static_cast<int>(std::lround(scale.geometry.width() * ratio)),
                                                       static_cast<int>(std::lround(scale.geometry.height() * ratio))));
    QImage frame = ScreenCapture::grabArea(device);
    if (frame.isNull()) {
      frame = QImage(device.size(), QImage::Format_RGB32);
      frame.fill(Qt::black);
    }
    screens_.push_back({scale.geometry, ratio, std::move(frame)});
  }

  QPointer<RegionSelector> self(this);
  for (const auto& screen : screens_) {
    auto* view = new RegionSelectionView(screen, ScreenCoordinates::placementFromRoot(QRectF(screen.geometry), primary));
    view->onPress = [self](RegionSelectionView* pressed, QPointF global) {
      if (!self) return;
      RegionSelectionView* target = self->viewAt(global);
      if (!target) target = pressed;
      for (const auto& v : self->windows_)
        if (v && v != target) v->reset();
      self->active_ = target;
      target->reset();
      target->dragTo(global - QPointF(target->geometry().topLeft()));
    };
    view->onMove = [self](QPointF global) {
      if (!self || !self->active_) return;
      self->active_->dragTo(global - QPointF(self->active_->geometry().topLeft()));
    };
    view->onRelease = [self](QPointF global) {
      if (!self) return;
      if (!self->active_) {
        self->finish(std::nullopt);
        return;
      }
      self->active_->dragTo(global - QPointF(self->active_->geometry().topLeft()));
      self->finish(self->active_->endDrag());
    };
    view->onEscape = [self] {
      if (self) self->finish(std::nullopt);
    };
    view->show();
    view->raise();
    windows_.emplace_back(view);
  }
  if (windows_.empty()) {
    finish(std::nullopt);
    return;
  }

  // The key overlay: the one on the screen under the pointer.
  RegionSelectionView* key = viewAt(QCursor::pos());
  if (!key) key = windows_.front();
  key->activateWindow();
  key->setFocus();

  QGuiApplication::setOverrideCursor(Qt::CrossCursor);
  cursorPushed_ = true;
  qApp->installEventFilter(new EscapeFilter([self] { if (self) self->finish(std::nullopt); }, this));

  // Pointer and keyboard: another client's grab (a lock screen, a menu that
  // is open) makes these fail; the user could then neither drag nor press
  // Escape, so the selection ends here.
  QWindow* window = key->windowHandle();
  const bool keyboard = window && window->setKeyboardGrabEnabled(true);
  const bool pointer = keyboard && window->setMouseGrabEnabled(true);
  if (!keyboard || !pointer) {
    finish(std::nullopt);
    Toast::shared().show(kGrabFailedText, QStringLiteral("exclamationmark.circle"), false, 3.5);
  }
}

void RegionSelector::finish(std::optional<QRectF> rect) {
  if (!done_) return;
  Done done = std::move(done_);
  done_ = nullptr;
  if (cursorPushed_) {
    QGuiApplication::restoreOverrideCursor();
    cursorPushed_ = false;
  }
  for (QObject* child : children())
    if (auto* filter = dynamic_cast<EscapeFilter*>(child)) {
      qApp->removeEventFilter(filter);
      filter->deleteLater();
    }
  for (const auto& view : windows_) {
    if (!view) continue;
    if (QWindow* window = view->windowHandle()) {
      window->setKeyboardGrabEnabled(false);
      window->setMouseGrabEnabled(false);
    }
    view->hide();
    view->deleteLater();
  }
  windows_.clear();
  active_ = nullptr;
  if (s_current == this) s_current = nullptr;
  std::optional<Result> result;
  if (const auto kept = accepted(rect)) result = Result{*kept, std::move(screens_)};
  deleteLater();
  done(std::move(result));
}

}  // namespace velmo
