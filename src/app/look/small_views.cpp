#include "app/look/small_views.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "app/look/fonts.h"
#include "app/look/text_lines.h"
#include "app/look/theme.h"

namespace velmo {

// --- PaintedText ------------------------------------------------------------------

PaintedText::PaintedText(const QString& text, QSizePolicy::Policy horizontal, QWidget* parent)
    : QWidget(parent), text_(text) {
  setSizePolicy(horizontal, QSizePolicy::Fixed);
  setAccessibleName(text);
}

void PaintedText::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  setAccessibleName(text);
  updateGeometry();
  update();
}

// --- Legend -----------------------------------------------------------------------

Legend::Legend(const QString& text, QWidget* parent) : PaintedText(text, QSizePolicy::Preferred, parent) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

QFont Legend::legendFont() {
  QFont font = Fonts::monospaced(kFontSize, QFont::Medium);
  font.setLetterSpacing(QFont::AbsoluteSpacing, kLetterSpacing);
  return font;
}

QSize Legend::sizeHint() const {
  const QFont font = legendFont();
  return {int(std::ceil(steady_.advance(text().toUpper(), font))), int(std::ceil(QFontMetricsF(font).height()))};
}

QSize Legend::minimumSizeHint() const {
  // The longest word.
  const QFontMetricsF fm(legendFont());
  qreal widest = 0;
  for (const QString& word : text().toUpper().split(QLatin1Char(' '), Qt::SkipEmptyParts))
    widest = std::max(widest, fm.horizontalAdvance(word));
  return {int(std::ceil(widest)), int(std::ceil(fm.height()))};
}

int Legend::heightForWidth(int width) const {
  const QFontMetricsF fm(legendFont());
  if (width >= sizeHint().width()) return int(std::ceil(fm.height()));
  const QRectF needed = fm.boundingRect(QRectF(0, 0, width, 1e6), Qt::AlignLeft | Qt::TextWordWrap, text().toUpper());
  return int(std::ceil(std::max(needed.height(), fm.height())));
}

void Legend::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(legendFont());
  p.setPen(Theme::secondary(this));
  const QString text = this->text().toUpper();
  if (width() >= sizeHint().width()) {
    steady_.draw(p, rect(), Qt::AlignLeft | Qt::AlignVCenter, text);
    return;
  }
  steady_.draw(p, rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
}

// --- KeyHint ----------------------------------------------------------------------

namespace {
QFont keyHintFont() { return Fonts::monospaced(10, QFont::Medium); }
}  // namespace

KeyHint::KeyHint(const QString& text, QWidget* parent) : PaintedText(text, QSizePolicy::Fixed, parent) {}

QSize KeyHint::sizeHint() const {
  const QFontMetricsF fm(keyHintFont());
  return {int(std::ceil(fm.horizontalAdvance(text()))), int(std::ceil(fm.height()))};
}

void KeyHint::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setOpacity(0.6);
  p.setFont(keyHintFont());
  p.setPen(Theme::ink.in(this));
  steady_.draw(p, rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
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
  const QColor color = color_ ? *color_ : Theme::ink.in(this, 0.18);
  dots_.draw(p, size(), color.rgba64(), [&](QPainter& on) {
    // Whole-pixel squares: filled as rectangles, not rasterised as a path.
    for (int x : dotPositions(width())) on.fillRect(QRect(x, 0, kDot, kDot), color);
  });
}

// --- TabularLabel -----------------------------------------------------------------

TabularLabel::TabularLabel(const QString& text, QWidget* parent) : PaintedText(text, QSizePolicy::Fixed, parent) {}

QSize TabularLabel::sizeHint() const {
  return {int(std::ceil(TextLines::tabularWidth(font(), text()))), int(std::ceil(QFontMetricsF(font()).height()))};
}

void TabularLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(font());
  p.setPen(Theme::secondary(this));
  const QFontMetricsF metrics(font());
  const qreal top = (height() - metrics.height()) / 2;
  TextLines::drawTabular(p, QPointF(0, top + metrics.ascent()), text());
}

}  // namespace velmo
