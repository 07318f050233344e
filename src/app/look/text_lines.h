// Text laid out the way the look shows short texts in a limited room:
//
// - wrappedLines: at most N lines of a text wrapped to a width, the last one
//   cut with "…" when more would follow (never a line sliced in half).
// - Tabular digits: every digit drawn in a cell as wide as the font's widest
//   digit, so counting numbers do not jiggle (Qt 6.4 cannot switch a font to
//   its tabular figures).
#pragma once

#include <QFont>
#include <QPointF>
#include <QString>
#include <QStringList>

class QPainter;

namespace velmo::TextLines {

// Line breaks in the text start new lines, unless `flatten` turns them into
// spaces first (a one-paragraph preview of a longer text).
QStringList wrappedLines(const QString& text, const QFont& font, qreal width, int lines, bool flatten = false);

// The text with its digits in equal cells, drawn from `baseline` in the
// painter's font and pen.
void drawTabular(QPainter& painter, QPointF baseline, const QString& text);
qreal tabularWidth(const QFont& font, const QString& text);

}  // namespace velmo::TextLines
