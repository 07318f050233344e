#include "app/look/steady_text.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLine>
#include <QTextOption>
#include <cmath>

namespace velmo {

struct SteadyText::Laid {
  QString text;
  QFont font;
  int flags = 0;
  QSizeF room;
  QTextLayout layout;
  QSizeF size;
};

SteadyText::SteadyText() = default;
SteadyText::~SteadyText() = default;

namespace {

// The flags whose text drawText places in ways this class does not.
constexpr int kOthersFlags =
    Qt::TextJustificationForced | Qt::TextForceRightToLeft | Qt::TextLongestVariant | Qt::TextDontPrint;

}  // namespace

bool SteadyText::drawsItself(int flags, const QString& text, const QFont& font, Qt::LayoutDirection direction) {
  if (flags & kOthersFlags) return false;
  if (!(flags & Qt::TextForceLeftToRight) && direction != Qt::LeftToRight) return false;
  // "\x9c" separates a text's length variants, which drawText tries in turn;
  // "&" may be a mnemonic's mark.
  if ((flags & (Qt::TextShowMnemonic | Qt::TextHideMnemonic)) && text.contains(u'&')) return false;
  return !text.contains(QChar(0x9c)) && !text.isRightToLeft() && !font.underline() && !font.strikeOut() &&
         !font.overline();
}

const SteadyText::Laid& SteadyText::laidOut(const QString& text, const QFont& font, int flags, QSizeF room) {
  if (laid_ && laid_->text == text && laid_->font == font && laid_->flags == flags && laid_->room == room)
    return *laid_;
  laid_ = std::make_unique<Laid>();
  laid_->text = text;
  laid_->font = font;
  laid_->flags = flags;
  laid_->room = room;
  // As drawText lays out a rectangle's text: line breaks end lines (spaces
  // on a single line), carriage returns are spaces, tabs stop every eight
  // widths of an "x" where text set to the left asks for it and are spaces
  // otherwise, lines fall on whole pixels with the font's leading between
  // them, and none is laid out below the rectangle's bottom.
  const bool singleLine = flags & Qt::TextSingleLine;
  const bool tabsStop = (flags & Qt::TextExpandTabs) && (flags & Qt::AlignLeft);
  QString shown = text;
  for (QChar& c : shown) {
    if (c == u'\r' || (c == u'\t' && !tabsStop) || (c == u'\n' && singleLine)) c = u' ';
    if (c == u'\n') c = QChar::LineSeparator;
  }
  QTextOption option;
  if (tabsStop && shown.contains(u'\t'))
    option.setTabStopDistance(qRound(QFontMetricsF(font).horizontalAdvance(u'x') * 8));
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
      line.setLineWidth(room.width());
      height = std::ceil(height + leading);
      line.setPosition(QPointF(0, height));
      height += line.ascent() + line.descent();
      widest = std::max(widest, line.naturalTextWidth());
      if (height >= room.height()) break;
    }
    layout.endLayout();
  }
  laid_->size = QSizeF(widest, height);
  return *laid_;
}

void SteadyText::draw(QPainter& painter, const QRectF& rect, int flags, const QString& text) {
  if (text.isEmpty() || painter.pen().style() == Qt::NoPen) return;
  if (!drawsItself(flags, text, painter.font(), painter.layoutDirection())) {
    painter.drawText(rect, flags, text);
    return;
  }
  if (!(flags & Qt::AlignHorizontal_Mask)) flags |= Qt::AlignLeft;
  const bool wraps = flags & (Qt::TextWordWrap | Qt::TextWrapAnywhere);
  const bool clips = !(flags & Qt::TextDontClip);
  const QSizeF room(wraps ? std::max<qreal>(0, rect.width()) : qreal(0x01000000),
                    clips ? rect.height() : qreal(0x01000000));
  const Laid& laid = laidOut(text, painter.font(), flags, room);
  qreal top = 0;
  if (flags & Qt::AlignBottom) top = rect.height() - laid.size.height();
  else if (flags & Qt::AlignVCenter) top = (rect.height() - laid.size.height()) / 2;
  qreal left = 0;
  if (flags & Qt::AlignRight) left = rect.width() - laid.size.width();
  else if (flags & Qt::AlignHCenter) left = (rect.width() - laid.size.width()) / 2;
  const QRectF bounds(rect.x() + left, rect.y() + top, laid.size.width(), laid.size.height());
  const bool cut = clips && !rect.contains(bounds);
  if (cut) {
    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
  }
  for (int i = 0; i < laid.layout.lineCount(); ++i) {
    const QTextLine line = laid.layout.lineAt(i);
    qreal x = 0;
    if (flags & Qt::AlignRight) x = rect.width() - line.horizontalAdvance();
    else if (flags & Qt::AlignHCenter) x = (rect.width() - line.horizontalAdvance()) / 2;
    line.draw(&painter, QPointF(rect.x() + x, rect.y() + top));
  }
  if (cut) painter.restore();
}

const SteadyText::Elided& SteadyText::elided(const QString& text, const QFont& font, Qt::TextElideMode mode,
                                             qreal width) {
  if (elided_ && elided_->text == text && elided_->mode == mode && elided_->width == width && elided_->font == font)
    return elided_->result;
  const QFontMetricsF metrics(font);
  Elided result;
  result.text = metrics.elidedText(text, mode, width);
  result.advance = metrics.horizontalAdvance(result.text);
  elided_ = ElidedFor{text, font, mode, width, std::move(result)};
  return elided_->result;
}

qreal SteadyText::advance(const QString& text, const QFont& font) {
  if (!advance_ || advance_->text != text || advance_->font != font)
    advance_ = AdvanceOf{text, font, QFontMetricsF(font).horizontalAdvance(text)};
  return advance_->advance;
}

}  // namespace velmo
