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

int SteadyLabel::heightForWidth(int width) const {
  // Only plain text is kept: a picture, or a text whose width hangs on
  // more than its characters (an indent, a buddy's mnemonic, which the style
  // may show or hide), is measured by QLabel every time.
  if (textFormat() != Qt::PlainText || !pixmap().isNull() || movie() != nullptr || indent() > 0 ||
      buddy() != nullptr)
    return QLabel::heightForWidth(width);
  // Everything QLabel measures plain text by: a label made selectable or
  // given a minimum width is measured anew.
  const Measured::Key key{text(), font(), textFlags(), contentsMargins(), margin(), indent(), frameWidth(),
                          minimumSize(), maximumWidth(), textInteractionFlags(), focusPolicy()};
  Measured& m = measured_;
  if (m.key != key) {
    m.key = key;
    m.heights.clear();
  }
  for (const auto& [known, height] : m.heights)
    if (known == width) return height;
  const int height = QLabel::heightForWidth(width);
  // A scroll area tries a width for each pixel its bar may take.
  constexpr std::size_t kWidths = 16;
  if (m.heights.size() >= kWidths) m.heights.erase(m.heights.begin());
  m.heights.emplace_back(width, height);
  return height;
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
