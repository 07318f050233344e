// The Privacy & Legal window's content drawn offscreen, light and dark: the
// sidebar on the well with the selected key as an ink cap, the 2-point rule,
// the document on paper no wider than 640 points; and the missing-document
// message in place of a document.
#include "app/guides/legal/legal_view.h"

#include <gtest/gtest.h>

#include <QEvent>
#include <QFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include "app/guides/legal/legal_model.h"
#include "app/look/motion.h"
#include "app/look/form_controls.h"
#include "app/orb/views/markdown_view.h"
#include "app/orb/views/safe_links.h"
#include "qt/settings_kit.h"
#include "qt/wait_until.h"

namespace velmo {
namespace VELMO_UNITY_ID {

class LegalViewTest : public ::testing::Test {
 protected:
  void SetUp() override { Motion::setReduced(true); }
  void TearDown() override {
    Motion::setReduced(false);
    legal::setRoot(QStringLiteral(":/Legal"));
  }
};

// Each document at the smallest and the default width, light and dark: the
// sidebar on the well, the 2-point rule, the selected key as an ink cap, the
// text column on paper 36 points from the rule and at most 640 wide, and
// the document itself under its title: for the open-source notice, the
// libraries' licence texts, not where they are kept.
TEST_F(LegalViewTest, RendersEachDocumentLightAndDark) {
  for (const bool dark : {false, true}) {
    const Appearance appearance = dark ? Appearance::dark : Appearance::light;
    for (const int width : {640, 820}) {
      for (LegalDocument document : legal_document::allCases) {
        SCOPED_TRACE(legal_document::rawValue(document) + " at " + std::to_string(width) + (dark ? " dark" : ""));
        LegalModel model;
        model.setSelected(document);
        LegalView view(model);
        const QString name = QStringLiteral("legal-%1-%2-%3.png")
                                 .arg(QString::fromStdString(legal_document::rawValue(document)))
                                 .arg(width)
                                 .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"));
        const QImage image = testing::shoot(view, QSize(width, 640), appearance, name);
        EXPECT_EQ(image.pixel(5, 600), Theme::well.resolved(appearance).rgb());
        EXPECT_EQ(image.pixel(240, 600), Theme::edge.resolved(appearance).rgb());
        EXPECT_EQ(image.pixel(241, 600), Theme::edge.resolved(appearance).rgb());
        EXPECT_EQ(image.pixel(243, 600), Theme::paper.resolved(appearance).rgb());
        // The selected key is an ink cap; the others lie on the well.
        for (LegalKey* key : view.keys()) {
          const QPoint inside = key->mapTo(&view, QPoint(4, key->height() / 2 - 1));
          EXPECT_EQ(image.pixel(inside),
                    (key->document() == document ? Theme::ink : Theme::well).resolved(appearance).rgb())
              << legal_document::title(key->document());
        }
        // The text column: 36 points in from the rule, at most 640 wide, and
        // within the window.
        const QRect column(view.document()->mapTo(&view, QPoint(0, 0)), view.document()->size());
        EXPECT_EQ(column.left(), 242 + 36);
        EXPECT_LE(column.width(), 640);
        EXPECT_LE(column.right(), width - 36);
        EXPECT_EQ(column.top(), 44);
        // What it shows: the document under its title.
        const std::vector<MarkdownBlock>& blocks = view.document()->blocks();
        ASSERT_FALSE(blocks.empty());
        EXPECT_EQ(blocks.front(), MarkdownBlock::heading(1, legal_document::title(document)));
        if (document == LegalDocument::openSource) {
          // The notice is long: the view adds it a piece at a time.
          ASSERT_TRUE(testing::waitUntil([&] { return view.isComplete(); }));
          int licences = 0;
          for (const MarkdownBlock& block : view.document()->blocks()) {
            const auto* code = std::get_if<MarkdownBlock::Code>(&block.value);
            if (code == nullptr) continue;
            ++licences;
            EXPECT_FALSE(code->code.starts_with("/usr/share/doc/")) << code->code;
          }
          EXPECT_GT(licences, 30);
          EXPECT_NE(view.document()->text().find("Permission is hereby granted"), std::string::npos);
        }
        // The title's ink on paper at the top of the column.
        int ink = 0;
        for (int y = column.top(); y < column.top() + 40; ++y) {
          for (int x = column.left(); x < column.left() + 200; ++x)
            ink += image.pixel(x, y) == Theme::ink.resolved(appearance).rgb() ? 1 : 0;
        }
        EXPECT_GT(ink, 20) << "the title is drawn";
      }
    }
  }
}

TEST_F(LegalViewTest, AMissingDocumentShowsTheMessage) {
  QTemporaryDir empty;
  legal::setRoot(empty.path());
  LegalModel model;
  model.setSelected(LegalDocument::security);
  LegalView view(model);
  for (const bool dark : {false, true}) {
    testing::shoot(view, QSize(820, 640), dark ? Appearance::dark : Appearance::light,
                   dark ? QStringLiteral("legal-missing-dark.png") : QStringLiteral("legal-missing-light.png"));
  }
  EXPECT_EQ(view.document()->text(),
            "Security couldn't be found in this copy of Velmo. It's also at https://velmo.org/security.");
  ASSERT_EQ(view.document()->blocks().size(), 1u) << "one paragraph";
}

TEST_F(LegalViewTest, WideWindowKeepsTheTextAt640Points) {
  LegalModel model;
  LegalView view(model);
  testing::shoot(view, QSize(1400, 700), Appearance::light, QStringLiteral("legal-wide.png"));
  const QRect column(view.document()->mapTo(&view, QPoint(0, 0)), view.document()->size());
  EXPECT_EQ(column.width(), 640);
  EXPECT_EQ(column.left(), 242 + 36) << "leading-aligned";
}

TEST_F(LegalViewTest, QuestionsOpensANewMessageToThePrivacyAddress) {
  std::vector<std::string> opened;
  const SafeLinks::Opener previous = SafeLinks::useOpener([&](const std::string& url) { opened.push_back(url); });
  LegalModel model;
  LegalView view(model);
  ASSERT_NE(view.questions(), nullptr);
  EXPECT_EQ(view.questions()->text(), QStringLiteral("privacy@velmo.org"));
  view.questions()->click();
  SafeLinks::useOpener(previous);
  EXPECT_EQ(opened, std::vector<std::string>{"mailto:privacy@velmo.org"});
}

TEST(LegalViewPieces, APieceEndsAfterABlankLineOutsideCode) {
  const std::string text =
      "# Title\n\nOne paragraph.\n\n```\ncode\n\nstill code\n```\n\nAfter the code.\n  \nLast";
  const std::size_t afterTitle = text.find("One");
  const std::size_t afterParagraph = text.find("```");
  const std::size_t afterFence = text.find("After");
  const std::size_t afterAfter = text.find("Last");
  struct Case {
    const char* what;
    std::size_t from, size, end;
  } cases[] = {
      {"the first blank line at or past the size", 0, 3, afterTitle},
      {"a blank line before the size is passed over", 0, afterTitle + 1, afterParagraph},
      {"a blank line inside a fence is no place to cut", afterParagraph, 8, afterFence},
      {"a line of spaces is blank", afterFence, 1, afterAfter},
      {"no blank line after: the whole text", afterAfter, 1, text.size()},
      {"a size past the end", 0, 10'000, text.size()},
  };
  for (const Case& c : cases) EXPECT_EQ(LegalView::pieceEnd(text, c.from, c.size), c.end) << c.what;
}

TEST_F(LegalViewTest, ALongDocumentShowsAFullScreenFirstThenAllOfIt) {
  QTemporaryDir folder;
  std::string policy = "# Privacy Policy\n\n";
  for (int i = 0; i < 80; ++i) {
    policy += "## Section " + std::to_string(i) + "\n\nA paragraph about how Velmo keeps what you give it, number " +
              std::to_string(i) + ", long enough to wrap over a second line in the window.\n\n";
    if (i % 10 == 5) policy += "```\na code block\n\nwith a blank line in it\n```\n\n";
  }
  {
    QFile file(folder.filePath(QStringLiteral("privacy-policy.md")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(policy));
  }
  legal::setRoot(folder.path());
  const std::string whole = legal_document::text(LegalDocument::privacy);

  LegalModel model;
  LegalView view(model);
  // The height of the text and of the visible page at the first paint.
  struct FirstPaint : QObject {
    QWidget* text = nullptr;
    QWidget* page = nullptr;
    int textHeight = -1, pageHeight = -1;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint && textHeight < 0) {
        textHeight = text->height();
        pageHeight = page->height();
      }
      return false;
    }
  } first;
  first.text = view.document();
  first.page = view.scroller()->viewport();
  view.document()->installEventFilter(&first);
  ASSERT_FALSE(view.isComplete());
  EXPECT_TRUE(whole.starts_with(view.document()->text()));
  EXPECT_TRUE(view.document()->text().ends_with("\n\n"));

  view.resize(820, 640);
  view.show();
  ASSERT_TRUE(testing::waitUntil([&] { return view.isComplete(); }));
  // What the first paint showed reached below the window's bottom edge.
  EXPECT_GE(first.textHeight, first.pageHeight - LegalView::kPagePadding.top());
  EXPECT_LT(first.textHeight, 3 * first.pageHeight) << "a screenful, not the whole document";
  // The pieces add up to what the whole text gives at once.
  EXPECT_EQ(view.document()->text(), whole);
  MarkdownView atOnce;
  atOnce.setText(whole);
  EXPECT_EQ(view.document()->blocks(), atOnce.blocks());
  QScrollBar* bar = view.scroller()->verticalScrollBar();
  ASSERT_TRUE(testing::waitUntil([&] { return bar->maximum() > 2 * 640; })) << "the page grew with the text";

  // Another selection starts over at its own first piece.
  model.setSelected(LegalDocument::security);
  ASSERT_TRUE(testing::waitUntil([&] { return view.isComplete(); }));
  EXPECT_EQ(view.document()->text(), legal_document::text(LegalDocument::security));
}

}  // namespace
}  // namespace velmo
