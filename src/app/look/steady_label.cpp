#include "app/look/steady_label.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace velmo {

SteadyLabel::SteadyLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setTextFormat(Qt::PlainText);
}

SteadyLabel::~SteadyLabel() = default;

// QLabel's flags for its text: its alignment, set left to right, tabs
// expanded.
int SteadyLabel::textFlags() const {
  return int(QStyle::visualAlignment(Qt::LeftToRight, alignment())) | (wordWrap() ? Qt::TextWordWrap : 0) |
         Qt::TextForceLeftToRight | Qt::TextExpandTabs;
}

bool SteadyLabel::drawsItself() const {
  // A QLabel's default flags let the mouse reach links, which plain text has
  // none of: only selecting or editing text makes QLabel draw it otherwise.
  // Right-to-left text takes QLabel's own direction.
  constexpr auto editing = Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::TextEditable;
  return textFormat() == Qt::PlainText && !(textInteractionFlags() & editing) && pixmap().isNull() &&
         frameWidth() == 0 && indent() <= 0 && buddy() == nullptr &&
         SteadyText::drawsItself(textFlags(), text(), font(), Qt::LeftToRight);
}

void SteadyLabel::paintEvent(QPaintEvent* event) {
  if (!drawsItself()) {
    QLabel::paintEvent(event);
    return;
  }
  if (text().isEmpty()) return;
  // QLabel's own rectangle and pen for its text.
  const QRect box = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  QPainter painter(this);
  QStyleOption option;
  option.initFrom(this);
  painter.setPen(QPen(option.palette.brush(foregroundRole()), painter.pen().widthF()));
  text_.draw(painter, box, textFlags(), text());
}

}  // namespace velmo
