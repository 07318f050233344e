#include "app/guides/onboarding/setup_text.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <cmath>

#include "app/look/symbol_icon.h"

namespace velmo::SetupText {

QHBoxLayout* centred(QWidget* widget) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch(1);
  row->addWidget(widget);
  row->addStretch(1);
  return row;
}

Tone primary() {
  return [](const QWidget* w) { return Theme::ink.in(w); };
}
Tone secondary() {
  return [](const QWidget* w) { return Theme::secondary(w); };
}
Tone tertiary() { return inkAt(kTertiaryOpacity); }
Tone inkAt(qreal opacity) {
  return [opacity](const QWidget* w) { return Theme::ink.in(w, opacity); };
}
Tone signal() {
  return [](const QWidget* w) { return Theme::signal.in(w); };
}

Label::Label(const QString& text, const QFont& font, Tone tone, bool wrap, QWidget* parent)
    : QLabel(parent), tone_(std::move(tone)) {
  setTextFormat(Qt::PlainText);
  setText(text);
  setFont(font);
  setWordWrap(wrap);
  applyTone();
}

void Label::setTone(Tone tone) {
  tone_ = std::move(tone);
  applyTone();
  update();
}

void Label::applyTone() {
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, tone_ ? tone_(this) : Theme::ink.in(this));
  palette.setColor(QPalette::Text, palette.color(QPalette::WindowText));
  setPalette(palette);
}

void Label::paintEvent(QPaintEvent* event) {
  // The appearance may have changed since the palette was set.
  const QColor wanted = tone_ ? tone_(this) : Theme::ink.in(this);
  if (palette().color(QPalette::WindowText) != wanted) applyTone();
  QLabel::paintEvent(event);
}

void Label::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) {
    const QColor wanted = tone_ ? tone_(this) : Theme::ink.in(this);
    if (palette().color(QPalette::WindowText) != wanted) applyTone();
  }
}

Glyph::Glyph(const QString& symbol, qreal size, Tone tone, int width, QWidget* parent)
    : QWidget(parent), symbol_(symbol), size_(size), tone_(std::move(tone)), width_(width) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Glyph::setSymbol(const QString& symbol) {
  if (symbol == symbol_) return;
  symbol_ = symbol;
  update();
}

void Glyph::setTone(Tone tone) {
  tone_ = std::move(tone);
  update();
}

QSize Glyph::sizeHint() const {
  const int side = int(std::ceil(SymbolIcon::boxSide(size_)));
  return {std::max(side, width_), side};
}

void Glyph::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal side = SymbolIcon::boxSide(size_);
  const QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
  SymbolIcon::paint(p, box, symbol_.toStdString(), size_, tone_ ? tone_(this) : Theme::ink.in(this));
}

}  // namespace velmo::SetupText
