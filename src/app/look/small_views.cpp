#include "app/look/small_views.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "app/look/fonts.h"
#include "app/look/theme.h"

namespace velmo {

// --- Legend -----------------------------------------------------------------------

Legend::Legend(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setAccessibleName(text);
}

QFont Legend::legendFont() {
  QFont font = Fonts::monospaced(kFontSize, QFont::Medium);
  font.setLetterSpacing(QFont::AbsoluteSpacing, kLetterSpacing);
  return font;
}

void Legend::setText(const QString& text) {
  text_ = text;
  setAccessibleName(text);
  updateGeometry();
  update();
}

QSize Legend::sizeHint() const {
  const QFontMetricsF fm(legendFont());
  return {int(std::ceil(fm.horizontalAdvance(text_.toUpper()))), int(std::ceil(fm.height()))};
}

QSize Legend::minimumSizeHint() const {
  // The longest word.
  const QFontMetricsF fm(legendFont());
  qreal widest = 0;
  for (const QString& word : text_.toUpper().split(QLatin1Char(' '), Qt::SkipEmptyParts))
    widest = std::max(widest, fm.horizontalAdvance(word));
  return {int(std::ceil(widest)), int(std::ceil(fm.height()))};
}

int Legend::heightForWidth(int width) const {
  const QFontMetricsF fm(legendFont());
  if (width >= sizeHint().width()) return int(std::ceil(fm.height()));
  const QRectF needed = fm.boundingRect(QRectF(0, 0, width, 1e6), Qt::AlignLeft | Qt::TextWordWrap, text_.toUpper());
  return int(std::ceil(std::max(needed.height(), fm.height())));
}

void Legend::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(legendFont());
  p.setPen(Theme::secondary(this));
  const QString text = text_.toUpper();
  if (width() >= sizeHint().width()) {
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text);
    return;
  }
  p.drawText(rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
}

// --- KeyHint ----------------------------------------------------------------------

namespace {
QFont keyHintFont() { return Fonts::monospaced(10, QFont::Medium); }
}  // namespace

KeyHint::KeyHint(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(text);
}

void KeyHint::setText(const QString& text) {
  text_ = text;
  setAccessibleName(text);
  updateGeometry();
  update();
}

QSize KeyHint::sizeHint() const {
  const QFontMetricsF fm(keyHintFont());
  return {int(std::ceil(fm.horizontalAdvance(text_))), int(std::ceil(fm.height()))};
}

void KeyHint::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setOpacity(0.6);
  p.setFont(keyHintFont());
  p.setPen(Theme::ink.in(this));
  p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text_);
}

// --- SignalLight ------------------------------------------------------------------

SignalLight::SignalLight(std::optional<QColor> color, qreal side, QWidget* parent)
    : QWidget(parent), color_(color), side_(side) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SignalLight::setColor(std::optional<QColor> color) {
  color_ = color;
  update();
}

QColor SignalLight::color() const { return color_ ? *color_ : Theme::signal.in(this); }

QSize SignalLight::sizeHint() const {
  const int s = int(std::ceil(side_));
  return {s, s};
}

void SignalLight::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // A square, not a dot: the look's lights are pixels.
  p.fillRect(QRectF(0, (height() - side_) / 2, side_, side_), color());
}

// --- DottedRule -------------------------------------------------------------------

DottedRule::DottedRule(std::optional<QColor> color, QWidget* parent) : QWidget(parent), color_(color) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(kDot);
  // Decoration only: nothing for assistive technology to read.
  setAccessibleName(QString());
}

void DottedRule::setColor(std::optional<QColor> color) {
  color_ = color;
  update();
}

std::vector<int> DottedRule::dotPositions(int width) {
  std::vector<int> xs;
  for (int x = 0; x < width; x += kPitch) xs.push_back(x);
  return xs;
}

void DottedRule::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QPainterPath dots;
  for (int x : dotPositions(width())) dots.addRect(x, 0, kDot, kDot);
  p.fillPath(dots, color_ ? *color_ : Theme::ink.in(this, 0.18));
}

}  // namespace velmo
