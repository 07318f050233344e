#include "app/meetings/ink_label.h"

#include <QPainter>
#include <algorithm>
#include <QTextLayout>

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

ClampedLabel::ClampedLabel(const QString& text, const QFont& font, int maxLines, const ThemeColor* color,
                           qreal opacity, QWidget* parent)
    : InkLabel(text, font, color, opacity, parent), maxLines_(std::max(1, maxLines)) {
  setWordWrap(true);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

QStringList ClampedLabel::shownLines(int width) const {
  if (width < 0) width = contentsRect().width();
  QStringList lines;
  if (width <= 0 || text().isEmpty()) return lines;
  QTextLayout layout(text(), font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    if (lines.size() + 1 == maxLines_) {
      // The last line allowed takes the rest, cut with an ellipsis.
      const QString rest = text().mid(line.textStart()).simplified();
      lines << QFontMetrics(font()).elidedText(rest, Qt::ElideRight, width);
      break;
    }
    lines << text().mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  return lines;
}

int ClampedLabel::heightForWidth(int width) const {
  const QMargins m = contentsMargins();
  const int lines = int(std::max<qsizetype>(1, shownLines(width - m.left() - m.right()).size()));
  return lines * QFontMetrics(font()).lineSpacing() + m.top() + m.bottom();
}

QSize ClampedLabel::sizeHint() const {
  const int width = InkLabel::sizeHint().width();
  return {width, heightForWidth(width)};
}

QSize ClampedLabel::minimumSizeHint() const { return {0, QFontMetrics(font()).lineSpacing()}; }

void ClampedLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(font());
  p.setPen(currentColor());
  const QRect area = contentsRect();
  const int spacing = QFontMetrics(font()).lineSpacing();
  int y = area.top();
  for (const QString& line : shownLines(area.width())) {
    p.drawText(QRect(area.left(), y, area.width(), spacing), Qt::AlignLeft | Qt::AlignVCenter, line);
    y += spacing;
  }
}

}  // namespace velmo
