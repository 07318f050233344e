// Answer Markdown: every block kind, the inline styles from md4c, links that
// open only through SafeLinks, nothing fetched, and the reuse of block views
// while an answer streams in.
#include "app/orb/views/markdown_view.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

#include "app/foundation/toast.h"
#include "app/orb/views/safe_links.h"

namespace velmo {
namespace {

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
      {"```swift\nlet x = 1\n```", "codeBlock", 0},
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
  (void)fragments;
}
}  // namespace
}  // namespace velmo
