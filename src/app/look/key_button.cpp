#include "app/look/key_button.h"

#include <QEnterEvent>
#include <QEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <cmath>

#include "app/look/button_keys.h"
#include "app/look/fonts.h"
#include "app/look/form_controls.h"
#include "app/look/painting.h"
#include "app/look/symbol_icon.h"
#include "app/look/theme.h"

namespace velmo {

namespace {

// Gap between a key's symbol and its text.
constexpr qreal kSymbolGap = 6;
// The pressed flag animates ease-out over 0.06 s.
constexpr int kPressMs = 60;

}  // namespace

// --- KeyButton ------------------------------------------------------------------

KeyButton::KeyButton(const QString& text, bool prominent, QWidget* parent)
    : QAbstractButton(parent), prominent_(prominent) {
  setText(text);
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  connect(this, &QAbstractButton::pressed, this, &KeyButton::followPressed);
  connect(this, &QAbstractButton::released, this, &KeyButton::followPressed);
}

void KeyButton::setProminent(bool prominent) {
  if (prominent_ == prominent) return;
  prominent_ = prominent;
  updateGeometry();
  update();
}

void KeyButton::setDestructive(bool destructive) {
  if (destructive_ == destructive) return;
  destructive_ = destructive;
  update();
}

QColor KeyButton::foreground() const {
  if (prominent_) return Theme::onInk.in(this);
  return destructive_ ? Theme::signal.in(this) : Theme::ink.in(this);
}

void KeyButton::setSymbol(const QString& name) {
  if (symbol_ == name) return;
  symbol_ = name;
  updateGeometry();
  update();
}

void KeyButton::setContent(QSizeF size, ContentPainter paint) {
  contentSize_ = size;
  content_ = std::move(paint);
  updateGeometry();
  update();
}

QFont KeyButton::labelFont() const {
  return Fonts::system(kFontSize, prominent_ ? QFont::DemiBold : QFont::Medium);
}

QSize KeyButton::sizeHint() const {
  const QFontMetricsF fm(labelFont());
  if (content_) {
    const int faceHeight = std::max<int>(kMinimumFaceHeight, int(std::ceil(contentSize_.height())));
    return {int(std::ceil(contentSize_.width())) + 2 * kHorizontalPadding, faceHeight + int(kLedge)};
  }
  qreal content = fm.horizontalAdvance(text());
  if (!symbol_.isEmpty()) content += SymbolIcon::boxSide(kFontSize) + (text().isEmpty() ? 0 : kSymbolGap);
  const int faceHeight = std::max<int>(kMinimumFaceHeight, int(std::ceil(fm.height())));
  return {int(std::ceil(content)) + 2 * kHorizontalPadding, faceHeight + int(kLedge)};
}

QSize KeyButton::minimumSizeHint() const {
  const QSize hint = sizeHint();
  return {std::min(hint.width(), 2 * kHorizontalPadding + 16), hint.height()};
}

QRectF KeyButton::restingFace() const {
  return QRectF(0, 0, width(), std::max<qreal>(0, height() - kLedge));
}

QRectF KeyButton::faceRect() const { return restingFace().translated(0, offset_.value()); }

void KeyButton::followPressed() {
  // A disabled key never sinks.
  const bool pressed = isDown() && isEnabled();
  offset_.animateTo(pressed ? kPressedOffset : 0, kPressMs, QEasingCurve::OutCubic);
}

bool KeyButton::hitButton(const QPoint& pos) const {
  return Paint::roundedRect(restingFace(), kRadius).contains(QPointF(pos) + QPointF(0.5, 0.5));
}

void KeyButton::enterEvent(QEnterEvent* event) {
  hovering_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void KeyButton::leaveEvent(QEvent* event) {
  hovering_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void KeyButton::keyPressEvent(QKeyEvent* event) {
  if (!ButtonKeys::keyPress(this, event)) QAbstractButton::keyPressEvent(event);
}

void KeyButton::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) followPressed();
  QAbstractButton::changeEvent(event);
}

void KeyButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  Paint::withOpacity(painter, size(), isEnabled() ? 1.0 : kDisabledOpacity, [this](QPainter& p) { paintKey(p); });
}

KeyButton::Cap KeyButton::cap() const {
  Cap c;
  c.rest = restingFace();
  c.face = faceRect();
  c.ledge = (prominent_ ? Theme::keyLedge.in(this) : Theme::edge.in(this)).rgba64();
  c.fill = (prominent_ ? Theme::ink.in(this) : (hovering_ && isEnabled() ? Theme::well.in(this) : Theme::paper.in(this)))
               .rgba64();
  c.edge = Theme::edge.in(this).rgba64();
  c.ring = ButtonKeys::showsFocus(this);
  if (c.ring) {
    c.tint = Tint::of(this).rgba64();
    c.onInk = Theme::onInk.in(this).rgba64();
  }
  return c;
}

void KeyButton::paintCap(QPainter& p, const Cap& cap, const QWidget* widget) {
  // Ledge: behind the unmoved face, moved down by the ledge height.
  Paint::fillRounded(p, cap.rest.translated(0, kLedge), kRadius, QColor::fromRgba64(cap.ledge));
  const QColor fill = QColor::fromRgba64(cap.fill);
  Paint::fillRounded(p, cap.face, kRadius, fill);
  Paint::strokeInside(p, cap.face, kRadius, QColor::fromRgba64(cap.edge), kBorder);
  if (cap.ring) ButtonKeys::paintRing(p, cap.face, kRadius, widget, fill);
}

void KeyButton::paintKey(QPainter& p) {
  const Cap c = cap();
  capPicture_.draw(p, size(), c, [&](QPainter& on) { paintCap(on, c, this); });
  const QRectF face = c.face;

  const QColor fg = foreground();
  if (content_) {
    const QRectF content(face.center().x() - contentSize_.width() / 2, face.center().y() - contentSize_.height() / 2,
                         contentSize_.width(), contentSize_.height());
    content_(p, content, fg);
    return;
  }
  const QFont font = labelFont();
  const QRectF content = face.adjusted(kHorizontalPadding, 0, -kHorizontalPadding, 0);
  const qreal symbolSide = symbol_.isEmpty() ? 0 : SymbolIcon::boxSide(kFontSize);
  const qreal gap = symbol_.isEmpty() || text().isEmpty() ? 0 : kSymbolGap;
  const SteadyText::Elided& label =
      label_.elided(text(), font, Qt::ElideRight, std::max<qreal>(0, content.width() - symbolSide - gap));
  const qreal total = symbolSide + gap + label.advance;
  qreal x = content.left() + std::max<qreal>(0, (content.width() - total) / 2);
  if (!symbol_.isEmpty()) {
    SymbolIcon::paint(p, QRectF(x, face.center().y() - symbolSide / 2, symbolSide, symbolSide), symbol_.toStdString(),
                      kFontSize, fg, font.weight() >= QFont::DemiBold ? QFont::DemiBold : QFont::Medium);
    x += symbolSide + gap;
  }
  p.setFont(font);
  p.setPen(fg);
  label_.draw(p, QRectF(x, face.top(), content.right() - x, face.height()), Qt::AlignVCenter | Qt::AlignLeft,
              label.text);
}

// --- IconKeyButton --------------------------------------------------------------

IconKeyButton::IconKeyButton(const QString& symbol, qreal side, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol), side_(side) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(this, &QAbstractButton::pressed, this, &IconKeyButton::followPressed);
  connect(this, &QAbstractButton::released, this, &IconKeyButton::followPressed);
}

void IconKeyButton::setActive(bool active) {
  if (active_ == active) return;
  active_ = active;
  // The on/off look changes with a critically damped spring of 0.2 s.
  activeness_.animateTo(active ? 1 : 0, 200, QEasingCurve::OutCubic);
  followPressed();
  update();
}

void IconKeyButton::setSymbol(const QString& name) {
  symbol_ = name;
  update();
}

QSize IconKeyButton::sizeHint() const {
  const int s = int(std::ceil(side_));
  return {s, s + int(kLedge)};
}

QRectF IconKeyButton::faceRect() const { return QRectF(0, offset_.value(), side_, side_); }

void IconKeyButton::followPressed() {
  // Only an active key moves when pressed.
  offset_.animateTo(isDown() && active_ && isEnabled() ? kPressedOffset : 0, 60, QEasingCurve::OutCubic);
}

bool IconKeyButton::hitButton(const QPoint& pos) const {
  return Paint::roundedRect(QRectF(0, 0, side_, side_), kRadius).contains(QPointF(pos) + QPointF(0.5, 0.5));
}

namespace {
QColor mix(const QColor& a, const QColor& b, qreal t) {
  if (t <= 0) return a;
  if (t >= 1) return b;
  return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                          float(a.blueF() + (b.blueF() - a.blueF()) * t),
                          float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}
}  // namespace

void IconKeyButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  Paint::withOpacity(painter, size(), isEnabled() ? 1.0 : 0.4, [this](QPainter& p) { paintKey(p); });
}

void IconKeyButton::paintKey(QPainter& p) {
  const qreal t = activeness_.value();
  const QRectF rest(0, 0, side_, side_);
  const QColor faint = Theme::ink.in(this, 0.25);
  Paint::fillRounded(p, rest.translated(0, kLedge), kRadius, mix(faint, Theme::keyLedge.in(this), t));
  const QRectF face = faceRect();
  const QColor fill = mix(Theme::paper.in(this), Theme::ink.in(this), t);
  Paint::fillRounded(p, face, kRadius, fill);
  Paint::strokeInside(p, face, kRadius, mix(faint, Theme::edge.in(this), t), kBorder);
  if (ButtonKeys::showsFocus(this)) ButtonKeys::paintRing(p, face, kRadius, this, fill);
  SymbolIcon::paint(p, face, symbol_.toStdString(), kFontSize,
                    mix(Theme::ink.in(this, 0.35), Theme::onInk.in(this), t), QFont::Bold);
}

void IconKeyButton::keyPressEvent(QKeyEvent* event) {
  if (!ButtonKeys::keyPress(this, event)) QAbstractButton::keyPressEvent(event);
}

// --- PressableButton ------------------------------------------------------------

PressableButton::PressableButton(QWidget* parent, qreal scale) : QAbstractButton(parent), scale_(scale) {
  auto follow = [this] {
    // A spring of response 0.22 s and damping 0.6: a quick move with a
    // small overshoot.
    press_.animateTo(isDown() ? 1 : 0, 220, QEasingCurve(QEasingCurve::OutBack));
  };
  connect(this, &QAbstractButton::pressed, this, follow);
  connect(this, &QAbstractButton::released, this, follow);
}

void PressableButton::setContentPainter(Painter painter) {
  painter_ = std::move(painter);
  update();
}

void PressableButton::setContentSize(QSize size) {
  contentSize_ = size;
  updateGeometry();
}

QSize PressableButton::sizeHint() const {
  if (contentSize_.isValid()) return contentSize_;
  const QFontMetricsF fm(font());
  qreal w = fm.horizontalAdvance(text());
  qreal h = fm.height();
  if (!symbol_.isEmpty()) {
    const qreal side = SymbolIcon::boxSide(font().pixelSize() > 0 ? font().pixelSize() : 13);
    w += side + (text().isEmpty() ? 0 : kSymbolGap);
    h = std::max(h, side);
  }
  return {int(std::ceil(w)), int(std::ceil(h))};
}

void PressableButton::keyPressEvent(QKeyEvent* event) {
  if (!ButtonKeys::keyPress(this, event)) QAbstractButton::keyPressEvent(event);
}

void PressableButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = rect();
  if (ButtonKeys::showsFocus(this)) ButtonKeys::paintRing(p, r, 6, this);
  const qreal s = currentScale();
  p.setOpacity(currentOpacity());
  p.translate(r.center());
  p.scale(s, s);
  p.translate(-r.center());
  if (painter_) {
    painter_(p, r);
    return;
  }
  const QColor fg = palette().color(QPalette::ButtonText);
  qreal x = 0;
  if (!symbol_.isEmpty()) {
    const qreal size = font().pixelSize() > 0 ? font().pixelSize() : 13;
    const qreal side = SymbolIcon::boxSide(size);
    SymbolIcon::paint(p, QRectF(x, r.center().y() - side / 2, side, side), symbol_.toStdString(), size, fg);
    x += side + kSymbolGap;
  }
  p.setPen(fg);
  p.drawText(r.adjusted(x, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
}

}  // namespace velmo
