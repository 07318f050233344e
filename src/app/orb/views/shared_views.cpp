#include "app/orb/views/shared_views.h"

#include <QEnterEvent>
#include <QImage>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QStyleHints>
#include <QPainter>
#include <QTimer>
#include <QVariant>
#include <cmath>

#include "app/foundation/app_settings.h"
#include "app/look/button_keys.h"
#include "app/look/fonts.h"
#include "app/look/painting.h"
#include "app/look/symbol_icon.h"
#include "app/look/theme.h"
#include "core/dates.h"

namespace velmo {

namespace {

constexpr const char* kSnapshotProperty = "velmoSnapshot";
// Hover fills change ease-out over 0.15 s.
constexpr int kHoverMs = 150;

QColor blend(const QColor& a, const QColor& b, qreal t) {
  t = std::clamp<qreal>(t, 0, 1);
  return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                          float(a.blueF() + (b.blueF() - a.blueF()) * t),
                          float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

}  // namespace

// --- Snapshot ---------------------------------------------------------------------

bool Snapshot::isSnapshot(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (w->property(kSnapshotProperty).toBool()) return true;
  }
  return false;
}

void Snapshot::set(QWidget* widget, bool snapshot) {
  if (widget) widget->setProperty(kSnapshotProperty, snapshot);
}

// --- ThemedLabel --------------------------------------------------------------------

ThemedLabel::ThemedLabel(const QString& text, qreal size, QFont::Weight weight, const ThemeColor& color, qreal opacity,
                         QWidget* parent)
    : QLabel(parent), color_(&color), opacity_(opacity) {
  setTextFormat(Qt::PlainText);
  setText(text);
  setFont(Fonts::system(size, weight));
  recolor();
}

void ThemedLabel::setColor(const ThemeColor& color, qreal opacity) {
  color_ = &color;
  opacity_ = opacity;
  recolor();
}

QColor ThemedLabel::textColor() const { return palette().color(QPalette::WindowText); }

void ThemedLabel::recolor() {
  if (recoloring_) return;
  recoloring_ = true;
  QPalette p = palette();
  const QColor c = color_->in(this, opacity_);
  for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    p.setColor(group, QPalette::WindowText, c);
    p.setColor(group, QPalette::Text, c);
  }
  setPalette(p);
  recoloring_ = false;
}

void ThemedLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) recolor();
}

// --- TitleBarButton -----------------------------------------------------------------

TitleBarButton::TitleBarButton(const QString& systemImage, const QString& help, bool isOn,
                               std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), symbol_(systemImage), on_(isOn) {
  setToolTip(help);
  setAccessibleName(help);
  // Tab reaches it; a click leaves the keyboard in the prompt.
  setFocusPolicy(Qt::TabFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  fill_.setImmediately(on_ ? 1 : 0);
  if (action) connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
  auto pressed = [this] { press_.animateTo(isDown() ? 1 : 0, 220, QEasingCurve(QEasingCurve::OutBack)); };
  connect(this, &QAbstractButton::pressed, this, pressed);
  connect(this, &QAbstractButton::released, this, pressed);
}

void TitleBarButton::setSystemImage(const QString& name) {
  if (symbol_ == name) return;
  symbol_ = name;
  update();
}

void TitleBarButton::setOn(bool on) {
  if (on_ == on) return;
  on_ = on;
  follow();
}

void TitleBarButton::follow() { fill_.animateTo(showsWell() ? 1 : 0, kHoverMs, QEasingCurve::OutCubic); }

QSize TitleBarButton::sizeHint() const { return {int(kSide), int(kSide + kLedge)}; }

bool TitleBarButton::hitButton(const QPoint& pos) const {
  return QRectF(0, 0, kSide, kSide + kLedge).contains(QPointF(pos));
}

void TitleBarButton::enterEvent(QEnterEvent* event) {
  hovering_ = true;
  follow();
  QAbstractButton::enterEvent(event);
}

void TitleBarButton::leaveEvent(QEvent* event) {
  hovering_ = false;
  follow();
  QAbstractButton::leaveEvent(event);
}

void TitleBarButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Pressed: the whole key shrinks to 94 % and dims to 85 %.
  const qreal t = press_.value();
  const qreal scale = 1 - (1 - kPressedScale) * t;
  p.setOpacity(1 - 0.15 * t);
  const QPointF center(kSide / 2, (kSide + kLedge) / 2);
  p.translate(center);
  p.scale(scale, scale);
  p.translate(-center);
  const QRectF face(0, 0, kSide, kSide);
  Paint::fillRounded(p, face.translated(0, kLedge), kRadius, Theme::edge.in(this));
  Paint::fillRounded(p, face, kRadius, blend(Theme::paper.in(this), Theme::well.in(this), fill_.value()));
  Paint::strokeInside(p, face, kRadius, Theme::edge.in(this), kBorder);
  if (ButtonKeys::showsFocus(this)) ButtonKeys::paintRing(p, face, kRadius, this);
  SymbolIcon::paint(p, face, symbol_.toStdString(), kSymbolSize, Theme::ink.in(this), QFont::DemiBold);
}

void TitleBarButton::keyPressEvent(QKeyEvent* event) {
  if (!ButtonKeys::keyPress(this, event)) QAbstractButton::keyPressEvent(event);
}

// --- ContextChip --------------------------------------------------------------------

namespace {
QFont chipFont() { return Fonts::system(ContextChip::kTextSize); }
}  // namespace

ContextChip::ContextChip(const QString& title, std::optional<QPixmap> icon, std::function<void()> onRemove,
                         QWidget* parent)
    : QAbstractButton(parent), title_(title), icon_(std::move(icon)) {
  setToolTip(QStringLiteral("Click to leave out"));
  setAccessibleName(title);
  // Tab reaches it, showing the cross as the pointer does; Space or Return
  // leaves it out.
  setFocusPolicy(Qt::TabFocus);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  if (onRemove) connect(this, &QAbstractButton::clicked, this, [onRemove = std::move(onRemove)] { onRemove(); });
}

void ContextChip::setHovering(bool hovering) {
  if (hovering_ == hovering) return;
  hovering_ = hovering;
  hover_.animateTo(hovering ? 1 : 0, kHoverMs, QEasingCurve::OutCubic);
  update();
}

QSize ContextChip::sizeHint() const {
  const QFontMetricsF fm(chipFont());
  const qreal h = std::max<qreal>(kSlot, std::ceil(fm.height())) + 2 * kVertical;
  const qreal w = kLeading + kSlot + kSpacing + std::ceil(fm.horizontalAdvance(title_)) + kTrailing;
  return {int(std::ceil(w)), int(std::ceil(h))};
}

QSize ContextChip::minimumSizeHint() const {
  const QSize hint = sizeHint();
  return {int(kLeading + kSlot + kSpacing + 24 + kTrailing), hint.height()};
}

void ContextChip::enterEvent(QEnterEvent* event) {
  setHovering(true);
  QAbstractButton::enterEvent(event);
}

void ContextChip::leaveEvent(QEvent* event) {
  setHovering(false);
  QAbstractButton::leaveEvent(event);
}

void ContextChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = rect();
  const qreal t = hover_.value();
  // The capsule.
  Paint::fillRounded(p, r, r.height() / 2, Theme::ink.in(this, 0.055 + (0.09 - 0.055) * t));
  if (ButtonKeys::showsFocus(this)) ButtonKeys::paintRing(p, r, r.height() / 2, this);
  // The slot: the cross while hovering, else the icon or a small square.
  const QRectF slot(kLeading, (r.height() - kSlot) / 2, kSlot, kSlot);
  if (hovering_ || t > 0) {
    p.save();
    p.setOpacity(t);
    p.translate(slot.center());
    p.scale(t, t);
    p.translate(-slot.center());
    SymbolIcon::paint(p, slot, "xmark", 7, Theme::ink.in(this, 0.7), QFont::Bold);
    p.restore();
  }
  if (!hovering_) {
    p.save();
    p.setOpacity(1 - t);
    if (icon_ && !icon_->isNull()) {
      p.drawPixmap(slot, *icon_, QRectF(icon_->rect()));
    } else {
      p.fillRect(QRectF(slot.center().x() - 2.5, slot.center().y() - 2.5, 5, 5), Theme::ink.in(this));
    }
    p.restore();
  }
  // The title, cut in the middle when it does not fit.
  const QFont font = chipFont();
  const QFontMetricsF fm(font);
  const QRectF textRect(slot.right() + kSpacing, 0, std::max<qreal>(0, r.width() - slot.right() - kSpacing - kTrailing),
                        r.height());
  const QString shown = fm.elidedText(title_, Qt::ElideMiddle, textRect.width());
  p.setFont(font);
  p.setPen(Theme::ink.in(this, hovering_ ? 0.5 : 0.78));
  p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, shown);
  if (hovering_) {
    const qreal y = std::round(textRect.center().y()) + 0.5;
    QPen strike(Theme::ink.in(this, 0.4));
    strike.setWidthF(1);
    p.setPen(strike);
    p.drawLine(QPointF(textRect.left(), y), QPointF(textRect.left() + fm.horizontalAdvance(shown), y));
  }
}

void ContextChip::keyPressEvent(QKeyEvent* event) {
  if (!ButtonKeys::keyPress(this, event)) QAbstractButton::keyPressEvent(event);
}

void ContextChip::focusInEvent(QFocusEvent* event) {
  QAbstractButton::focusInEvent(event);
  setHovering(true);
}

void ContextChip::focusOutEvent(QFocusEvent* event) {
  QAbstractButton::focusOutEvent(event);
  setHovering(underMouse());
}

// --- MiniCharacter ------------------------------------------------------------------

MiniCharacter::MiniCharacter(AssistantStatus& status, AppSettings& settings, QWidget* parent)
    : QWidget(parent), status_(status), settings_(settings), frames_(new QTimer(this)) {
  setFixedSize(kWidth, kHeight);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  frames_->setSingleShot(true);
  connect(frames_, &QTimer::timeout, this, &MiniCharacter::nextFrame);
  connect(&status_, &AssistantStatus::phaseChanged, this, qOverload<>(&QWidget::update));
  connect(&settings_, &AppSettings::avatarCharacterChanged, this, qOverload<>(&QWidget::update));
}

Mood MiniCharacter::mood(AssistantStatus::Phase phase) {
  using Phase = AssistantStatus::Phase;
  switch (phase) {
    case Phase::idle: return Mood::calm;
    case Phase::listening: return Mood::happy;
    case Phase::thinking: return Mood::thinking;
    case Phase::streaming: return Mood::talking;
    case Phase::ready: return Mood::delighted;
    case Phase::attention: return Mood::surprised;
    case Phase::error: return Mood::worried;
    case Phase::recording: return Mood::attentive;
    case Phase::transcribing: return Mood::thinking;
    case Phase::speaking: return Mood::talking;
  }
  return Mood::calm;
}

PixelAvatar::Pose MiniCharacter::trimmed(PixelAvatar::Pose pose) {
  pose.emote.reset();
  pose.sweat.reset();
  pose.sparkle.reset();
  pose.brackets.reset();
  pose.hop = std::max(pose.hop, -1);
  return pose;
}

PixelAvatar::Pose MiniCharacter::poseAt(double time) const {
  const AssistantStatus::Phase phase = status_.phase();
  return trimmed(PixelAvatar::pose(mood(phase), time, 5, QPointF(0, 0), phase != AssistantStatus::Phase::idle));
}

double MiniCharacter::clockTime() const {
  return scale_ * (clock_ ? clock_() : dates::secondsSinceReferenceDate(dates::steadyNow()));
}

int MiniCharacter::timerMs(double ms) const { return int(std::ceil(ms / scale_)); }

double MiniCharacter::now() const {
  if (Snapshot::isSnapshot(this)) return kSnapshotTime;
  return clockTime() - shift_;
}

bool MiniCharacter::isAnimating() const { return frames_->isActive(); }

void MiniCharacter::setBackdrop(std::function<void(QPainter&)> paint) {
  backdrop_ = std::move(paint);
  setAttribute(Qt::WA_OpaquePaintEvent, bool(backdrop_));
  drawn_ = {};
  update();
}

void MiniCharacter::nextFrame() {
  // Only a frame that differs from the one on screen is painted, and the
  // timer wakes for the next such frame (a second ahead at most): the
  // character stands still between its blinks and steps, and a change of
  // its pose may draw the same pixels. An idle app then wakes for what
  // changes on screen, not twelve times a second.
  const double time = now();
  if (QImage shown = frameAt(time); shown != frame_) {
    frame_ = std::move(shown);
    asked_ = true;
    update();
  }
  schedule(time);
}

void MiniCharacter::schedule(double time) {
  PixelAvatar::Pose pose = poseAt(time);
  int ahead = 1;
  for (; ahead < kLookAhead; ++ahead) {
    const PixelAvatar::Pose next = poseAt(time + ahead * kFrameMs / 1000.0);
    if (next == pose) continue;
    if (frameAt(time + ahead * kFrameMs / 1000.0) != frame_) break;
    pose = next;
  }
  if (ahead == kLookAhead) {
    nextStep_ = -1;
    frames_->start(timerMs(ahead * kFrameMs));
    return;
  }
  // The moment the picture changes, to a millisecond, and a wake a little
  // after it: a paint of the window in between (the caret's) shows the
  // change with it, and the character needs no paint of its own.
  double before = time + (ahead - 1) * kFrameMs / 1000.0, after = time + ahead * kFrameMs / 1000.0;
  while (after - before > 0.001) {
    const double middle = (before + after) / 2;
    (frameAt(middle) != frame_ ? after : before) = middle;
  }
  nextStep_ = after;
  frames_->start(timerMs(std::ceil((after - time) * 1000)) + kRideAlongMs);
}

bool MiniCharacter::keepStepWith(double paintTime) {
  const double beat = scale_ * QGuiApplication::styleHints()->cursorFlashTime() / 2000.0;
  // The waits a late timer must fit in are the clock's, at any speed.
  const double tolerance = scale_ * kBeatToleranceMs / 1000.0;
  const double since = paintTime - otherPaint_;
  otherPaint_ = paintTime;
  // Only paints at the caret's beat (a whole number of beats after the
  // last, as the character's own paint may have shown the blink between):
  // a typed key or a hover comes when it comes, and the character's steps
  // should not stumble after it.
  if (beat <= 0 || since <= 0 || since > 4 * beat ||
      std::abs(since - beat * std::round(since / beat)) > tolerance)
    return false;
  // The steps kept on the beat are those at the anchor's place in it. A
  // mood's steps need not all fall there (a hop up for a beat and down for
  // two thirds of one): while none has gone with these paints for a
  // while, the coming step's place becomes the anchor. A step that went
  // with one after this paint went before the clock was set back.
  const double sinceRide = paintTime - lastRide_;
  if ((sinceRide >= kSettledBeats * beat || sinceRide < 0) && nextStep_ >= 0) anchor_ = std::fmod(nextStep_, beat);
  // Where the paint falls in the character's beat; its steps should come
  // just before it.
  double phase = std::fmod(paintTime - shift_ - anchor_ - scale_ * kRideAlongMs / 2000.0, beat);
  if (phase > beat / 2) phase -= beat;
  if (phase < -beat / 2) phase += beat;
  if (std::abs(phase) > tolerance) shift_ = std::fmod(shift_ + phase + beat, beat);
  return true;
}

bool MiniCharacter::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watched_ && event->type() == QEvent::UpdateRequest && isVisible() &&
      !Snapshot::isSnapshot(this)) {
    const bool asked = asked_;
    asked_ = false;
    const bool onBeat = !asked && keepStepWith(clockTime());
    // The window paints anyway: a change of the picture due by now goes
    // with this paint, and the timer wakes for the one after it.
    const double time = now();
    if (QImage shown = frameAt(time); shown != frame_) {
      frame_ = std::move(shown);
      update();
      if (onBeat) lastRide_ = clockTime();
      schedule(time);
    }
  }
  return QWidget::eventFilter(watched, event);
}

void MiniCharacter::followVisibility() {
  if (isVisible() && !Snapshot::isSnapshot(this)) {
    if (!frames_->isActive()) frames_->start(0);
    if (watched_ != window()) {
      if (watched_) watched_->removeEventFilter(this);
      watched_ = window();
      watched_->installEventFilter(this);
    }
  } else {
    frames_->stop();
  }
}

void MiniCharacter::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  followVisibility();
}

void MiniCharacter::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  frames_->stop();
}

QImage MiniCharacter::frameAt(double time) const {
  const qreal ratio = devicePixelRatioF();
  const AvatarCharacter character = settings_.avatarCharacter();
  const bool dark = Theme::appearanceOf(this) == Appearance::dark;
  const QPoint at = backdrop_ ? mapTo(window(), QPoint(0, 0)) : QPoint();
  const QSize windowSize = backdrop_ ? window()->size() : QSize();
  if (drawn_.character != character || drawn_.dark != dark || drawn_.ratio != ratio || drawn_.at != at ||
      drawn_.window != windowSize)
    drawn_ = {character, dark, ratio, at, windowSize, {}};
  PixelAvatar::Pose pose = poseAt(time);
  // Only the turn of the stars within their eight steps shows.
  if (pose.stars) pose.stars = *pose.stars % 8;
  for (const auto& [known, picture] : drawn_.pictures)
    if (known == pose) return picture;
  QImage frame(size() * ratio, QImage::Format_ARGB32_Premultiplied);
  frame.setDevicePixelRatio(ratio);
  frame.fill(Qt::transparent);
  QPainter p(&frame);
  if (backdrop_) {
    p.save();
    backdrop_(p);
    p.restore();
  }
  PixelAvatar::draw(p, pose, character, QSizeF(size()), dark, false, kCell);
  p.end();
  ++picturesDrawn_;
  // A mood holds a few dozen poses at most; the oldest go first.
  constexpr std::size_t kKept = 48;
  if (drawn_.pictures.size() >= kKept) drawn_.pictures.erase(drawn_.pictures.begin());
  drawn_.pictures.emplace_back(std::move(pose), frame);
  return frame;
}

void MiniCharacter::paintEvent(QPaintEvent*) {
  // A paint the frames did not ask for (a new phase, character or
  // appearance, or the window's own) draws the frame of now.
  frame_ = frameAt(now());
  QPainter p(this);
  // Over a backdrop the frame holds every pixel of the rectangle, and
  // nothing under it was painted again.
  if (backdrop_) p.setCompositionMode(QPainter::CompositionMode_Source);
  p.drawImage(QPointF(0, 0), frame_);
}

}  // namespace velmo

#include "app/orb/views/mini_character_widget.h"

namespace velmo {

QWidget* makeMiniCharacter(AssistantStatus& status, AppSettings& settings, QWidget* parent) {
  return new MiniCharacter(status, settings, parent);
}

}  // namespace velmo

