// Text laid out the way the look shows short texts in a limited room:
//
// - wrappedLines: at most N lines of a text wrapped to a width, the last one
//   cut with "…" when more would follow (never a line sliced in half).
// - Tabular digits: every digit drawn in a cell as wide as the font's widest
//   digit, so counting numbers do not jiggle (Qt 6.4 cannot switch a font to
//   its tabular figures).
#pragma once

#include <QCache>
#include <QFont>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <vector>

class QPainter;

namespace velmo::TextLines {

// Line breaks in the text start new lines, unless `flatten` turns them into
// spaces first (a one-paragraph preview of a longer text).
QStringList wrappedLines(const QString& text, const QFont& font, qreal width, int lines, bool flatten = false);

// One text measured once and wrapped at any number of widths, with the lines
// wrappedLines() gives: a layout asks a label about several widths, and
// shaping the text is most of the cost of each. Text in scripts that shape
// across words or run right to left is laid out afresh at each width.
class WrappedText {
 public:
  WrappedText(const QString& text, const QFont& font, bool flatten = false);
  WrappedText(const WrappedText&) = delete;
  WrappedText& operator=(const WrappedText&) = delete;

  const QString& text() const { return text_; }
  const QFont& font() const { return font_; }
  // At most `most` lines at `width`; `cut`, when given, tells whether text
  // was left over.
  QStringList lines(qreal width, int most, bool* cut = nullptr);
  // Whether the text's words were measured alone (see above), which
  // extent() needs.
  bool measuredByWords() const { return simple_; }
  // All the lines at a width, as a layout breaks them: how many, and how
  // wide the widest is without the spaces it ends with.
  struct Extent {
    int lines = 0;
    qreal widest = 0;
  };
  Extent extent(qreal width);
  // How many texts this thread has measured run by run, not finding them
  // among the ones it measured before.
  static int textsMeasured();

 private:
  // A run up to the next place a line may break.
  struct Segment {
    int start = 0;
    int length = 0;
    qreal advance = 0;  // its width without the spaces it ends with
    qreal inked = 0;    // and with the ink of its last letter past that
    qreal whole = 0;    // with the spaces
    bool blank = false;        // spaces only
    bool breaksAfter = false;  // a line break ends it
  };
  void measure();
  // Texts measured before on this thread, by font and text.
  struct MeasuredKey;
  static QCache<MeasuredKey, std::vector<Segment>>& measuredRuns();
  // The end of the line that starts at segment `next`, and its width
  // without the spaces it ends with.
  std::size_t lineEnd(std::size_t next, qreal width, qreal* natural = nullptr) const;

  QString text_;
  QFont font_;
  QString flat_;
  bool simple_ = false;
  bool measured_ = false;
  std::vector<Segment> segments_;
};

// The text with its digits in equal cells, drawn from `baseline` in the
// painter's font and pen.
void drawTabular(QPainter& painter, QPointF baseline, const QString& text);
qreal tabularWidth(const QFont& font, const QString& text);

}  // namespace velmo::TextLines
