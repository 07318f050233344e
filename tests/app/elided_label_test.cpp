// An elided label shows, and asks room for, what its text, font and width
// are now, however many times it was drawn or measured before a change, and
// draws it as drawText would.
#include "app/look/elided_label.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <functional>

#include "app/look/fonts.h"

namespace velmo {
namespace VELMO_UNITY_ID {

// The label's text on one line: each line break (LF, CR, CR LF, a line or
// paragraph separator) a space.
QString flattened(const ElidedLabel& label) {
  QString flat = label.text();
  flat.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
  for (const char16_t breaking : {u'\n', u'\r', u'\u2028', u'\u2029'}) flat.replace(QChar(breaking), QLatin1Char(' '));
  return flat;
}

// What a label of this text, font and width shows, worked out afresh.
QString expectedShown(const ElidedLabel& label, Qt::TextElideMode mode) {
  return QFontMetrics(label.font()).elidedText(flattened(label), mode, label.contentsRect().width());
}

int expectedWidth(const ElidedLabel& label) {
  const QString flat = flattened(label);
  const QMargins m = label.contentsMargins();
  return int(std::ceil(QFontMetricsF(label.font()).horizontalAdvance(flat))) + m.left() + m.right();
}

TEST(ElidedLabel, ShowsWhatItsTextFontAndWidthAreNow) {
  const struct {
    const char* name;
    std::function<void(ElidedLabel&)> change;
  } changes[] = {
      {"a longer text", [](ElidedLabel& l) { l.setText(l.text() + QStringLiteral(" and a good deal more besides")); }},
      {"a larger font", [](ElidedLabel& l) { l.setFont(Fonts::system(22)); }},
      {"a smaller font", [](ElidedLabel& l) { l.setFont(Fonts::system(9)); }},
      {"a shorter text", [](ElidedLabel& l) { l.setText(QStringLiteral("Short")); }},
      {"a text of the same length", [](ElidedLabel& l) { l.setText(QStringLiteral("Shirt")); }},
      {"a line break", [](ElidedLabel& l) { l.setText(QStringLiteral("Two\nlines of a name that runs long")); }},
      {"a line separator",
       [](ElidedLabel& l) { l.setText(QStringLiteral("Two\u2028lines of a name that runs long")); }},
      {"CR LF, CR and a paragraph separator",
       [](ElidedLabel& l) { l.setText(QStringLiteral("One\r\ntwo\rthree\u2029four, a name that runs long")); }},
      {"narrower", [](ElidedLabel& l) { l.resize(60, l.height()); }},
      {"wider", [](ElidedLabel& l) { l.resize(400, l.height()); }},
      {"margins", [](ElidedLabel& l) { l.setContentsMargins(10, 0, 30, 0); }},
      {"empty", [](ElidedLabel& l) { l.setText(QString()); }},
  };
  for (Qt::TextElideMode mode : {Qt::ElideRight, Qt::ElideMiddle, Qt::ElideLeft}) {
    ElidedLabel label(mode);
    label.setFont(Fonts::system(13));
    label.setText(QStringLiteral("A name long enough to be cut at the label's width"));
    label.resize(120, 20);
    for (const auto& c : changes) {
      SCOPED_TRACE(c.name);
      // Drawn and measured as it was, first.
      QImage image(label.size(), QImage::Format_ARGB32_Premultiplied);
      label.render(&image);
      (void)label.sizeHint();
      (void)label.shownText();
      c.change(label);
      EXPECT_EQ(label.shownText(), expectedShown(label, mode));
      EXPECT_EQ(label.sizeHint().width(), expectedWidth(label));
      EXPECT_EQ(label.isElided(), label.shownText() != flattened(label));
      // And draws it as drawText does, its last drawing kept or not.
      QImage drawn(label.size(), QImage::Format_ARGB32_Premultiplied), want = drawn;
      drawn.fill(Qt::white);
      want.fill(Qt::white);
      label.render(&drawn, QPoint(), QRegion(), QWidget::RenderFlags());
      QPainter p(&want);
      p.setFont(label.font());
      p.setPen(label.palette().color(label.foregroundRole()));
      p.drawText(label.contentsRect(), int(label.alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter,
                 expectedShown(label, mode));
      p.end();
      EXPECT_EQ(drawn, want);
    }
  }
}

}  // namespace VELMO_UNITY_ID
}  // namespace velmo
