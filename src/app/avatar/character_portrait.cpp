#include "app/avatar/character_portrait.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QPainter>
#include <cmath>
#include <map>
#include <optional>
#include <tuple>

#include "app/avatar/avatar_effects.h"
#include "app/look/theme.h"

namespace velmo {

namespace {

// Draws the portrait's canvas over it, unclipped by the portrait's parents.
class PortraitOverlay : public QWidget {
 public:
  PortraitOverlay(CharacterPortrait* portrait, QWidget* window) : QWidget(window), portrait_(portrait) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!portrait_) return;
    // The canvas is drawn once for what it shows and copied after: rows
    // easing around a portrait in a list paint over it at every frame,
    // and drawing the character cell by cell each time is most of a frame.
    const Drawn now{portrait_->character(),
                    portrait_->mood(),
                    portrait_->portraitSize(),
                    portrait_->effect(),
                    portrait_->effectTime(),
                    Theme::appearanceOf(portrait_) == Appearance::dark,
                    devicePixelRatioF(),
                    size()};
    if (canvas_.isNull() || !(now == drawn_)) {
      canvas_ = keptCanvas(now);
      drawn_ = now;
    }
    QPainter p(this);
    p.drawImage(QPointF(0, 0), canvas_);
  }

 private:
  struct Drawn {
    AvatarCharacter character{};
    Mood mood{};
    qreal size = 0;
    AvatarEffect effect{};
    double effectTime = 0;
    bool dark = false;
    qreal ratio = 1;
    QSize pixels;
    bool operator==(const Drawn&) const = default;
    auto tied() const {
      return std::tuple(int(character), int(mood), size, int(effect), effectTime, dark, ratio, pixels.width(),
                        pixels.height());
    }
  };

  // The canvases drawn on this thread, shared by every overlay: a long list
  // of faces, most of one or two characters, makes an overlay for each row
  // that scrolls into view, and each would draw its character afresh.
  static QImage keptCanvas(const Drawn& drawn) {
    thread_local std::map<decltype(drawn.tied()), QImage> kept;
    const auto key = drawn.tied();
    if (const auto found = kept.find(key); found != kept.end()) return found->second;
    // Sixteen characters in a few moods, sizes and scales; bounded all the same.
    if (kept.size() >= 128) kept.clear();
    QImage canvas((QSizeF(drawn.pixels) * drawn.ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(drawn.ratio);
    canvas.fill(Qt::transparent);
    QPainter c(&canvas);
    CharacterPortrait::paintCanvas(c, drawn.character, drawn.mood, drawn.size, drawn.effect, drawn.effectTime,
                                   drawn.dark);
    c.end();
    return kept.emplace(key, canvas).first->second;
  }

  QPointer<CharacterPortrait> portrait_;
  Drawn drawn_;
  QImage canvas_;
};

}  // namespace

CharacterPortrait::CharacterPortrait(AvatarCharacter character, Mood mood, qreal size, AvatarEffect effect,
                                     double effectTime, QWidget* parent)
    : QWidget(parent), character_(character), mood_(mood), size_(size), effect_(effect), effectTime_(effectTime) {
  const int side = int(std::ceil(size));
  setFixedSize(side, side);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

CharacterPortrait::~CharacterPortrait() {
  if (overlay_) overlay_->deleteLater();
}

void CharacterPortrait::setCharacter(AvatarCharacter character) {
  character_ = character;
  if (overlay_) overlay_->update();
}

void CharacterPortrait::setEffectTime(double time) {
  effectTime_ = time;
  if (overlay_) overlay_->update();
}

PixelAvatar::Pose CharacterPortrait::stillPose(Mood mood) {
  return PixelAvatar::pose(mood, kTime, kSinceChange, QPointF(0, 0), false);
}

QRectF CharacterPortrait::canvasRect(const QRectF& portrait) {
  const double side = kCanvasScale * portrait.width();
  const double spill = (side - portrait.width()) / 2;
  return {std::round(portrait.left() - spill), std::round(portrait.top() - spill), side, side};
}

void CharacterPortrait::paintCanvas(QPainter& painter, AvatarCharacter character, Mood mood, qreal size,
                                    AvatarEffect effect, double effectTime, bool dark) {
  const double cell = size / 16;
  const QSizeF canvas(kCanvasScale * size, kCanvasScale * size);
  const QColor ink = dark ? QColor(255, 255, 255) : QColor(0, 0, 0);
  if (effect != AvatarEffect::none) AvatarEffects::paint(effect, painter, canvas, cell, effectTime, false, ink);
  PixelAvatar::draw(painter, stillPose(mood), character, canvas, dark, false, cell);
  if (avatar_effect::hasFrontLayer(effect)) AvatarEffects::paint(effect, painter, canvas, cell, effectTime, true, ink);
}

QSize CharacterPortrait::sizeHint() const {
  const int side = int(std::ceil(size_));
  return {side, side};
}

QWidget* CharacterPortrait::overlay() const { return overlay_; }

void CharacterPortrait::watchAncestors() {
  for (const QPointer<QWidget>& w : watched_) {
    if (w) w->removeEventFilter(this);
  }
  watched_.clear();
  viewport_ = nullptr;
  for (QWidget* w = parentWidget(); w && !w->isWindow(); w = w->parentWidget()) {
    w->installEventFilter(this);
    watched_.append(w);
    auto* area = qobject_cast<QAbstractScrollArea*>(w->parentWidget());
    if (!viewport_ && area && area->viewport() == w) viewport_ = w;
  }
}

void CharacterPortrait::dropOverlay() {
  if (!overlay_) return;
  overlay_->hide();
  overlay_->deleteLater();
  overlay_ = nullptr;
}

void CharacterPortrait::follow() {
  QWidget* top = window();
  if (top == this) {
    dropOverlay();
    return;
  }
  if (watching_ != top) {
    watching_ = top;
    watchAncestors();
  } else if (viewport_) {
    // Most moves in a long list are of rows out of its view: those are
    // told apart by one walk up to the viewport.
    const QRect canvas = canvasRect(QRectF(QPointF(mapTo(viewport_, QPoint(0, 0))), QSizeF(size_, size_))).toRect();
    if (!viewport_->rect().intersects(canvas)) {
      dropOverlay();
      return;
    }
  }
  // Out of sight (hidden, or scrolled past its list's edge) the drawing is
  // dropped: a long list's faces follow every move of the rows above them,
  // and an overlay kept for each would be placed at every frame and walked
  // at every paint of the window. The move that brings it into sight draws
  // it again.
  if (!isVisibleTo(top)) {
    dropOverlay();
    return;
  }
  const QRectF here(QPointF(mapTo(top, QPoint(0, 0))), QSizeF(size_, size_));
  const QRect canvas = canvasRect(here).toRect();
  // Inside a scrolled list the drawing stays within the list's viewport, as
  // the portrait itself does.
  std::optional<QRect> clip;
  if (viewport_) clip = QRect(viewport_->mapTo(top, QPoint(0, 0)), viewport_->size());
  if (clip && !clip->intersects(canvas)) {
    dropOverlay();
    return;
  }
  if (overlay_ && overlay_->parentWidget() != top) dropOverlay();
  if (!overlay_) overlay_ = new PortraitOverlay(this, top);
  overlay_->setGeometry(canvas);
  if (clip) {
    overlay_->setMask(QRegion(clip->intersected(canvas).translated(-canvas.topLeft())));
  } else {
    overlay_->clearMask();
  }
  overlay_->show();
  overlay_->raise();
  overlay_->update();
}

bool CharacterPortrait::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
      follow();
      break;
    case QEvent::ParentChange:
      // Its ancestors are others now.
      watching_ = nullptr;
      follow();
      break;
    default: break;
  }
  return QWidget::event(event);
}

bool CharacterPortrait::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Resize:
      // An ancestor growing moves the portrait only by moving one of the
      // widgets between them, which is watched; only the list's viewport
      // cuts the drawing by its size. A long list's card grows at each
      // frame of a row opening.
      if (watched == viewport_) follow();
      break;
    case QEvent::Move:
    case QEvent::Show:
    case QEvent::Hide:
      follow();
      break;
    case QEvent::ParentChange:
      watching_ = nullptr;
      follow();
      break;
    default: break;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace velmo
