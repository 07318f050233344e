// Form controls: a caption held to a number of lines reads from its first
// line and ends its last with "…", light and dark; the lines it is made of.
#include "app/look/form_controls.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QImage>
#include <QLabel>
#include <QRandomGenerator>
#include <cmath>
#include <functional>
#include <memory>
#include <limits>

#include "app/look/fonts.h"
#include "app/look/text_lines.h"
#include "app/look/theme.h"
#include "qt/settings_kit.h"

namespace velmo {
namespace VELMO_UNITY_ID {

const QString kLong = QStringLiteral(
    "Use when the user asks to summarize, explain or pull the key points out of a file on their computer, such as "
    "a PDF, Word document, OpenDocument text or text file.");

TEST(TextLines, WrapsToTheLimitAndEndsACutLineWithAnEllipsis) {
  const QFont font = Fonts::system(12);
  const QString ellipsis(QChar(0x2026));
  struct Case {
    const char* name;
    QString text;
    int lines;
    bool flatten;
    int expectedLines;
    bool cut;
  };
  const Case cases[] = {
      {"fits on one line", QStringLiteral("Short."), 2, false, 1, false},
      {"wraps within the limit", QStringLiteral("one two three four five six seven"), 3, false, 2, false},
      {"cut after the second line", kLong, 2, false, 2, true},
      {"a line break starts a line", QStringLiteral("first\nsecond"), 2, false, 2, false},
      {"a break past the limit is cut", QStringLiteral("first\nsecond\nthird which is long enough to stay"), 2,
       false, 2, true},
      {"flattened breaks are spaces", QStringLiteral("first\nsecond"), 2, true, 1, false},
      {"no lines asked", kLong, 0, false, 0, false},
  };
  for (const Case& c : cases) {
    const qreal width = QFontMetricsF(font).horizontalAdvance(QStringLiteral("one two three four five")) + 1;
    const QStringList lines = TextLines::wrappedLines(c.text, font, width, c.lines, c.flatten);
    ASSERT_EQ(int(lines.size()), c.expectedLines) << c.name << ": " << lines.join('|').toStdString();
    for (const QString& line : lines)
      EXPECT_LE(QFontMetricsF(font).horizontalAdvance(line), width + 0.5) << c.name << ": " << line.toStdString();
    if (!lines.isEmpty()) {
      EXPECT_EQ(lines.last().endsWith(ellipsis), c.cut) << c.name << ": " << lines.last().toStdString();
    }
  }
}

// A text measured once gives, at every width, the lines a layout made for
// that width gives, and tells a cut one.
TEST(TextLines, AMeasuredTextWrapsAsALayoutAtEveryWidth) {
  const QFont font = Fonts::system(12);
  const QString texts[] = {
      kLong,
      QStringLiteral("Short."),
      QStringLiteral("first line\nsecond line, a little longer\n\nafter an empty one"),
      QStringLiteral("ends with a break\n"),
      QStringLiteral("  leading and  doubled   spaces and trailing  "),
      QStringLiteral("a ") + QString(200, QLatin1Char('x')) + QStringLiteral(" word too long for any line"),
      QStringLiteral("state-of-the-art well-known hyphenated words and an en\u2013dash"),
      QStringLiteral("See https://example.com/a/very/long/path?query=value&other=thing for the file."),
      QStringLiteral("Numbers 1,234.56 and 7/8, (parenthesised) [bracketed] \"quoted\" text; semi: colon!"),
      QStringLiteral("Caf\u00e9 na\u00efve r\u00e9sum\u00e9 \u0394\u03b5\u03bb\u03c4\u03b1 \u041f\u0440\u0438\u0432\u0435\u0442 mixed"),
      QStringLiteral("It\u2019s \u201cquoted\u201d \u2014 with dashes\u2013and an ellipsis\u2026 costs \u20ac12 \u2022 or \u2030"),
      // Laid out afresh: right to left, emoji, a tab, a soft hyphen.
      QStringLiteral("\u05e9\u05dc\u05d5\u05dd world \u0645\u0631\u062d\u0628\u0627 and more words to wrap"),
      QStringLiteral("An emoji \U0001F642 in a line of words that wraps"),
      QStringLiteral("a\ttab and a soft\u00adhyphen in words"),
      // What a hand-written description may hold.
      QString(),
      QStringLiteral("     "),
      QStringLiteral("\nleading break, then words that wrap over a line or two"),
      QStringLiteral("trailing breaks, doubled\n\n"),
      QStringLiteral("windows line ends\r\nin the middle\r\nof words that wrap\r\n"),
      QStringLiteral("combining accents: cafe\u0301 nai\u0308ve re\u0301sume\u0301 and more words"),
      QStringLiteral("no\u00a0break\u00a0spaces between these words and a trailing one\u00a0"),
      QStringLiteral("control \u0001 characters \u0007 and \u001b escapes in a line"),
      QStringLiteral("c1 controls \u0085 next line \u0080 \u009f between words that wrap"),
      QStringLiteral("zero\u200bwidth\u200bspaces and \u2028 a line separator"),
      QStringLiteral("mixed \u05e9\u05dc\u05d5\u05dd \U0001F468\u200d\U0001F469\u200d\U0001F467 and e\u0301"),
      QString(5000, QLatin1Char('w')),
      QStringLiteral("a few words before ") + QString(600, QLatin1Char('m')) + QStringLiteral(" and after"),
      // A break right after a long number (the line finder runs on past it).
      QStringLiteral("Up to about 60,000 characters each, 12748255804036780870\nmore after the break"),
  };
  for (const QString& text : texts) {
    for (bool flatten : {false, true}) {
      TextLines::WrappedText measured(text, font, flatten);
      for (int lines = 1; lines <= 4; ++lines) {
        // Long texts at fewer widths: each is laid out afresh at every one.
        for (int width = 8; width <= 700; width += text.size() > 1000 ? 37 : 3) {
          SCOPED_TRACE(text.left(30).toStdString() + " at " + std::to_string(width) + ", " + std::to_string(lines) +
                       " lines" + (flatten ? ", flattened" : ""));
          bool cut = false;
          const QStringList got = measured.lines(width, lines, &cut);
          ASSERT_EQ(got, TextLines::wrappedLines(text, font, width, lines, flatten))
              << got.join('|').toStdString();
          // Cut when a further line would hold text: not the empty one a
          // break at the very end starts (a line too narrow for "…" shows
          // nothing either).
          const QStringList further = TextLines::wrappedLines(text, font, width, lines + 1, flatten);
          if (width >= 40) {
            EXPECT_EQ(cut, further.size() > lines && !further.last().isEmpty());
          }
        }
      }
    }
  }
}

// A text is measured once per font on a thread: another label showing it
// (a caption every new editor shows) finds it measured, and wraps it as the
// first did. A font that differs in anything that changes an advance, or
// one sized in points (measured for a screen), is measured again.
TEST(TextLines, ATextMeasuredOnceIsFoundMeasuredInTheSameFont) {
  const QString text = QStringLiteral("Text files: notes, Markdown, code, CSV. Up to about 60,000 characters each, ") +
                       QString::number(QRandomGenerator::global()->generate64());
  const QFont font = Fonts::system(12);
  const auto measuredBy = [&](const QFont& f, bool flatten, const QString& t) {
    const int before = TextLines::WrappedText::textsMeasured();
    TextLines::WrappedText words(t, f, flatten);
    words.extent(120);
    for (int width = 20; width <= 400; width += 19)
      EXPECT_EQ(words.lines(width, 3), TextLines::wrappedLines(t, f, width, 3, flatten)) << width;
    return TextLines::WrappedText::textsMeasured() - before;
  };
  EXPECT_EQ(measuredBy(font, false, text), 1);
  EXPECT_EQ(measuredBy(font, false, text), 0) << "the same text in the same font";
  QFont noKerning = font;
  noKerning.setKerning(false);
  QFont spaced = font;
  spaced.setLetterSpacing(QFont::AbsoluteSpacing, 1);
  QFont larger = font;
  larger.setPixelSize(font.pixelSize() + 1);
  QFont points = font;
  points.setPointSizeF(9);
  const struct {
    const char* what;
    QFont font;
    bool flatten;
    QString text;
    int measured;
  } cases[] = {
      {"bold", Fonts::system(12, QFont::Bold), false, text, 1},
      {"a pixel larger", larger, false, text, 1},
      {"kerning off", noKerning, false, text, 1},
      {"letters spaced", spaced, false, text, 1},
      {"a letter more", font, false, text + QLatin1Char('x'), 1},
      {"flattened, with breaks", font, true, text + QStringLiteral("\nmore"), 1},
      {"not flattened, with breaks", font, false, text + QStringLiteral("\nmore"), 1},
      {"sized in points", points, false, text, 1},
      {"sized in points, again", points, false, text, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(measuredBy(c.font, c.flatten, c.text), c.measured);
  }
}

TEST(TextLines, TabularDigitsTakeOneWidth) {
  const QFont font = Fonts::system(13);
  EXPECT_EQ(TextLines::tabularWidth(font, QStringLiteral("1:11")), TextLines::tabularWidth(font, QStringLiteral("8:08")));
  EXPECT_GT(TextLines::tabularWidth(font, QStringLiteral("1:11")),
            QFontMetricsF(font).horizontalAdvance(QStringLiteral("1:11")));
}

// A caption held to two lines, as the Skills and Connections rows use it:
// the first line reads whole from the top (it used to be centred in its box
// and slid under the title), the second ends in "…", nothing below it.
TEST(CaptionLabelLook, TwoLinesThenAnEllipsisLightAndDark) {
  for (Appearance appearance : {Appearance::light, Appearance::dark}) {
    const QString suffix = appearance == Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light");
    CaptionLabel label(kLong);
    label.setMaximumLines(2);
    const int width = 300;
    const int height = label.heightForWidth(width);
    const qreal line = QFontMetricsF(label.font()).lineSpacing();
    EXPECT_EQ(height, int(std::ceil(2 * line)));
    const QImage image = testing::shoot(label, QSize(width, height), appearance,
                                        QStringLiteral("caption-two-lines-%1.png").arg(suffix));
    const QStringList shown = label.shownLines(width);
    ASSERT_EQ(shown.size(), 2);
    EXPECT_TRUE(shown[1].endsWith(QChar(0x2026))) << shown[1].toStdString();
    EXPECT_TRUE(kLong.startsWith(shown[0])) << shown[0].toStdString();

    // The first line reads as it does alone, at the top.
    CaptionLabel first(shown[0]);
    first.setMaximumLines(2);
    const QImage alone = testing::shoot(first, QSize(width, int(std::ceil(line))), appearance,
                                        QStringLiteral("caption-first-line-%1.png").arg(suffix));
    EXPECT_EQ(image.copy(0, 0, width, int(line)), alone.copy(0, 0, width, int(line)))
        << "the first line is not drawn whole from the top";
    // The second line is drawn too, on the paper.
    const QColor paper = Theme::paper.resolved(appearance);
    EXPECT_EQ(image.pixelColor(width - 1, 0).rgb(), paper.rgb());
    int inked = 0;
    for (int y = int(line); y < height; ++y)
      for (int x = 0; x < width; ++x) inked += image.pixelColor(x, y).rgb() != paper.rgb();
    EXPECT_GT(inked, 40) << "no second line";
  }
}

// A caption held to a number of lines measures its text once per width a
// layout asks about, however often it asks, and measures again, with the
// answer a new caption would give, after anything that changes its lines.
TEST(CaptionLabelLook, MeasuresOncePerWidthAndAgainAfterAChange) {
  const auto fresh = [](const CaptionLabel& like) {
    // Given a text once, as the label was (QLabel measures an empty text
    // it was given differently from one it was made with).
    auto copy = std::make_unique<CaptionLabel>(QStringLiteral("x"));
    copy->setText(like.text());
    copy->setFont(like.font());
    copy->setContentsMargins(like.contentsMargins());
    copy->setMargin(like.margin());
    copy->setMaximumLines(like.maximumLines());
    copy->setWordWrap(like.wordWrap());
    copy->setIndent(like.indent());
    return copy;
  };
  struct Change {
    const char* what;
    std::function<void(CaptionLabel&)> apply;
  };
  const Change changes[] = {
      {"nothing", [](CaptionLabel&) {}},
      {"a shorter text", [](CaptionLabel& l) { l.setText(QStringLiteral("Short.")); }},
      {"a longer text", [](CaptionLabel& l) { l.setText(kLong + QLatin1Char(' ') + kLong); }},
      {"no text", [](CaptionLabel& l) { l.setText(QString()); }},
      {"a larger font", [](CaptionLabel& l) { l.setFont(Fonts::system(17)); }},
      {"margins", [](CaptionLabel& l) { l.setContentsMargins(20, 3, 30, 5); }},
      {"a margin", [](CaptionLabel& l) { l.setMargin(9); }},
      {"more lines", [](CaptionLabel& l) { l.setMaximumLines(4); }},
      {"no limit", [](CaptionLabel& l) { l.setMaximumLines(0); }},
      {"no wrapping", [](CaptionLabel& l) { l.setWordWrap(false); }},
      {"an indent", [](CaptionLabel& l) { l.setIndent(40); }},
  };
  const int widths[] = {90, 180, 300, 420, 600};
  // Held to two lines, and with no limit, when QLabel measures it.
  for (int limit : {2, 0}) {
    for (const Change& change : changes) {
      SCOPED_TRACE(std::string(change.what) + (limit ? ", held to lines" : ", no limit"));
      CaptionLabel label(kLong);
      label.setMaximumLines(limit);
      for (int width : widths) (void)label.heightForWidth(width), (void)label.shownLines(width);
      const int measured = label.measures();
      for (int again = 0; again < 3; ++again)
        for (int width : widths) (void)label.heightForWidth(width), (void)label.shownLines(width);
      EXPECT_EQ(label.measures(), measured) << "asked again at the same widths";

      change.apply(label);
      const auto expected = fresh(label);
      for (int width : widths) {
        EXPECT_EQ(label.heightForWidth(width), expected->heightForWidth(width)) << "at " << width;
        EXPECT_EQ(label.shownLines(width), expected->shownLines(width)) << "at " << width;
      }
    }
  }
}

// A caption held to lines offers the sizes a plain label offers for its
// text, which it measures once instead of laying it out for each.
TEST(CaptionLabelLook, OffersTheSizesALabelOffers) {
  const QString texts[] = {
      kLong,
      QStringLiteral("Short."),
      QStringLiteral("Does thing 12."),
      QStringLiteral("It\u2019s \u201cquoted\u201d \u2014 with dashes\u2013and an ellipsis\u2026 costs \u20ac12"),
      kLong + QLatin1Char(' ') + kLong + QLatin1Char(' ') + kLong,
      QStringLiteral("first line\nsecond line\n\nafter an empty one\n"),
      QStringLiteral("a ") + QString(300, QLatin1Char('x')) + QStringLiteral(" word too long"),
      QStringLiteral("  leading and  doubled   spaces  "),
      // Measured by the label itself.
      QStringLiteral("\u05e9\u05dc\u05d5\u05dd world \u0645\u0631\u062d\u0628\u0627 and more"),
      QStringLiteral("An emoji \U0001F642 in words"),
  };
  struct Setup {
    const char* what;
    std::function<void(QLabel&)> apply;
  };
  const Setup setups[] = {
      {"as made", [](QLabel&) {}},
      {"17-point font", [](QLabel& l) { l.setFont(Fonts::system(17)); }},
      {"margins", [](QLabel& l) { l.setContentsMargins(2, 1, 5, 3); }},
      {"a margin", [](QLabel& l) { l.setMargin(4); }},
      {"a minimum width", [](QLabel& l) { l.setMinimumWidth(150); }},
      {"a maximum width", [](QLabel& l) { l.setMaximumWidth(200); }},
      {"right aligned", [](QLabel& l) { l.setAlignment(Qt::AlignRight | Qt::AlignVCenter); }},
  };
  for (const QString& text : texts) {
    for (const Setup& setup : setups) {
      for (const int lines : {2, 0}) {
        SCOPED_TRACE(text.left(24).toStdString() + ", " + setup.what + ", lines " + std::to_string(lines));
        CaptionLabel caption(text);
        caption.setMaximumLines(lines);
        setup.apply(caption);
        QLabel label(text);
        label.setTextFormat(Qt::PlainText);
        label.setWordWrap(true);
        label.setTextInteractionFlags(Qt::NoTextInteraction);
        label.setFont(caption.font());
        setup.apply(label);
        EXPECT_EQ(caption.minimumSizeHint(), label.minimumSizeHint());
        const QSize hint = caption.sizeHint();
        EXPECT_EQ(hint.width(), label.sizeHint().width());
        if (lines > 0) {
          EXPECT_EQ(hint.height(), std::min(label.sizeHint().height(), caption.heightForWidth(hint.width())));
          continue;
        }
        // Without a limit every line shows: the height at each width is the
        // label's, or the last lines would be cut.
        EXPECT_EQ(hint.height(), label.sizeHint().height());
        for (int width = 0; width <= 700; width += 7)
          EXPECT_EQ(caption.heightForWidth(width), label.heightForWidth(width)) << "at " << width;
      }
    }
  }
}

// A reader sets the slider in percent: clamped to what it holds, and what
// is no number leaves it as it was (and nothing is saved).
TEST(FormSliderReader, SetsItInPercentWithinItsRange) {
  struct Case {
    const char* what;
    double given;
    double value;
    int changes;
  };
  const Case cases[] = {
      {"within", 40, 0.4, 1},
      {"past the top", 150, 1.0, 1},
      {"below the bottom", -20, 0.0, 1},
      {"where it is", 25, 0.25, 0},
      {"not a number", std::numeric_limits<double>::quiet_NaN(), 0.25, 0},
      {"infinite", std::numeric_limits<double>::infinity(), 0.25, 0},
  };
  for (const Case& c : cases) {
    FormSlider slider;
    slider.setValue(0.25);
    int changes = 0;
    QObject::connect(&slider, &FormSlider::valueChanged, [&] { ++changes; });
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(&slider);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->role(), QAccessible::Slider);
    ASSERT_NE(reader->valueInterface(), nullptr);
    reader->valueInterface()->setCurrentValue(c.given);
    EXPECT_DOUBLE_EQ(slider.value(), c.value) << c.what;
    EXPECT_EQ(changes, c.changes) << c.what;
    EXPECT_DOUBLE_EQ(reader->valueInterface()->currentValue().toDouble(), std::round(c.value * 100)) << c.what;
  }
}

// Whatever the words, a caption with no limit is never given less height
// than a label needs for its text, at any width from its minimum up, or its
// last line would be cut: breaks at hyphens, slashes, dashes and signs,
// kerned pairs across them, marks on letters, letters from other fonts,
// spaces that do not break, and breaks at the end.
TEST(CaptionLabelLook, NeverCutsTheLastLineOfHardWords) {
  const QString texts[] = {
      QStringLiteral("Barev \u0532\u0561\u0580\u0565\u057e \u0571\u0565\u0566 \u0561\u0577\u056d\u0561\u0580\u0570 "
                     "and more words to wrap"),
      QStringLiteral("\u0490\u0491 \u0500\u0501\u0502 \u0510\u0511 IPA \u0250\u0251\u0252 \u0254\u0255 \u0259\u025b"),
      QStringLiteral("Greek \u03b1\u03b2\u03b3 \u0394\u03b5\u03bb\u03c4\u03b1 Cyrillic \u041f\u0440\u0438\u0432\u0435\u0442"),
      QStringLiteral("well-known T-Vo A-V Type/Yes/Vote https://example.com/a/long/path?x=1&y=2 AVAWAY To Yo"),
      QStringLiteral("e\u0301te\u0301 cafe\u0301 na\u00efve Zo\u0308e \u1ea0 fa\u00e7ade co\u00f6perate"),
      QStringLiteral("no\u00a0break\u00a0spaces\u00a0here and here\u00a0too so the line breaks"),
      QStringLiteral("two trailing\n\n"),
      QStringLiteral("ends with spaces    "),
      QStringLiteral("$5 $10 $100 \u00a35 #1 #2 (a) (b) [c] 50% 75% x/y/z a:b a;b \"Quoted text\" 'single' -5 +5"),
      QStringLiteral("The path /home/user/Documents/Projects/notes.txt and C:\\Users\\Name\\file.txt"),
      QStringLiteral("email someone.name+tag@example-domain.co.uk or call +1-555-0100 ext. 42"),
      QStringLiteral("x-x-x-x-x-x-x-x-x-x-x-x-x-x-x-x-x-x-x-x-x-x-x-x-x-x-x-x-x-x-x-x-x-x-x-x-x-x"),
      QStringLiteral("9:41 AM \u2013 10:15 PM, 2024-01-31, 31/01/2024, 1.5\u00d7 faster, 3\u00bd cups"),
      QStringLiteral("Supercalifragilisticexpialidocious-and-pneumonoultramicroscopicsilicovolcanoconiosis"),
      // Measured by the label itself.
      QStringLiteral("日本語の文章は単語の間に空白がない"
                     "のでどこでも折り返されます。"),
      QStringLiteral("مرحبا بكم في الإعداد "
                     "שלום עולם and English"),
      QStringLiteral("Emoji 🙂👍🏽 👨‍👩‍👧 in words"),
      QStringLiteral("   leading spaces then words that wrap"),
      QString(),
      QString(kLong + QLatin1Char(' ')).repeated(8),
  };
  for (const QString& text : texts) {
    for (const int size : {12, 13, 17}) {
      SCOPED_TRACE(text.left(24).toStdString() + ", " + std::to_string(size) + " px");
      CaptionLabel caption(text);
      caption.setFont(Fonts::system(size));
      QLabel label(text);
      label.setTextFormat(Qt::PlainText);
      label.setWordWrap(true);
      label.setTextInteractionFlags(Qt::NoTextInteraction);
      label.setFont(caption.font());
      int cut = 0;
      int first = -1;
      for (int width = caption.minimumSizeHint().width(); width <= 700; ++width)
        if (caption.heightForWidth(width) < label.heightForWidth(width) && cut++ == 0) first = width;
      EXPECT_EQ(cut, 0) << "first at " << first;
    }
  }
}

}  // namespace
}  // namespace velmo
