#include "app/look/steady_label.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <cmath>

namespace velmo {

SteadyLabel::SteadyLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setTextFormat(Qt::PlainText);
}

SteadyLabel::~SteadyLabel() = default;

bool SteadyLabel::drawsItself() const {
  // "\x9c" separates a text's length variants, which QLabel tries in turn.
  // Right-to-left text and decorated fonts take QLabel's finer placing.
  return textFormat() == Qt::PlainText && textInteractionFlags() == Qt::NoTextInteraction && pixmap().isNull() &&
         frameWidth() == 0 && indent() <= 0 && buddy() == nullptr && !text().contains(QChar(0x9c)) &&
         !text().isRightToLeft() && !font().underline() && !font().strikeOut() && !font().overline();
}

const SteadyLabel::Laid& SteadyLabel::laidOut(const QFont& font, int flags, QSizeF room) {
  const bool wraps = flags & (Qt::TextWordWrap | Qt::TextWrapAnywhere);
  const QSizeF lines(wraps ? std::max<qreal>(0, room.width()) : qreal(0x01000000), room.height());
  if (laid_ && laid_->text == text() && laid_->font == font && laid_->flags == flags && laid_->room == lines)
    return *laid_;
  laid_ = std::make_unique<Laid>();
  laid_->text = text();
  laid_->font = font;
  laid_->flags = flags;
  laid_->room = lines;
  // As QPainter::drawText lays out a rectangle's text: line breaks end lines,
  // carriage returns and tabs are spaces, lines fall on whole pixels with the
  // font's leading between them, and none is laid out below the rectangle's
  // bottom.
  QString shown = text();
  for (QChar& c : shown) {
    if (c == u'\r' || c == u'\t') c = u' ';
    if (c == u'\n') c = QChar::LineSeparator;
  }
  QTextOption option;
  option.setTextDirection(Qt::LeftToRight);
  option.setAlignment(flags & Qt::AlignJustify ? Qt::AlignJustify : Qt::AlignLeft);
  if (flags & Qt::TextWrapAnywhere) option.setWrapMode(QTextOption::WrapAnywhere);
  QTextLayout& layout = laid_->layout;
  layout.setText(shown);
  layout.setFont(font);
  layout.setTextOption(option);
  layout.setCacheEnabled(true);
  qreal height = 0, widest = 0;
  if (!shown.isEmpty()) {
    const qreal leading = QFontMetricsF(font).leading();
    height = -leading;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(lines.width());
      height = std::ceil(height + leading);
      line.setPosition(QPointF(0, height));
      height += line.ascent() + line.descent();
      widest = std::max(widest, line.naturalTextWidth());
      if (height >= lines.height()) break;
    }
    layout.endLayout();
  }
  laid_->size = QSizeF(widest, height);
  return *laid_;
}

void SteadyLabel::paintEvent(QPaintEvent* event) {
  if (!drawsItself()) {
    QLabel::paintEvent(event);
    return;
  }
  if (text().isEmpty()) return;
  // QLabel's own rectangle, alignment and pen for its text.
  const QRect box = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  const int align = int(QStyle::visualAlignment(Qt::LeftToRight, alignment())) | (wordWrap() ? Qt::TextWordWrap : 0);
  const int flags = align | Qt::TextForceLeftToRight;
  QPainter painter(this);
  const Laid& laid = laidOut(painter.font(), flags, box.size());
  QStyleOption option;
  option.initFrom(this);
  painter.setPen(QPen(option.palette.brush(foregroundRole()), painter.pen().widthF()));
  qreal top = 0;
  if (align & Qt::AlignBottom) top = box.height() - laid.size.height();
  else if (align & Qt::AlignVCenter) top = (box.height() - laid.size.height()) / 2;
  const QRectF bounds(box.x(), box.y() + top, laid.size.width(), laid.size.height());
  if (!QRectF(box).contains(bounds)) painter.setClipRect(box, Qt::IntersectClip);
  for (int i = 0; i < laid.layout.lineCount(); ++i) {
    const QTextLine line = laid.layout.lineAt(i);
    qreal left = 0;
    if (align & Qt::AlignRight) left = box.width() - line.horizontalAdvance();
    else if (align & Qt::AlignHCenter) left = (box.width() - line.horizontalAdvance()) / 2;
    line.draw(&painter, QPointF(box.x() + left, box.y() + top));
  }
}

}  // namespace velmo
