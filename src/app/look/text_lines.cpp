#include "app/look/text_lines.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>

namespace velmo::TextLines {

QStringList wrappedLines(const QString& text, const QFont& font, qreal width, int lines, bool flatten) {
  QStringList out;
  if (lines <= 0 || text.isEmpty()) return out;
  QString flat = text;
  // QTextLayout breaks only at the Unicode line separator.
  flat.replace(QLatin1Char('\n'), flatten ? QChar(QLatin1Char(' ')) : QChar(QChar::LineSeparator));
  const QFontMetricsF metrics(font);
  QTextLayout layout(flat, font);
  layout.beginLayout();
  while (int(out.size()) < lines) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    QString shown = flat.mid(line.textStart(), line.textLength());
    const bool last = int(out.size()) == lines - 1;
    const bool more = line.textStart() + line.textLength() < flat.size();
    if (last && more) {
      // The rest of the text on this last line, a break in it read as a
      // space, cut to the width with "…" when it does not fit.
      QString rest = flat.mid(line.textStart());
      rest.replace(QChar(QChar::LineSeparator), QLatin1Char(' '));
      shown = metrics.elidedText(rest.trimmed(), Qt::ElideRight, width);
    }
    shown.remove(QChar(QChar::LineSeparator));
    out << shown.trimmed();
    if (last) break;
  }
  layout.endLayout();
  return out;
}

namespace {

qreal digitCell(const QFontMetricsF& metrics) {
  qreal digit = 0;
  for (char16_t c = u'0'; c <= u'9'; ++c) digit = std::max(digit, metrics.horizontalAdvance(QChar(c)));
  return digit;
}

}  // namespace

void drawTabular(QPainter& painter, QPointF baseline, const QString& text) {
  const QFontMetricsF metrics(painter.font());
  const qreal digit = digitCell(metrics);
  qreal x = baseline.x();
  for (QChar c : text) {
    const qreal advance = metrics.horizontalAdvance(c);
    if (c.isDigit()) {
      painter.drawText(QPointF(x + (digit - advance) / 2, baseline.y()), QString(c));
      x += digit;
    } else {
      painter.drawText(QPointF(x, baseline.y()), QString(c));
      x += advance;
    }
  }
}

qreal tabularWidth(const QFont& font, const QString& text) {
  const QFontMetricsF metrics(font);
  const qreal digit = digitCell(metrics);
  qreal width = 0;
  for (QChar c : text) width += c.isDigit() ? digit : metrics.horizontalAdvance(c);
  return width;
}

}  // namespace velmo::TextLines
