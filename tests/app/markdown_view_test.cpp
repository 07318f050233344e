// Answer Markdown: every block kind, the inline styles from md4c, links that
// open only through SafeLinks, nothing fetched, and the reuse of block views
// while an answer streams in.
#include "app/orb/views/markdown_view.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QPointer>
#include <QTest>
#include <algorithm>
#include <map>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextLayout>
#include <QVBoxLayout>

#include "app/foundation/toast.h"
#include "app/look/fonts.h"
#include "app/look/theme.h"
#include "app/orb/views/emoji_objects.h"
#include "app/orb/views/safe_links.h"

namespace velmo {
namespace VELMO_UNITY_ID {

// Every MarkdownText in the view, in order.
std::vector<MarkdownText*> texts(const QWidget& view) {
  const QList<MarkdownText*> list = view.findChildren<MarkdownText*>();
  return {list.begin(), list.end()};
}

// The fragments of a text view's document: text and format.
struct Fragment {
  QString text;
  QTextCharFormat format;
};
std::vector<Fragment> fragments(const MarkdownText& text) {
  std::vector<Fragment> out;
  for (QTextBlock block = text.document()->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) out.push_back({it.fragment().text(), it.fragment().charFormat()});
    if (block.next().isValid()) out.push_back({QStringLiteral("\n"), {}});
  }
  return out;
}

class MarkdownViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = SafeLinks::useOpener([this](const std::string& url) { opened_.push_back(url); });
  }
  void TearDown() override { SafeLinks::useOpener(std::move(previous_)); }

  SafeLinks::Opener previous_;
  std::vector<std::string> opened_;
};

TEST_F(MarkdownViewTest, EachBlockKindGetsItsView) {
  struct Case {
    const char* markdown;
    const char* name;  // the block view's name
    int texts;                // selectable text views inside it
  };
  const Case cases[] = {
      {"# Title", "heading", 1},
      {"A paragraph\nwith two lines", "paragraph", 1},
      {"- one\n- two\n- three", "bullets", 3},
      {"3. three\n4. four", "numbered", 2},
      {"> quoted", "quote", 1},
      {"```swift\nlet x = 1\n```", "codeBlock", 1},
      {"---", "rule", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markdown);
    MarkdownView view;
    view.setText(c.markdown);
    ASSERT_EQ(view.blocks().size(), 1u);
    QWidget* block = view.blockWidget(0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->objectName().toStdString(), c.name);
    EXPECT_EQ(int(texts(*block).size()), c.texts);
  }
}

TEST_F(MarkdownViewTest, HeightFollowsTheWrappedText) {
  MarkdownView view;
  view.setText("A paragraph that is long enough to wrap over several lines when the view is narrow, and it goes "
               "on for a while longer so that it surely does.");
  view.resize(200, view.heightForWidth(200));
  view.show();
  QCoreApplication::processEvents();
  MarkdownText* text = texts(view).front();
  const int needed = text->heightForWidth(text->width());
  EXPECT_EQ(text->height(), needed);
  EXPECT_GT(needed, 3 * QFontMetrics(text->font()).height() - 2);
  EXPECT_EQ(view.heightForWidth(200), needed);
}

// Each text is laid out once, at the width it is measured and shown at: its
// text set whole lays nothing out before a width is asked for (a long
// paragraph laid out as one unwrapped line first costs as much again). A
// text never given a width is as wide as its unwrapped lines.
TEST_F(MarkdownViewTest, TextsAreLaidOutOnlyAtTheWidthTheyShowAt) {
  std::string paragraph;
  while (paragraph.size() < 30000) paragraph += "Words of one long paragraph go on, with a comma and **some** more. ";
  const std::string cases[] = {
      paragraph,
      "## A heading\n\nA paragraph with `code`, a [link](https://example.com/a) and an emoji \xF0\x9F\x99\x82 "
      "that wraps over a few lines in a narrow view.",
      "- one item that is long enough to wrap over two lines or more\n- two\n\n> a quote of a few words here",
      // No place to break a line at: it breaks anywhere.
      std::string(20000, 'Q'),
      // Right to left, with left-to-right words and line ends inside.
      "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D world \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 and more words\r\n"
      "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D again, long enough to wrap over a line in a narrow view",
  };
  for (const std::string& markdown : cases) {
    SCOPED_TRACE(markdown.substr(0, 40));
    MarkdownView view;
    view.setText(markdown);
    view.resize(300, view.heightForWidth(300));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.repaint();
    const std::vector<MarkdownText*> made = texts(view);
    ASSERT_FALSE(made.empty());
    for (MarkdownText* text : made) {
      SCOPED_TRACE(text->toPlainText().left(30).toStdString());
      EXPECT_EQ(text->layouts(), 1);
      EXPECT_EQ(int(text->document()->textWidth()), text->width());
      EXPECT_LE(text->document()->idealWidth(), text->width()) << "every line wraps inside the text";
    }
  }
  // Never given a width: one unwrapped line.
  MarkdownText text(Fonts::system(MarkdownView::kBodySize), Theme::ink, 1, true);
  text.setMarkdown("one line of plain words");
  const int line = QFontMetrics(text.font()).horizontalAdvance(QStringLiteral("one line of plain words"));
  EXPECT_NEAR(text.sizeHint().width(), line, 2);
  EXPECT_EQ(text.sizeHint().height(), text.heightForWidth(text.sizeHint().width()));
}

// The styled runs of one line, written compactly: each run as its text with
// its styles in brackets, e.g. "a[b]" for "a" in bold.
std::string describe(const std::vector<InlineRun>& runs) {
  std::string out;
  for (const InlineRun& run : runs) {
    std::string styles;
    if (run.strong) styles += "b";
    if (run.emphasis) styles += "i";
    if (run.code) styles += "c";
    if (run.strike) styles += "s";
    if (!run.link.isEmpty()) styles += "@" + run.link.toStdString();
    out += "{" + run.text.toStdString() + (styles.empty() ? "" : "|" + styles) + "}";
  }
  return out;
}

TEST_F(MarkdownViewTest, InlineStylesComeFromTheInlineParse) {
  struct Case {
    const char* markdown;
    const char* runs;
  };
  const Case cases[] = {
      {"plain text", "{plain text}"},
      {"**bold** and *it*", "{bold|b}{ and }{it|i}"},
      {"***both***", "{both|bi}"},
      {"**bold with *emphasis* inside**", "{bold with |b}{emphasis|bi}{ inside|b}"},
      {"`code` span", "{code|c}{ span}"},
      {"~~gone~~", "{gone|s}"},
      {"[site](https://example.com)", "{site|@https://example.com}"},
      {"[**bold link**](https://e.com)", "{bold link|b@https://e.com}"},
      {"first\nsecond", "{first\nsecond}"},
      // Raw HTML is text, never markup.
      {"<b>bold?</b> <img src=x onerror=y>", "{<b>bold?</b> <img src=x onerror=y>}"},
      // A picture shows its alt text; its address is never fetched.
      {"![alt text](file:///etc/passwd)", "{alt text}"},
      {"a &amp; b &#x41;", "{a & b A}"},
      {"**not closed", "{**not closed}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markdown);
    EXPECT_EQ(describe(MarkdownView::inlineRuns(c.markdown)), c.runs);
  }
}

// A block's text is inline Markdown only: what would start a block of its
// own at a line start is kept as text, every character of it.
TEST_F(MarkdownViewTest, LineStartMarkersInsideABlockStayText) {
  struct Case {
    const char* markdown;
    const char* runs;
  };
  const Case cases[] = {
      {"1. Install", "{1. Install}"},
      {"2024. A big year", "{2024. A big year}"},
      {"3) third", "{3) third}"},
      {"# of users", "{# of users}"},
      {"## 2", "{## 2}"},
      {"1. Quoted step", "{1. Quoted step}"},
      {"> nested quote", "{> nested quote}"},
      {"- not a list", "{- not a list}"},
      {"+ plus", "{+ plus}"},
      {"* star item", "{* star item}"},
      {"***", "{***}"},
      {"_ _ _", "{_ _ _}"},
      {"Result\n===", "{Result\n===}"},
      {"Result\n--", "{Result\n--}"},
      {"```js", "{```js}"},
      {"~~~", "{~~~}"},
      {"[1]: https://example.com", "{[1]: https://example.com}"},
      {"intro\n- item\n2. step", "{intro\n- item\n2. step}"},
      // A table is text, pipes and all.
      {"| a | b |\n|---|---|\n| 1 | 2 |", "{| a | b |\n|---|---|\n| 1 | 2 |}"},
      // Indentation and blank lines stay; the markers after them too.
      {"first\n    - indented\n  # hash", "{first\n    - indented\n  # hash}"},
      {"a\n\nb", "{a\n\nb}"},
      {"  lead", "{  lead}"},
      // Inline styles at a line start still work.
      {"*it* here\n**bold** there", "{it|i}{ here\n}{bold|b}{ there}"},
      {"`code` first\n~~gone~~ next", "{code|c}{ first\n}{gone|s}{ next}"},
      {"[site](https://example.com) first", "{site|@https://example.com}{ first}"},
      {"1. **bold** step", "{1. }{bold|b}{ step}"},
      {"# [a link](https://e.com)", "{# }{a link|@https://e.com}"},
      {"- `x` and *y*", "{- }{x|c}{ and }{y|i}"},
      // A code span over lines keeps its line break, and a marker inside
      // it no backslash.
      {"`a\n- b`", "{a\n- b|c}"},
      {"```inline``` span", "{inline|c}{ span}"},
      // Escapes written by the model still escape.
      {"\\# not a heading \\*", "{# not a heading *}"},
      // Hard breaks.
      {"a  \nb", "{a  \nb}"},
      {"a\\\nb", "{a\nb}"},
      {"one\r\ntwo", "{one\ntwo}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markdown);
    EXPECT_EQ(describe(MarkdownView::inlineRuns(c.markdown)), c.runs);
  }
}

// Through the view: the text of headings, items and quotes keeps its words.
TEST_F(MarkdownViewTest, BlockTextsKeepTheirFirstWords) {
  struct Case {
    const char* markdown;
    const char* shown;
  };
  const Case cases[] = {
      {"## 1. Install", "1. Install"},
      {"- 2024. A big year", "2024. A big year"},
      {"- # of users", "# of users"},
      {"> 1. Quoted step", "1. Quoted step"},
      {"> - a\n> - b", "- a\n- b"},
      {"1. > quoted item", "> quoted item"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markdown);
    MarkdownView view;
    view.setText(c.markdown);
    ASSERT_EQ(view.blocks().size(), 1u);
    const std::vector<MarkdownText*> shown = texts(view);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown.front()->toPlainText().toStdString(), c.shown);
  }
}

TEST_F(MarkdownViewTest, TheDocumentCarriesTheStylesAsPlainFormats) {
  MarkdownView view;
  view.setText("Some **bold**, *slanted* and `code` with [a link](https://example.com/a).");
  MarkdownText* text = texts(view).front();
  EXPECT_EQ(text->toPlainText(), QStringLiteral("Some bold, slanted and code with a link."));
  bool bold = false, italic = false, mono = false, link = false;
  for (const Fragment& f : fragments(*text)) {
    if (f.text == QStringLiteral("bold")) bold = f.format.fontWeight() >= QFont::Bold;
    if (f.text == QStringLiteral("slanted")) italic = f.format.fontItalic();
    if (f.text == QStringLiteral("code")) mono = f.format.fontFixedPitch();
    if (f.text == QStringLiteral("a link"))
      link = f.format.isAnchor() && f.format.anchorHref() == QStringLiteral("https://example.com/a");
  }
  EXPECT_TRUE(bold);
  EXPECT_TRUE(italic);
  EXPECT_TRUE(mono);
  EXPECT_TRUE(link);
  // HTML in an answer reaches the document as characters.
  view.setText("<script>alert(1)</script> <a href=\"file:///etc\">x</a>");
  EXPECT_EQ(texts(view).front()->toPlainText(), QStringLiteral("<script>alert(1)</script> <a href=\"file:///etc\">x</a>"));
  EXPECT_TRUE(texts(view).front()->anchorAt(QPoint(2, 2)).isEmpty());
}

TEST_F(MarkdownViewTest, NothingIsEverLoaded) {
  MarkdownText text(QFont(), Theme::ink, 1, true);
  for (const char* url : {"file:///etc/passwd", "https://example.com/a.png", "data:image/png;base64,AAAA", "x.png"}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(text.loadResource(QTextDocument::ImageResource, QUrl(QString::fromLatin1(url))).isValid());
    EXPECT_FALSE(text.document()->resource(QTextDocument::ImageResource, QUrl(QString::fromLatin1(url))).isValid());
  }
}

TEST_F(MarkdownViewTest, OnlyWebAndMailLinksOpen) {
  struct Case {
    const char* url;
    bool opens;
  };
  const Case cases[] = {
      {"https://example.com/page", true},
      {"HTTP://EXAMPLE.COM", true},
      {"mailto:someone@example.com", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"velmo://ask?q=x", false},
      {"x-apple.systempreferences:com.apple.preference.security", false},
      {"settings.json", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    opened_.clear();
    const QUrl url(QString::fromLatin1(c.url));
    EXPECT_EQ(SafeLinks::isAllowed(url), c.opens);
    EXPECT_EQ(SafeLinks::open(url), c.opens);
    EXPECT_EQ(opened_.size(), c.opens ? 1u : 0u);
  }
  EXPECT_EQ(Toast::shared().model().text, SafeLinks::refusedText);
  EXPECT_EQ(Toast::shared().model().symbol, QStringLiteral("link"));
}

TEST_F(MarkdownViewTest, MailLinksKeepOnlyAddressesSubjectAndBody) {
  struct Case {
    const char* url;
    const char* opened;
  };
  const Case cases[] = {
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"mailto:a@example.com?subject=Hi%20there&body=See%20you%0Asoon&cc=b@example.com",
       "mailto:a@example.com?subject=Hi%20there&body=See%20you%0Asoon&cc=b@example.com"},
      {"mailto:a@example.com?attach=/home/me/.ssh/id_ed25519&subject=Logs",
       "mailto:a@example.com?subject=Logs"},
      {"MAILTO:a@example.com?Attachment=%2Fetc%2Fpasswd&BODY=x&bcc=spy@example.com&from=me@example.com",
       "mailto:a@example.com?BODY=x"},
      // A field name written with escapes is still that field.
      {"mailto:a@example.com?%61ttach=/etc/passwd&%74o=c@example.com", "mailto:a@example.com?to=c@example.com"},
      {"mailto:?to=a@example.com&in-reply-to=%3Cx%40y%3E", "mailto:?to=a@example.com"},
      {"mailto:a@example.com?attach=x", "mailto:a@example.com"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    opened_.clear();
    EXPECT_TRUE(SafeLinks::open(QUrl(QString::fromLatin1(c.url))));
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_.front(), c.opened);
  }
}

TEST_F(MarkdownViewTest, AClickOnALinkGoesThroughSafeLinks) {
  for (const char* target : {"file:///etc/passwd", "javascript:alert(1)", "https://example.com/x"}) {
    SCOPED_TRACE(target);
    opened_.clear();
    MarkdownView view;
    view.setText(std::string("[go](") + target + ")");
    view.resize(300, view.heightForWidth(300));
    view.show();
    QCoreApplication::processEvents();
    MarkdownText* text = texts(view).front();
    const QPoint at(5, text->height() / 2);
    QTest::mouseClick(text, Qt::LeftButton, {}, at);
    QCoreApplication::processEvents();
    const bool web = std::string(target).rfind("https", 0) == 0;
    ASSERT_EQ(opened_.size(), web ? 1u : 0u);
    if (web) {
      EXPECT_EQ(opened_.front(), target);
    }
    // The view itself never goes anywhere.
    EXPECT_EQ(text->toPlainText(), QStringLiteral("go"));
  }
}

TEST_F(MarkdownViewTest, CodeBlocksShowTheirLanguageAndCopyExactlyTheCode) {
  struct Case {
    const char* markdown;
    const char* label;
    const char* code;
  };
  const Case cases[] = {
      {"```python\nprint('hi')\n```", "PYTHON", "print('hi')"},
      {"```\nno language\n```", "CODE", "no language"},
      // A fence still open while the answer streams is already code.
      {"```js\nlet a = 1;\nlet b", "JS", "let a = 1;\nlet b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markdown);
    MarkdownView view;
    view.setText(c.markdown);
    ASSERT_EQ(view.blockWidget(0)->objectName(), QStringLiteral("codeBlock"));
    const QList<QLabel*> labels = view.blockWidget(0)->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0]->text().toStdString(), c.label);
    auto* code = view.blockWidget(0)->findChild<MarkdownText*>(QStringLiteral("code"));
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->toPlainText().toStdString(), c.code);
    EXPECT_TRUE(code->isVerbatim());
    EXPECT_TRUE(code->isSelectable());
    auto* copy = view.blockWidget(0)->findChild<QAbstractButton*>();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->text(), QStringLiteral("COPY"));
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), c.code);
    EXPECT_EQ(copy->text(), QStringLiteral("COPIED"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return copy->text() == QStringLiteral("COPY"); }, 10000));
  }
}

// Code with "\r\n" line ends (and a lone "\r") shows as the same code with
// "\n" ones, whole or streamed in pieces that end between a "\r" and its
// "\n": each line end is one line break, and no empty line follows the last.
TEST_F(MarkdownViewTest, CodeWithCRLFLineEndsBreaksEachLineOnce) {
  const std::string lf = "```\nint a;\nint b;\n\nint c;\nint d;\nint e;\n```\nafter";
  const std::string crlf = "```\r\nint a;\r\nint b;\r\n\r\nint c;\rint d;\nint e;\r\n```\r\nafter";
  const auto codeOf = [](const MarkdownView& view) -> QString {
    auto* code = view.blockWidget(0)->findChild<MarkdownText*>(QStringLiteral("code"));
    return code ? code->toPlainText() : QStringLiteral("(no code)");
  };
  MarkdownView plain;
  plain.setText(lf);
  EXPECT_EQ(codeOf(plain).toStdString(), "int a;\nint b;\n\nint c;\nint d;\nint e;");
  for (const bool byPieces : {false, true}) {
    SCOPED_TRACE(byPieces ? "in pieces" : "whole");
    MarkdownView view;
    if (byPieces) {
      // Every piece but the first ends right after a "\r".
      std::size_t end = 0;
      while ((end = crlf.find('\r', end)) != std::string::npos) view.setText(crlf.substr(0, ++end));
    }
    view.setText(crlf);
    ASSERT_EQ(view.blockWidget(0)->objectName(), QStringLiteral("codeBlock"));
    EXPECT_EQ(codeOf(view).toStdString(), codeOf(plain).toStdString());
  }
}

// Where the view asks for it (the legal pages), a code block whose lines are
// wider than the view shows a sideways scroll bar under them and is taller
// by it; one that fits has none. The orb's code blocks scroll only by a
// sideways wheel.
TEST_F(MarkdownViewTest, WideCodeShowsAScrollBarWhereTheViewAsksForOne) {
  const std::string wide = "```\n" + std::string(300, 'x') + "\nshort\n```";
  const std::string narrow = "```\nshort\n```";
  struct Case {
    bool asked;
    const std::string* text;
    bool bar;
  };
  const Case cases[] = {{true, &wide, true}, {true, &narrow, false}, {false, &wide, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.asked) + " " + std::to_string(c.text->size()));
    MarkdownView view;
    view.setCodeScrollBars(c.asked);
    view.setText(*c.text);
    view.resize(400, view.heightForWidth(400));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QWidget* block = view.blockWidget(0);
    auto* code = block->findChild<QScrollArea*>();
    ASSERT_NE(code, nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(code->horizontalScrollBar()->isVisible(), c.bar);
    EXPECT_EQ(code->horizontalScrollBar()->maximum() > 0, c.text == &wide);
    // Every line stays in sight above the bar.
    EXPECT_GE(code->viewport()->height(), code->widget()->height());
    EXPECT_EQ(block->height(), view.heightForWidth(400));
  }
}

TEST_F(MarkdownViewTest, ListsAreMarkedFromTheirStart) {
  MarkdownView view;
  view.setText("7. seven\n8. eight\n9. nine");
  const QList<QLabel*> numbers = view.blockWidget(0)->findChildren<QLabel*>();
  std::vector<std::string> marks;
  for (QLabel* n : numbers)
    if (!qobject_cast<MarkdownText*>(n)) marks.push_back(n->text().toStdString());
  EXPECT_EQ(marks, (std::vector<std::string>{"7.", "8.", "9."}));
  EXPECT_EQ(MarkdownView::headingFont(1).pixelSize(), 15);
  EXPECT_EQ(MarkdownView::headingFont(2).pixelSize(), 13);
  EXPECT_EQ(MarkdownView::headingFont(4).pixelSize(), 11);
  EXPECT_EQ(MarkdownView::headingFont(4).weight(), QFont::DemiBold);
}

// Parsed piece by piece as it streams in, an answer gives at every step the
// blocks that parsing all of it gives, whatever the pieces' size and
// wherever fences, lists and blank lines fall.
TEST_F(MarkdownViewTest, AStreamedAnswerHasTheBlocksOfTheWholeText) {
  const std::string mixed =
      "## Plan\n\nA paragraph with **bold**\nand a second line.\n\n- one\n- two\n\n- after a blank\n  continued\n\n"
      "1. first\n\n2. second\n\n> quoted\n>\n> more\n\n```sh\nls\n\n\n# not a heading\n```\n\n---\n\nLast words.";
  const std::string texts[] = {
      mixed,
      // A fence left open takes the rest, blank lines and all.
      "Intro\n\n```python\nprint(1)\n\n\nprint(2)\n\nmore",
      // Fences behind blanks and behind a no-break space, and a line of
      // no-break spaces (blank to the parser).
      "a\n\n   ```\ncode\n\n```\n\nb\n\n\u00A0```\nstill code\n\n\u00A0```\n\nc\n\u00A0\u00A0\nd",
      // Line ends with carriage returns.
      "one\r\n\r\n- two\r\n\r\nthree\r\n",
      // Blank lines made of tabs and spaces.
      "x\n \t \ny\n\n\n\nz",
  };
  for (const std::string& text : texts) {
    for (const std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(10)}) {
      SCOPED_TRACE(text.substr(0, 20) + " in pieces of " + std::to_string(piece));
      MarkdownView view;
      for (std::size_t end = piece; end < text.size() + piece; end += piece) {
        const std::string shown = text.substr(0, std::min(end, text.size()));
        view.setText(shown);
        ASSERT_EQ(view.blocks(), MarkdownParser::blocks(shown)) << "after " << shown.size() << " bytes";
      }
      // A text that does not go on from the last one is parsed afresh.
      const std::string other = "# Other\n\n" + text.substr(text.size() / 2);
      view.setText(other);
      EXPECT_EQ(view.blocks(), MarkdownParser::blocks(other));
      view.setText(text.substr(0, text.size() / 3));
      EXPECT_EQ(view.blocks(), MarkdownParser::blocks(text.substr(0, text.size() / 3)));
    }
  }
}

// The fragments of a text view, compactly: text and styles. An emoji
// object is written as its emoji in brackets, within the text of its style
// around it.
std::string describe(const MarkdownText& text) {
  std::vector<std::pair<QString, std::string>> parts;  // text, styles
  for (const Fragment& f : fragments(text)) {
    std::string styles;
    if (f.format.fontWeight() >= QFont::Bold) styles += "|b";
    if (f.format.fontItalic()) styles += "|i";
    if (f.format.fontFixedPitch()) styles += "|c";
    if (f.format.fontStrikeOut()) styles += "|s";
    if (f.format.isAnchor()) styles += "|@" + f.format.anchorHref().toStdString();
    const QString emoji = EmojiObjects::emojiOf(f.format);
    const QString shown = emoji.isEmpty() ? f.text : (QLatin1Char('[') + emoji + QLatin1Char(']')).repeated(f.text.size());
    const bool joins = !parts.empty() && parts.back().second == styles && parts.back().first != QStringLiteral("\n") &&
                       f.text != QStringLiteral("\n");
    if (joins) {
      parts.back().first += shown;
    } else {
      parts.emplace_back(shown, styles);
    }
  }
  std::string out;
  for (const auto& [shown, styles] : parts) out += "{" + shown.toStdString() + styles + "}";
  return out;
}

// What a text view must show for a block's text: the inline parse of all
// of it at once, as describe(const MarkdownText&) writes a document (runs
// split into the document's blocks at line feeds).
std::string expectedDocument(const std::string& markdown) {
  std::vector<std::pair<QString, std::string>> fragments;  // text, styles
  std::string out;
  const auto flush = [&] {
    for (const auto& [text, styles] : fragments) out += "{" + text.toStdString() + styles + "}";
    fragments.clear();
  };
  for (const InlineRun& run : MarkdownView::inlineRuns(markdown)) {
    std::string styles;
    if (run.strong) styles += "|b";
    if (run.emphasis) styles += "|i";
    if (run.code) styles += "|c";
    if (run.strike) styles += "|s";
    if (!run.link.isEmpty()) styles += "|@" + run.link.toStdString();
    // Each emoji in brackets, as describe() writes an emoji object.
    QString marked;
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, run.text);
    for (qsizetype at = 0, next = clusters.toNextBoundary(); next > at; at = next, next = clusters.toNextBoundary()) {
      const QString cluster = run.text.mid(at, next - at);
      marked += EmojiObjects::isEmoji(cluster) ? QLatin1Char('[') + cluster + QLatin1Char(']') : cluster;
    }
    const QStringList lines = marked.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
      if (i > 0) {
        flush();
        out += "{\n}";
      }
      if (lines[i].isEmpty()) continue;
      if (!fragments.empty() && fragments.back().second == styles) {
        fragments.back().first += lines[i];
      } else {
        fragments.emplace_back(lines[i], styles);
      }
    }
  }
  flush();
  return out;
}

// A text view that took an answer piece by piece shows what one that took
// the whole answer at once shows, styles included, also where a later piece
// turns earlier text into a style (a closing "**") or out of one; and both
// show what one inline parse of each block's whole text gives.
TEST_F(MarkdownViewTest, APieceByPieceDocumentEqualsAWholeOne) {
  const std::string answers[] = {
      "Some **bold** and *slanted* with `code` and a [link](https://example.com/a) to ~~strike~~ out.",
      "**not closed for a while and then** closed\nsecond line with *it*",
      "a `code span that\ngoes over a line` end",
      "1. one **two** three",
      // Words after words: shown without a new parse, so these are the
      // cases where a plain piece could still change what came before.
      "spaces at the end  then more  words and   three",
      "_foo_bar and _foo_ bar and foo_bar_ baz",
      "*(foo)*bar and **x**y and *a*b",
      "&amp and &amp; and &#123 4 and &#12;3",
      "12\n123 abc\n1 2 3\n7\n7. x",
      "a\\ b \\\\ c \\",
      "caf\xc3\xa9 cr\xc3\xa8" "me br\xc3\xbbl\xc3\xa9" "e and more words",
      "[label] and [link](x) word and [open word",
      "`open code then words and more",
      "```python\nfor i in range(10):\n    print(i)  \n  caf\xc3\xa9" " x\n```\n\nafter the code words",
      // Windows line ends in code: a piece may end between "\r" and "\n".
      "```c\r\nint a;\r\n\r\nint b;\r\n```\r\n\r\nafter",
      // Tables and tight lists have no blank line: each new row or item is
      // parsed by itself once the rows before it can no longer change, so
      // these are the cases where a later row could still change them.
      "| Name | Value |\n|---|---:|\n| a | **1** |\n| b `c` | 2 |\n| *x* | [l](https://e.com/x) |\n| d | ~~e~~ |",
      "| *a | b |\n| c | d* |\n| e | f |",
      "| **a | b |\n| c | d** |\n| e | *f |\n| g* |",
      "| `a | b |\n| c` | d |\n| e | `` f |\n| g | h `` |",
      "| [a | b |\n| c](https://e.com/c) | d |\n| e | f |",
      "| user_id | a_b |\n| x_y | _z |\n| w_ | v |\n| _u_ | t |",
      "| 2*3 | x |\n| y | 4*5 |\n| z | w |",
      "| ~a | b~ |\n| c | d |",
      "| \\*a | b |\n| c\\\\*d | e* |\n| f | g |",
      "row one  \nrow two\\\nrow three\t\nrow four\r\nrow five",
      "a\n  b **c\n    d** e\n\tf\n g",
      "**\nx\n**\ny",
      "foo*\n*bar\nbaz*",
      "a &amp;\n&lt; b\n&#65;\nc",
      "[a\nb](https://e.com/ab) c\nd ![pic\nture](x.png) e",
      "*a\n\xc3\xa9*\nb \xc3\xa9_c_\nd",
      "- one **b**\n- two `c`\n- three *i\n  still* there\n- four\n  - five\n* six\n1. numbered\n2. list **x\n   y** z\n3. end",
      "1. a\n2. b\n3. c\n4. d\n5. e\n6. f\n7. g\n8. h\n9. i\n10. j\n11. k",
      "> quoted *a\n> b* c\n> d\n>\n> e",
      // Emoji, which the document holds as one object each: a piece may
      // end inside one, or after one that the next piece goes on (a skin
      // tone, a joined family, the second half of a flag).
      "Done \U0001F389 and \U0001F44D\U0001F3FD then \U0001F468\u200D\U0001F469\u200D\U0001F467 and "
      "\U0001F1F8\U0001F1EA\U0001F1EB\U0001F1EE **bold \U0001F525** [link \U0001F4A1](https://e.com) `code "
      "\U0001F916` end \u2728",
      "\U0001F389\U0001F389\U0001F389\n\U0001F44D\n- \U0001F680 item",
  };
  for (const std::string& text : answers) {
    MarkdownView whole;
    whole.setText(text);
    // One byte at a time, in pieces as a stream brings them, and one whole
    // character at a time (0), as a model's pieces never split one.
    for (const std::size_t piece : {0, 1, 3, 10}) {
      SCOPED_TRACE(text + " in pieces of " + std::to_string(piece));
      MarkdownView streamed;
      for (std::size_t end = 0; end < text.size();) {
        end += std::max<std::size_t>(piece, 1);
        if (piece == 0)
          while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
        const std::string shown = text.substr(0, std::min(end, text.size()));
        streamed.setText(shown);
        if (piece != 0) continue;
        // At every whole character, what a view of that text alone shows.
        MarkdownView fresh;
        fresh.setText(shown);
        const std::vector<MarkdownText*> now = texts(streamed), expected = texts(fresh);
        ASSERT_EQ(now.size(), expected.size()) << shown;
        for (std::size_t i = 0; i < now.size(); ++i) ASSERT_EQ(describe(*now[i]), describe(*expected[i])) << shown;
      }
      const std::vector<MarkdownText*> a = texts(streamed), b = texts(whole);
      ASSERT_EQ(a.size(), b.size());
      for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(describe(*a[i]), describe(*b[i]));
        EXPECT_EQ(a[i]->toPlainText(), b[i]->toPlainText());
        if (!a[i]->isVerbatim()) {
          EXPECT_EQ(describe(*a[i]), expectedDocument(a[i]->markdown()));
        }
      }
    }
  }
}

// Where a block stands in the view.
QRect placeIn(const MarkdownView& view, const QWidget* block) {
  return {block->mapTo(&view, QPoint(0, 0)), block->size()};
}

// The blocks stand one under the other, 8 points apart, each as tall as
// its text needs, and the view is as tall as they are.
void expectStacked(const MarkdownView& view) {
  int y = 0;
  for (std::size_t i = 0; i < view.blocks().size(); ++i) {
    const QRect place = placeIn(view, view.blockWidget(i));
    EXPECT_EQ(place.top(), y) << "block " << i;
    EXPECT_EQ(place.height(), view.blockWidget(i)->hasHeightForWidth()
                                  ? view.blockWidget(i)->heightForWidth(view.width())
                                  : place.height())
        << "block " << i;
    EXPECT_TRUE(view.blockWidget(i)->isVisible()) << "block " << i;
    y = place.bottom() + 1 + MarkdownView::kBlockSpacing;
  }
  EXPECT_EQ(view.heightForWidth(view.width()), view.blocks().empty() ? 0 : y - MarkdownView::kBlockSpacing);
}

// Appending to the last block leaves every block before it where it was:
// not measured, moved or painted again; a block that grows pushes only the
// blocks after it down.
TEST_F(MarkdownViewTest, OnlyTheChangedTailIsLaidOutAndPainted) {
  // In a window that keeps its size, as the answer in the orb's list.
  QWidget window;
  window.resize(320, 900);
  MarkdownView& view = *new MarkdownView(&window);
  view.setText("# Plan\n\nFirst a paragraph.\n\n- one\n- two\n\nThe last paragraph");
  view.resize(300, view.heightForWidth(300));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QCoreApplication::processEvents();
  ASSERT_EQ(view.blocks().size(), 4u);

  struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++paints;
      return false;
    }
  } counter;
  MarkdownText* firstText = texts(*view.blockWidget(1)).front();
  firstText->installEventFilter(&counter);
  const QRect firstPlace = placeIn(view, view.blockWidget(1));
  std::string text = view.text();
  for (int i = 0; i < 40; ++i) {
    text += " and more";
    view.setText(text);
    view.resize(300, view.heightForWidth(300));
  }
  QWidget* last = view.blockWidget(3);
  // It wrapped onto more lines; everything settles.
  ASSERT_TRUE(QTest::qWaitFor([&] { return placeIn(view, last).bottom() + 1 == view.heightForWidth(300); }, 10000));
  QCoreApplication::processEvents();
  EXPECT_EQ(counter.paints, 0);
  EXPECT_EQ(placeIn(view, view.blockWidget(1)), firstPlace);
  EXPECT_GT(last->height(), 3 * QFontMetrics(firstText->font()).height());

  // A change in the middle moves what follows, and only by what it grew.
  const int listTop = placeIn(view, view.blockWidget(2)).y();
  const int lastTop = placeIn(view, last).y();
  text.replace(text.find("First a paragraph."), 18, "First a paragraph that is now long enough to wrap onto more lines.");
  view.setText(text);
  view.resize(300, view.heightForWidth(300));
  ASSERT_TRUE(QTest::qWaitFor([&] { return placeIn(view, view.blockWidget(2)).y() > listTop; }, 10000));
  const int grown = placeIn(view, view.blockWidget(2)).y() - listTop;
  EXPECT_EQ(placeIn(view, last).y() - lastTop, grown);
  expectStacked(view);

  // A long answer, over many pages of blocks, changed at its start, in its
  // middle and at its end.
  std::string longText;
  for (int i = 0; i < 80; ++i) longText += "Paragraph " + std::to_string(i) + " of the answer.\n\n";
  for (const std::string& changed :
       {longText, "# Top\n\n" + longText, longText.substr(0, longText.size() / 2) + "- a list\n- in the middle\n\n" +
                                              longText.substr(longText.size() / 2),
        longText.substr(0, longText.size() / 3)}) {
    view.setText(changed);
    view.resize(300, view.heightForWidth(300));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.height() == view.heightForWidth(300); }, 10000));
    QCoreApplication::processEvents();
    expectStacked(view);
  }
}

TEST_F(MarkdownViewTest, AStreamingAnswerRefillsOnlyTheGrowingBlock) {
  MarkdownView view;
  const std::string answer =
      "# Plan\n\nFirst a paragraph.\n\n- one\n- two\n\n```sh\nls\n```\n\nThe last paragraph grows word by word.";
  // Piece by piece, as the model sends it.
  std::string shown;
  for (std::size_t i = 0; i < answer.size(); i += 3) {
    shown = answer.substr(0, i + 3);
    view.setText(shown);
  }
  ASSERT_EQ(view.blocks().size(), 5u);
  QWidget* first = view.blockWidget(0);
  QWidget* list = view.blockWidget(2);
  const int before = view.blockUpdates();
  view.setText(answer + " More");
  view.setText(answer + " More words");
  // Two changes of the last block: two refills, and the other blocks keep
  // their widgets.
  EXPECT_EQ(view.blockUpdates() - before, 2);
  EXPECT_EQ(view.blockWidget(0), first);
  EXPECT_EQ(view.blockWidget(2), list);
  // The same text again changes nothing.
  view.setText(answer + " More words");
  EXPECT_EQ(view.blockUpdates() - before, 2);
  // A shorter text drops the blocks past its end.
  view.setText("# Plan");
  EXPECT_EQ(view.blocks().size(), 1u);
  EXPECT_EQ(view.blockWidget(0), first);
  view.setText("");
  EXPECT_EQ(view.blocks().size(), 0u);
  EXPECT_EQ(view.heightForWidth(300), 0);
}

TEST_F(MarkdownViewTest, APieceWithinTheLastLineAsksForNoNewLayout) {
  // Most streamed pieces end on the line they started: the block keeps its
  // height, and no layout above it is asked to measure again.
  struct Case {
    const char* name;
    std::string text;
    std::string piece;
    std::string more = " more words";  // grows the block when repeated
  };
  const std::vector<Case> cases = {
      {"paragraph", "# Plan\n\nA short line", " and"},
      {"quote", "# Plan\n\n> A short line", " and"},
      {"list item", "# Plan\n\n- one\n- two", " and"},
      {"numbered item", "# Plan\n\n1. one\n2. two", " and"},
      // A code line grows sideways only.
      {"code line", "# Plan\n\n```sh\nls -la", " /tmp", "\nls"},
  };
  struct LayoutCounter : QObject {
    QWidget* within = nullptr;
    int requests = 0;
    bool eventFilter(QObject* target, QEvent* event) override {
      auto* widget = qobject_cast<QWidget*>(target);
      if (event->type() == QEvent::LayoutRequest && widget && (widget == within || within->isAncestorOf(widget)))
        ++requests;
      return false;
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget window;
    window.resize(420, 600);
    MarkdownView& view = *new MarkdownView(&window);
    view.setText(c.text);
    view.resize(400, view.heightForWidth(400));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    const int height = view.heightForWidth(400);

    LayoutCounter counter;
    counter.within = &window;
    qApp->installEventFilter(&counter);
    view.setText(c.text + c.piece);
    QCoreApplication::processEvents();
    qApp->removeEventFilter(&counter);
    EXPECT_EQ(counter.requests, 0);
    EXPECT_EQ(view.heightForWidth(400), height);
    EXPECT_EQ(view.text(), c.text + c.piece);

    // A piece that wraps is still measured, and the view grows by it.
    std::string longer = c.text + c.piece;
    for (int i = 0; i < 30; ++i) longer += c.more;
    view.setText(longer);
    EXPECT_GT(view.heightForWidth(400), height);
  }
}


// A code block's text is shown as written, its lines never wrap (the block
// is as tall as its lines at any width), and it is selected and copied as
// the answer's text is.
TEST_F(MarkdownViewTest, CodeKeepsItsLinesAndCopiesASelection) {
  const std::string longLine(300, 'x');
  MarkdownView view;
  view.setText("```\n**not bold** " + longLine + "\nsecond\n```");
  auto* code = view.blockWidget(0)->findChild<MarkdownText*>(QStringLiteral("code"));
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->toPlainText(), QString::fromStdString("**not bold** " + longLine + "\nsecond"));
  const int lines = 2 * int(std::ceil(QFontMetricsF(code->font()).lineSpacing()));
  EXPECT_LE(std::abs(code->height() - lines), 2) << code->height();
  EXPECT_GT(code->width(), QFontMetricsF(code->font()).horizontalAdvance(QString::fromStdString(longLine)));
  EXPECT_EQ(view.heightForWidth(200), view.heightForWidth(600));

  view.resize(300, view.heightForWidth(300));
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  code->selectAll();
  code->copy();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), code->toPlainText());
  EXPECT_EQ(code->selectedText(), code->toPlainText());
}

// Where a character of a text view's document stands, in the view.
QPoint pointOf(const MarkdownText& text, int position) {
  const QTextBlock block = text.document()->findBlock(position);
  const QTextLine line = block.layout()->lineForTextPosition(position - block.position());
  const QPointF origin = text.document()->documentLayout()->blockBoundingRect(block).topLeft();
  return QPointF(origin.x() + line.cursorToX(position - block.position()) + 0.5,
                 origin.y() + line.y() + line.height() / 2)
      .toPoint();
}

void sendMouse(QWidget* to, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
  QMouseEvent event(type, at, to->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(to, &event);
}

void drag(QWidget* on, QPoint from, QPoint to) {
  sendMouse(on, QEvent::MouseButtonPress, from, Qt::LeftButton);
  sendMouse(on, QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
  sendMouse(on, QEvent::MouseMove, to, Qt::LeftButton);
  sendMouse(on, QEvent::MouseButtonRelease, to, Qt::NoButton);
}

// The text blocks draw their document themselves: a drag selects by
// character, a double click by word, a copy gives the selected text, and
// only a click (not a drag) on a link opens it, through SafeLinks.
TEST_F(MarkdownViewTest, SelectionCopyAndLinksWorkOnTheTextItself) {
  QWidget window;
  window.resize(420, 300);
  MarkdownView& view = *new MarkdownView(&window);
  view.setText("# A [titled](https://example.com/t) heading\n\nSome **bold** words and [a link](https://example.com/a) "
               "here.\n\n- an item to select");
  view.resize(400, view.heightForWidth(400));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QCoreApplication::processEvents();
  const std::vector<MarkdownText*> shown = texts(view);
  ASSERT_EQ(shown.size(), 3u);
  MarkdownText* heading = shown[0];
  MarkdownText* paragraph = shown[1];
  MarkdownText* item = shown[2];
  const QString words = QStringLiteral("Some bold words and a link here.");
  ASSERT_EQ(paragraph->toPlainText(), words);

  struct Case {
    const char* name;
    int from, to;  // character positions dragged between
    const char* selected;
  };
  const Case cases[] = {
      {"forwards over a style", 5, 15, "bold words"},
      {"backwards", 15, 5, "bold words"},
      {"into the link", 16, 22, "and a "},
      {"the whole text", 0, int(words.size()), "Some bold words and a link here."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    opened_.clear();
    drag(paragraph, pointOf(*paragraph, c.from), pointOf(*paragraph, c.to));
    EXPECT_EQ(paragraph->selectedText().toStdString(), c.selected);
    QGuiApplication::clipboard()->clear();
    paragraph->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), c.selected);
    EXPECT_TRUE(opened_.empty());
  }

  // A double click selects the word under it.
  const QPoint onWords = pointOf(*paragraph, 12);
  sendMouse(paragraph, QEvent::MouseButtonPress, onWords, Qt::LeftButton);
  sendMouse(paragraph, QEvent::MouseButtonRelease, onWords, Qt::NoButton);
  sendMouse(paragraph, QEvent::MouseButtonDblClick, onWords, Qt::LeftButton);
  sendMouse(paragraph, QEvent::MouseButtonRelease, onWords, Qt::NoButton);
  EXPECT_EQ(paragraph->selectedText(), QStringLiteral("words"));

  // A drag that starts on the link selects and opens nothing; a click on it
  // opens it, the heading's too, whose text is not selectable.
  opened_.clear();
  const int link = int(words.indexOf(QStringLiteral("a link")));
  drag(paragraph, pointOf(*paragraph, link + 1), pointOf(*paragraph, link + 5));
  EXPECT_TRUE(opened_.empty());
  EXPECT_EQ(paragraph->anchorAt(pointOf(*paragraph, link + 1)), QStringLiteral("https://example.com/a"));
  QTest::mouseClick(paragraph, Qt::LeftButton, {}, pointOf(*paragraph, link + 2));
  QTest::mouseClick(heading, Qt::LeftButton, {}, pointOf(*heading, 4));
  EXPECT_EQ(opened_, (std::vector<std::string>{"https://example.com/a", "https://example.com/t"}));
  drag(heading, pointOf(*heading, 0), pointOf(*heading, 10));
  EXPECT_TRUE(heading->selectedText().isEmpty());
  EXPECT_EQ(heading->contextMenuPolicy(), Qt::NoContextMenu);
  EXPECT_EQ(paragraph->contextMenuPolicy(), Qt::DefaultContextMenu);

  // Select all, and a text that changes keeps its selection within it.
  item->selectAll();
  EXPECT_EQ(item->selectedText(), QStringLiteral("an item to select"));
  view.setText("# A [titled](https://example.com/t) heading\n\nSome **bold** words and [a link](https://example.com/a) "
               "here.\n\n- an item");
  ASSERT_EQ(texts(view).back(), item);
  EXPECT_EQ(item->toPlainText(), QStringLiteral("an item"));
  EXPECT_EQ(item->selectedText(), QStringLiteral("an item"));
}

// Told which of its lines show, a long answer makes the blocks there (and
// a batch ahead of them) and stands the others as guesses of their heights; blocks far from the shown
// lines let go of their widgets, unless text in them is selected.
TEST_F(MarkdownViewTest, ToldWhichLinesShowItMakesOnlyTheBlocksThere) {
  std::string answer;
  for (int i = 0; i < 200; ++i)
    answer += "Paragraph " + std::to_string(i) + " has **some** words that wrap over a line or two in the view.\n\n";
  const auto made = [](const MarkdownView& view) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < view.blocks().size(); ++i)
      if (view.blockWidget(i)) out.push_back(i);
    return out;
  };
  MarkdownView whole;
  whole.setText(answer);
  EXPECT_EQ(made(whole).size(), 200u) << "without shown lines every block is made";

  MarkdownView view;
  view.setShownLines(0, 100);
  view.setText(answer);
  view.resize(400, view.heightForWidth(400));
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  std::vector<std::size_t> shown = made(view);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front(), 0u);
  // Those meeting the shown lines, and a batch ahead of them; not the
  // whole answer.
  EXPECT_LT(shown.size(), 50u);
  for (const std::size_t i : shown)
    EXPECT_LE(view.blockWidget(i)->mapTo(&view, QPoint()).y(), 100 + MarkdownView::kMadeAhead) << "block " << i;
  // The guesses make a height of the same order as the whole answer's.
  const int guessed = view.heightForWidth(400), measured = whole.heightForWidth(400);
  EXPECT_GT(guessed, measured / 2);
  EXPECT_LT(guessed, measured * 2);

  auto* first = view.blockWidget(0)->findChild<MarkdownText*>();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->toPlainText().startsWith(QStringLiteral("Paragraph 0 has some words")));
  QPointer<MarkdownText> selected = view.blockWidget(1)->findChild<MarkdownText*>();
  selected->selectAll();

  // Lines further down: their blocks are made, at their places; the first
  // ones are far from them now, and only the one with a selection stays.
  const int middle = view.height() / 2;
  view.setShownLines(middle, middle + 100);
  shown = made(view);
  const std::size_t there = std::size_t(std::count_if(shown.begin(), shown.end(), [&](std::size_t i) {
    const QRect place = view.blockWidget(i)->geometry().translated(view.blockWidget(i)->parentWidget()->pos());
    return place.bottom() >= middle && place.top() <= middle + 100;
  }));
  EXPECT_GE(there, 1u);
  EXPECT_EQ(view.blockWidget(0), nullptr) << "let go, far from the shown lines";
  ASSERT_TRUE(selected);
  EXPECT_EQ(view.blockWidget(1), selected->parentWidget()) << "kept for its selection";
  EXPECT_TRUE(selected->hasSelection());

  // The end.
  const int end = view.heightForWidth(400);
  view.setShownLines(end - 100, end);
  EXPECT_NE(view.blockWidget(199), nullptr);
}

TEST_F(MarkdownViewTest, AssistiveTechnologyReadsTheText) {
  MarkdownView view;
  view.setText("Some **bold** words.");
  view.resize(300, view.heightForWidth(300));
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  MarkdownText* text = texts(view).front();
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(text);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->role(), QAccessible::EditableText);
  EXPECT_TRUE(accessible->state().readOnly);
  EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("Some bold words."));
  QAccessibleTextInterface* textInterface = accessible->textInterface();
  ASSERT_NE(textInterface, nullptr);
  EXPECT_EQ(textInterface->characterCount(), 16);
  EXPECT_EQ(textInterface->text(5, 9), QStringLiteral("bold"));
  textInterface->setSelection(0, 5, 9);
  EXPECT_EQ(text->selectedText(), QStringLiteral("bold"));
  int start = 0, end = 0;
  textInterface->selection(0, &start, &end);
  EXPECT_EQ(std::pair(start, end), std::pair(5, 9));
  const QRect first = textInterface->characterRect(0);
  EXPECT_FALSE(first.isEmpty());
  EXPECT_EQ(textInterface->offsetAtPoint(first.center()), 0);
}

// Per streamed piece only the block that changed paints again, whatever
// kind it is; the blocks above it are left as they are on screen.
TEST_F(MarkdownViewTest, OnlyTheChangedBlockRepaintsPerPiece) {
  struct Case {
    const char* name;
    std::string tail;
  };
  const std::vector<Case> cases = {
      {"paragraph", "The last paragraph"},
      {"list item", "- one\n- the last item"},
      {"quote", "> The last quote"},
  };
  struct PaintCounter : QObject {
    std::map<QObject*, int> paints;
    bool eventFilter(QObject* target, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++paints[target];
      return false;
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget window;
    window.resize(420, 700);
    MarkdownView& view = *new MarkdownView(&window);
    std::string text = "# Plan\n\nFirst a paragraph with **bold**.\n\n- one\n- two\n\n> quoted\n\n" + c.tail;
    view.setText(text);
    view.resize(400, view.heightForWidth(400));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    const std::vector<MarkdownText*> all = texts(view);
    MarkdownText* last = all.back();
    PaintCounter counter;
    for (MarkdownText* t : all) t->installEventFilter(&counter);
    for (int i = 0; i < 30; ++i) {
      text += " more";
      view.setText(text);
      view.resize(400, view.heightForWidth(400));
      QCoreApplication::processEvents();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return counter.paints[last] > 0; }, 10000));
    for (MarkdownText* t : all)
      if (t != last) {
        EXPECT_EQ(counter.paints[t], 0) << t->toPlainText().toStdString();
      }
    EXPECT_TRUE(last->toPlainText().endsWith(QStringLiteral(" more")));
  }
}

// Streamed piece by piece, each piece painted through the window's backing
// store as it comes, an answer leaves on screen exactly what drawing its
// whole text at once gives: the parts that repaint only what is new as they
// grow (the growing text, the last block, the page, the column) leave
// nothing stale behind, whatever kind of block grows last.
TEST_F(MarkdownViewTest, WhatAStreamedAnswerLeavesOnScreenIsWhatItsWholeTextDraws) {
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"paragraph", "# Plan\n\nA paragraph with **bold** and `code` that runs on long enough to wrap over several "
                    "lines of the narrow window, and then some more words at the end."},
      {"table", "Intro\n\n| Name | Value | Notes |\n|---|---:|---|\n| item 1 | **7** | a note with `code` |\n"
                "| item 2 | **14** | a longer note with `code` and words that wrap at the end of the row |\n"
                "| item 3 | *21* | end |"},
      {"tight list", "- one **b**\n- two `c` and a long item that wraps over the end of the line in the window\n"
                     "  continued\n- three\n1. a\n2. b"},
      {"quote", "> A quote that runs on long enough to wrap over more than one line of the window\n> and a second"},
      {"code", "Some code:\n\n```python\nfor i in range(3):\n    print(i)\n    print(i * i)\n"},
  };
  for (const Case& c : cases) {
    for (const auto appearance : {Appearance::light, Appearance::dark}) {
      SCOPED_TRACE(std::string(c.name) + (appearance == Appearance::dark ? " dark" : " light"));
      // A column laid out from the top, as the orb's conversation holds
      // an answer.
      QWidget window;
      window.setAttribute(Qt::WA_StaticContents);
      auto* column = new QVBoxLayout(&window);
      column->setContentsMargins(0, 0, 0, 0);
      auto* view = new MarkdownView;
      column->addWidget(view);
      column->addStretch(1);
      window.resize(300, 700);
      Theme::setAppearance(&window, appearance);
      window.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
      for (std::size_t end = 7; end < c.text.size() + 7; end += 7) {
        view->setText(c.text.substr(0, std::min(end, c.text.size())));
        QCoreApplication::processEvents();
      }
      const int wholeHeight = view->heightForWidth(300);
      ASSERT_TRUE(QTest::qWaitFor([&] { return view->height() == wholeHeight; }, 10000));
      QCoreApplication::processEvents();
      const QImage screen =
          window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_ARGB32);
      const QImage drawn = window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
      ASSERT_EQ(screen.size(), drawn.size());
      int differing = 0;
      for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
          if (screen.pixel(x, y) != drawn.pixel(x, y)) ++differing;
      EXPECT_EQ(differing, 0);
      // And something was drawn: the answer is not blank.
      EXPECT_GT(wholeHeight, 40);
    }
  }
}

// Emoji (one cluster the colour font shows: with a skin tone, joined into a
// family, a flag, one asked to be a picture) stand in the document as one object each whose
// size and picture are made once, however often their paragraph is laid out
// and painted again; the text, a selection and a copy still hold the emoji,
// and the paragraph draws what the font draws for the same text.
TEST_F(MarkdownViewTest, EmojiAreMadeOnceAndDrawnAsTheFontDrawsThem) {
  const QString cases[] = {
      QStringLiteral("Done 🎉 and 👍🏽, a flag 🇸🇪, a family 👨\u200D👩\u200D👧, a keycap 1\uFE0F\u20E3 (text), a dove \U0001F54A\uFE0F and a line "
                     "that wraps 🚀 over the narrow width 🌍 twice."),
      QStringLiteral("🎉"),
      QStringLiteral("words, then a sparkle ✨ and a text heart ❤ that stays text"),
  };
  const QFont font = Fonts::system(MarkdownView::kBodySize);
  for (const QString& text : cases) {
    SCOPED_TRACE(text.toStdString());
    MarkdownText view(font, Theme::ink, 1, true);
    Theme::setAppearance(&view, Appearance::light);
    view.setMarkdown(text.toStdString());
    EXPECT_EQ(view.toPlainText(), text);

    // Drawn on white: the view, and the same text as plain characters in a
    // document of the same font, colour and width.
    const int width = 220;
    view.resize(width, view.heightForWidth(width));
    QImage drawn(view.size(), QImage::Format_ARGB32);
    drawn.fill(Qt::white);
    view.QWidget::render(&drawn, {}, {}, QWidget::DrawChildren);
    QTextDocument plain;
    plain.setDocumentMargin(0);
    plain.setDefaultFont(font);
    QTextCharFormat format;
    format.setFont(font);
    format.setForeground(Theme::ink.resolved(Appearance::light));
    QTextCursor(&plain).insertText(text, format);
    plain.setTextWidth(width);
    ASSERT_EQ(int(std::ceil(plain.size().height())), view.height());
    QImage expected(view.size(), QImage::Format_ARGB32);
    expected.fill(Qt::white);
    {
      QPainter painter(&expected);
      QAbstractTextDocumentLayout::PaintContext context;
      context.palette.setColor(QPalette::Text, Theme::ink.resolved(Appearance::light));
      plain.documentLayout()->draw(&painter, context);
    }
    int differing = 0;
    for (int y = 0; y < drawn.height(); ++y)
      for (int x = 0; x < drawn.width(); ++x)
        if (drawn.pixel(x, y) != expected.pixel(x, y)) ++differing;
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/look");
    QDir().mkpath(dir);
    const QString name = QString::number(qHash(text), 16);
    drawn.save(dir + QStringLiteral("/emoji-%1-objects.png").arg(name));
    expected.save(dir + QStringLiteral("/emoji-%1-font.png").arg(name));
    EXPECT_EQ(differing, 0);

    // Laid out and painted again and again: nothing more is made.
    const int made = EmojiObjects::madeCount();
    for (int i = 0; i < 5; ++i) {
      view.setMarkdown(text.toStdString() + std::string(std::size_t(i) + 1, ' ') + "x");
      view.resize(width, view.heightForWidth(width));
      QImage again(view.size(), QImage::Format_ARGB32);
      again.fill(Qt::white);
      view.QWidget::render(&again, {}, {}, QWidget::DrawChildren);
    }
    EXPECT_EQ(EmojiObjects::madeCount(), made);

    view.setMarkdown(text.toStdString());
    view.selectAll();
    EXPECT_EQ(view.selectedText(), text);
    view.copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
    EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->html().contains(text.left(4)));
  }
}

}  // namespace
}  // namespace velmo
