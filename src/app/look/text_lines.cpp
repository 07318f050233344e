#include "app/look/text_lines.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <algorithm>

namespace velmo::TextLines {

namespace {

// QTextLayout breaks only at the Unicode line separator.
QString flattened(QString text, bool flatten) {
  text.replace(QLatin1Char('\n'), flatten ? QChar(QLatin1Char(' ')) : QChar(QChar::LineSeparator));
  return text;
}

// The last line of a text cut after it: the rest of the text, a break in it
// read as a space, cut to the width with "…" when it does not fit.
QString lastLine(const QString& flat, int start, const QFontMetricsF& metrics, qreal width) {
  QString rest = flat.mid(start);
  rest.replace(QChar(QChar::LineSeparator), QLatin1Char(' '));
  return metrics.elidedText(rest.trimmed(), Qt::ElideRight, width);
}

QString shownLine(QString line) {
  line.remove(QChar(QChar::LineSeparator));
  return line.trimmed();
}

// Text whose words are shaped alone as they are within a line, left to
// right: no script that joins or reorders, no tab stops, no soft hyphens.
bool wordsMeasureAlone(const QString& text) {
  for (QChar c : text) {
    const char16_t u = c.unicode();
    if (u == QChar::LineSeparator) continue;
    // Typographic quotes, dashes, "…" and currency signs are common in
    // plain words and shape alone too.
    if ((u >= 0x2010 && u <= 0x2027) || (u >= 0x2030 && u <= 0x205E) || (u >= 0x20A0 && u <= 0x20CF)) continue;
    if (u < 0x20 || (u >= 0x7F && u < 0xA0) || u >= 0x590 || u == 0xAD) return false;
  }
  return true;
}

}  // namespace

namespace {

// The lines QTextLayout breaks the (flattened) text into.
QStringList laidOut(const QString& flat, const QFont& font, qreal width, int lines, bool* cut) {
  QStringList out;
  if (cut) *cut = false;
  if (lines <= 0 || flat.isEmpty()) return out;
  const QFontMetricsF metrics(font);
  QTextLayout layout(flat, font);
  layout.beginLayout();
  while (int(out.size()) < lines) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    const bool last = int(out.size()) == lines - 1;
    const bool more = line.textStart() + line.textLength() < flat.size();
    if (last && more && cut) *cut = true;
    out << shownLine(last && more ? lastLine(flat, line.textStart(), metrics, width)
                                  : flat.mid(line.textStart(), line.textLength()));
    if (last) break;
  }
  layout.endLayout();
  return out;
}

}  // namespace

QStringList wrappedLines(const QString& text, const QFont& font, qreal width, int lines, bool flatten) {
  return laidOut(flattened(text, flatten), font, width, lines, nullptr);
}

WrappedText::WrappedText(const QString& text, const QFont& font, bool flatten)
    : text_(text), font_(font), flat_(flattened(text, flatten)), simple_(wordsMeasureAlone(flat_)) {}

namespace {
thread_local int measuredCount = 0;
}  // namespace

int WrappedText::textsMeasured() { return measuredCount; }

struct WrappedText::MeasuredKey {
  QString text;
  QFont font;  // every property that changes an advance (kerning, spacing…)
  bool operator==(const MeasuredKey&) const = default;
  friend size_t qHash(const MeasuredKey& key, size_t seed = 0) noexcept {
    return qHashMulti(seed, key.text, key.font);
  }
};

QCache<WrappedText::MeasuredKey, std::vector<WrappedText::Segment>>& WrappedText::measuredRuns() {
  // About 100,000 runs (a few megabytes), the longest unused let go first.
  thread_local QCache<MeasuredKey, std::vector<Segment>> runs(100'000);
  return runs;
}

void WrappedText::measure() {
  measured_ = true;
  // A text in a font sized in pixels measures the same wherever it is
  // drawn: a caption every editor of a kind shows is measured once, not
  // each time an editor is made.
  const bool keeps = font_.pixelSize() > 0;
  const MeasuredKey key{keeps ? flat_ : QString(), font_};
  if (keeps) {
    if (const std::vector<Segment>* known = measuredRuns().object(key)) {
      segments_ = *known;
      return;
    }
  }
  ++measuredCount;
  const QFontMetricsF metrics(font_);
  QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, flat_);
  int start = 0;
  while (start < flat_.size()) {
    breaks.setPosition(start);
    int end = int(breaks.toNextBoundary());
    if (end <= start) end = int(flat_.size());
    // A line break always ends its run, whatever the finder makes of what
    // stands before it (after a long number it may run on into the next
    // line's first word).
    const qsizetype hard = flat_.indexOf(QChar(QChar::LineSeparator), start);
    if (hard >= 0 && hard + 1 < end) end = int(hard + 1);
    Segment segment{start, end - start};
    int inkedEnd = end;
    // A no-break space is ink to a layout: it never hangs past a line's end.
    while (inkedEnd > start && flat_[inkedEnd - 1].isSpace() && flat_[inkedEnd - 1] != QChar(QChar::Nbsp)) --inkedEnd;
    segment.advance = metrics.horizontalAdvance(flat_.mid(start, inkedEnd - start));
    segment.whole = inkedEnd == end ? segment.advance : metrics.horizontalAdvance(flat_.mid(start, end - start));
    // A line must hold the ink that reaches past the last letter's advance,
    // as the layout counts it.
    segment.inked =
        segment.advance + (inkedEnd > start ? std::max<qreal>(0, -metrics.rightBearing(flat_[inkedEnd - 1])) : 0);
    segment.blank = inkedEnd == start;
    segment.breaksAfter = flat_[end - 1] == QChar(QChar::LineSeparator);
    segments_.push_back(segment);
    start = end;
  }
  if (keeps) measuredRuns().insert(key, new std::vector<Segment>(segments_), qsizetype(segments_.size()) + 1);
}

std::size_t WrappedText::lineEnd(std::size_t next, qreal width, qreal* natural) const {
  // As many runs as fit, counted to the last one's ink; a run too wide for
  // any line has one to itself (with the spaces before it, as a line is
  // never spaces alone).
  std::size_t end = next;
  qreal used = 0;
  qreal to = 0;
  bool inked = false;
  while (end < segments_.size()) {
    const Segment& s = segments_[end];
    if (inked && used + s.inked > width) break;
    to = s.blank ? to : used + s.advance;
    used += s.whole;
    inked = inked || !s.blank;
    ++end;
    if (s.breaksAfter) break;
  }
  if (natural) *natural = to;
  return end;
}

QStringList WrappedText::lines(qreal width, int most, bool* cut) {
  if (cut) *cut = false;
  if (most <= 0 || flat_.isEmpty()) return {};
  if (!simple_) return laidOut(flat_, font_, width, most, cut);
  if (!measured_) measure();
  const QFontMetricsF metrics(font_);
  QStringList out;
  std::size_t next = 0;
  while (next < segments_.size() && int(out.size()) < most) {
    const std::size_t end = lineEnd(next, width);
    const int start = segments_[next].start;
    const bool more = end < segments_.size();
    if (int(out.size()) == most - 1 && more) {
      out << shownLine(lastLine(flat_, start, metrics, width));
      // Line breaks and spaces left over are no text left out.
      if (cut) *cut = std::any_of(segments_.begin() + std::ptrdiff_t(end), segments_.end(),
                                  [](const Segment& s) { return !s.blank; });
      break;
    }
    const Segment& last = segments_[end - 1];
    out << shownLine(flat_.mid(start, last.start + last.length - start));
    next = end;
  }
  // A break at the very end starts one more, empty, line.
  if (next == segments_.size() && segments_.back().breaksAfter && int(out.size()) < most) out << QString();
  return out;
}

WrappedText::Extent WrappedText::extent(qreal width) {
  Extent out;
  if (!simple_ || flat_.isEmpty()) return out;
  if (!measured_) measure();
  for (std::size_t next = 0; next < segments_.size(); ++out.lines) {
    qreal natural = 0;
    next = lineEnd(next, width, &natural);
    out.widest = std::max(out.widest, natural);
  }
  if (segments_.back().breaksAfter) ++out.lines;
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
