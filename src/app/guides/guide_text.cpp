#include "app/guides/guide_text.h"

#include "app/look/fonts.h"
#include "app/look/theme.h"

namespace velmo {

GuideText::GuideText(const QString& text, qreal size, QFont::Weight weight, qreal opacity, bool wraps,
                     QWidget* parent)
    : QLabel(parent), opacity_(opacity) {
  setTextFormat(Qt::PlainText);
  setText(text);
  setFont(Fonts::system(size, weight));
  setWordWrap(wraps);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void GuideText::paintEvent(QPaintEvent* event) {
  const QColor color = signal_ ? Theme::signal.in(this, opacity_) : Theme::ink.in(this, opacity_);
  if (palette().color(QPalette::WindowText) != color) {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, color);
    // Setting the palette asks for another paint; this one already uses it.
    const bool blocked = signalsBlocked();
    setPalette(p);
    blockSignals(blocked);
  }
  QLabel::paintEvent(event);
}

}  // namespace velmo
