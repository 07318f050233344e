#include "app/meetings/ink_label.h"

namespace velmo {

InkLabel::InkLabel(const QString& text, const QFont& font, const ThemeColor* color, qreal opacity,
                         QWidget* parent)
    : QLabel(parent), color_(color), opacity_(opacity) {
  setTextFormat(Qt::PlainText);
  setFont(font);
  setText(text);
}

void InkLabel::setColor(const ThemeColor* color, qreal opacity) {
  color_ = color;
  opacity_ = opacity;
  update();
}

QColor InkLabel::currentColor() const { return color_ ? color_->in(this, opacity_) : Theme::secondary(this); }

void InkLabel::paintEvent(QPaintEvent* event) {
  const QColor wanted = currentColor();
  if (palette().color(QPalette::WindowText) != wanted) {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, wanted);
    p.setColor(QPalette::Text, wanted);
    setPalette(p);
  }
  QLabel::paintEvent(event);
}

}  // namespace velmo
