// The conversation's views over a real orb session: the turn view's parts,
// the context chips with their cut rules and the add menu, the actions row
// and the approval card reaching the session.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QDir>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <QMenu>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>

#include "app/foundation/app_settings.h"
#include "app/foundation/toast.h"
#include "app/look/key_button.h"
#include "app/look/motion.h"
#include "app/look/theme.h"
#include "app/orb/views/actions_row.h"
#include "app/orb/views/approval_card.h"
#include "app/orb/views/conversation_list.h"
#include "app/orb/views/context_row.h"
#include "app/orb/views/markdown_view.h"
#include "app/orb/views/orb_view.h"
#include "app/orb/views/safe_links.h"
#include "app/orb/views/shared_views.h"
#include "app/orb/views/turn_view.h"
#include "orb_kit.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using test::OrbKit;
using test::savedChat;
using test::ScriptedBackend;
using test::waitUntil;

std::string uniqueRoot() {
  static int counter = 0;
  return testing::testHome() + "/conversation-views-" + std::to_string(++counter);
}

OrbSession::Turn turnWith(std::string response) {
  OrbSession::Turn turn;
  turn.id = "turn-1";
  turn.prompt = "What is new?";
  turn.response = std::move(response);
  return turn;
}

std::vector<std::string> chipTitles(const ContextRow& row) {
  std::vector<std::string> out;
  for (ContextChip* chip : row.chips()) out.push_back(chip->title().toStdString());
  return out;
}

class ConversationViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Motion::setReduced(true);
    kit_ = std::make_unique<OrbKit>(uniqueRoot());
    previousOpener_ = SafeLinks::useOpener([this](const std::string& url) { opened_.push_back(url); });
  }
  void TearDown() override {
    SafeLinks::useOpener(std::move(previousOpener_));
    Motion::setReduced(false);
  }
  OrbSession& session(CapturedContext context = {}) {
    session_ = std::make_unique<OrbSession>(std::move(context), kit_->services());
    return *session_;
  }

  std::unique_ptr<OrbKit> kit_;
  std::unique_ptr<OrbSession> session_;
  SafeLinks::Opener previousOpener_;
  std::vector<std::string> opened_;
};

// --- Turn view --------------------------------------------------------------------

TEST_F(ConversationViewsTest, TheTurnShowsWhatItHasProducedSoFar) {
  struct Case {
    const char* name;
    std::string response;
    bool running;
    std::vector<OrbSession::ToolLog> tools;
    std::optional<std::string> error;
    bool working;
    const char* label;
    bool usageLink;
  };
  const std::vector<Case> cases = {
      {"nothing yet, not running", "", false, {}, std::nullopt, false, "Thinking…", false},
      {"thinking", "", true, {}, std::nullopt, true, "Thinking…", false},
      {"searching", "", true, {{"web-1", "Searching the web", OrbSession::ToolLog::Status::running}}, std::nullopt,
       true, "Searching the web…", false},
      {"search done", "", true, {{"web-1", "Searching the web", OrbSession::ToolLog::Status::done}}, std::nullopt,
       true, "Thinking…", false},
      {"another tool", "", true, {{"c1", "Reading a file", OrbSession::ToolLog::Status::running}}, std::nullopt, true,
       "Thinking…", false},
      {"text arrived while a tool runs", "Hi", true,
       {{"web-1", "Searching the web", OrbSession::ToolLog::Status::running}}, std::nullopt, false, "", false},
      {"usage limit", "", false, {}, "Usage limit reached. Try again at 5 pm.", false, "", true},
      {"words later in the text", "", false, {}, "Oops: Usage limit reached", false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OrbSession::Turn turn = turnWith(c.response);
    turn.tools = c.tools;
    turn.error = c.error;
    TurnView view(turn, c.running);
    EXPECT_EQ(view.showsWorking(), c.working);
    if (c.working) {
      EXPECT_EQ(view.workingLabel(turn).toStdString(), c.label);
    }
    EXPECT_EQ(view.responseText().toStdString(), c.response);
    EXPECT_EQ(view.errorText().toStdString(), c.error.value_or(""));
    EXPECT_EQ(view.showsManageUsage(), c.usageLink);
  }
}

// A failed turn says which tools ran before it failed, in their order:
// what was declined or unknown did not run, and a turn that did not fail
// says nothing of it.
TEST_F(ConversationViewsTest, AFailedTurnSaysWhatRanBeforeIt) {
  using Status = OrbSession::ToolLog::Status;
  const OrbSession::ToolLog wrote{"c1", "Write plan.txt (3 lines)", Status::done, true};
  const OrbSession::ToolLog failed{"c2", "Run: make", Status::failed, true};
  const OrbSession::ToolLog declined{"c3", "Run: rm -r build", Status::failed, false};
  struct Case {
    const char* name;
    std::vector<OrbSession::ToolLog> tools;
    std::optional<std::string> error;
    const char* ran;
  };
  const Case cases[] = {
      {"two ran, one declined", {wrote, declined, failed}, "Couldn't reach the server.",
       "Ran: Write plan.txt (3 lines); Run: make"},
      {"only declined", {declined}, "Couldn't reach the server.", ""},
      {"no failure", {wrote}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OrbSession::Turn turn = turnWith("");
    turn.tools = c.tools;
    turn.error = c.error;
    TurnView view(turn, false);
    EXPECT_EQ(view.ranText().toStdString(), c.ran);
  }

  // As it looks, light and dark: under the error, in the ink, within the turn.
  for (const bool dark : {false, true}) {
    const Appearance a = dark ? Appearance::dark : Appearance::light;
    QWidget frame;
    frame.setAutoFillBackground(true);
    QPalette palette = frame.palette();
    palette.setColor(QPalette::Window, Theme::paper.resolved(a));
    frame.setPalette(palette);
    Theme::setAppearance(&frame, a);
    OrbSession::Turn turn = turnWith("");
    turn.tools = cases[0].tools;
    turn.error = cases[0].error;
    auto* view = new TurnView(turn, false, &frame);
    view->move(12, 12);
    view->resize(484, view->heightForWidth(484));
    frame.resize(508, view->height() + 24);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    const QImage image = frame.grab().toImage();
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/look");
    QDir().mkpath(dir);
    ASSERT_TRUE(image.save(dir + QStringLiteral("/turn-failed-after-tools-%1.png").arg(dark ? "dark" : "light")));
    QLabel* ran = nullptr;
    QLabel* error = nullptr;
    for (QLabel* label : view->findChildren<QLabel*>()) {
      if (label->text() == QString::fromUtf8(cases[0].ran)) ran = label;
      if (label->text() == QString::fromStdString(*cases[0].error)) error = label;
    }
    ASSERT_NE(ran, nullptr);
    ASSERT_NE(error, nullptr);
    const QRect ranArea(ran->mapTo(&frame, QPoint(0, 0)), ran->size());
    const QRect errorArea(error->mapTo(&frame, QPoint(0, 0)), error->size());
    EXPECT_GE(ranArea.top(), errorArea.bottom());
    EXPECT_TRUE(QRect(QPoint(0, 0), frame.size()).contains(ranArea));
    // Its words are drawn: pixels of the ink's tone, not the paper's.
    const QColor paper = Theme::paper.resolved(a);
    int inked = 0;
    for (int y = ranArea.top(); y <= ranArea.bottom(); ++y)
      for (int x = ranArea.left(); x <= ranArea.right(); ++x)
        if (std::abs(image.pixelColor(x, y).lightness() - paper.lightness()) > 60) ++inked;
    EXPECT_GT(inked, 50);
  }
}

TEST_F(ConversationViewsTest, SourcesAreTheFirstEightLinksOfTheAnswer) {
  OrbSession::Turn turn = turnWith("An answer.");
  for (int i = 0; i < 10; ++i)
    turn.citations.push_back({"Source " + std::to_string(i), i == 2 ? "" : "https://example.com/" + std::to_string(i)});
  TurnView view(turn, false);
  ASSERT_TRUE(view.showsSources());
  std::vector<std::string> titles;
  for (CitationChip* chip : view.sourceChips()) titles.push_back(chip->citation().title);
  // The third has no address: no chip, and the others keep their order.
  EXPECT_EQ(titles, (std::vector<std::string>{"Source 0", "Source 1", "Source 3", "Source 4", "Source 5", "Source 6",
                                              "Source 7"}));
  EXPECT_EQ(view.sourceChips().front()->toolTip(), QStringLiteral("https://example.com/0"));
  for (CitationChip* chip : view.sourceChips()) EXPECT_LE(chip->sizeHint().width(), CitationChip::kMaximumWidth);
  view.sourceChips().front()->click();
  EXPECT_EQ(opened_, (std::vector<std::string>{"https://example.com/0"}));

  // A source of another scheme is drawn but opens nothing.
  turn.citations = {{"Local file", "file:///etc/hosts"}};
  view.setTurn(turn, false);
  ASSERT_EQ(view.sourceChips().size(), 1u);
  view.sourceChips().front()->click();
  EXPECT_EQ(opened_.size(), 1u);

  // Sources belong to the answer: none without one.
  turn.response.clear();
  view.setTurn(turn, false);
  EXPECT_FALSE(view.showsSources());
}

TEST_F(ConversationViewsTest, TheAssistantHeaderNeedsTheExactName) {
  Assistant writer;
  writer.id = "A0000000-0000-4000-8000-000000000001";
  writer.name = "Writer";
  writer.character = "cat";
  kit_->settings.setAssistants({writer});
  OrbSession& s = session();
  struct Case {
    std::optional<std::string> assistant;
    std::string response;
    bool running;
    const char* shown;
  };
  const Case cases[] = {
      {"Writer", "Hello", false, "Writer"},
      {"Writer", "", true, "Writer"},
      {"Writer", "", false, ""},
      {"writer", "Hello", false, ""},
      {"Gone", "Hello", false, ""},
      {std::nullopt, "Hello", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.assistant.value_or("none") + " " + c.response);
    OrbSession::Turn turn = turnWith(c.response);
    turn.assistant = c.assistant;
    TurnView view(turn, c.running, &s);
    EXPECT_EQ(view.assistantShown().toStdString(), c.shown);
  }
}

// Lines of a text as the question view lays them out in a width.
int laidOutLines(const QString& text, qreal width) {
  QTextDocument doc;
  doc.setDocumentMargin(0);
  doc.setDefaultFont(TurnView::questionFont());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  doc.setDefaultTextOption(option);
  doc.setPlainText(text);
  doc.setTextWidth(width);
  doc.size();  // lays the text out
  int lines = 0;
  for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) lines += block.layout()->lineCount();
  return lines;
}

TEST_F(ConversationViewsTest, TheBubbleShowsAtMostFiveLaidOutLines) {
  const QString sentence = QStringLiteral("How do I move my notes to the new machine without losing the tags? ");
  QString oneLine;
  while (oneLine.size() < 1500) oneLine += sentence;
  struct Case {
    const char* name;
    QString prompt;
    bool cut;
  };
  const Case cases[] = {
      {"two short lines", QStringLiteral("one\ntwo"), false},
      {"five short lines", QStringLiteral("1\n2\n3\n4\n5"), false},
      {"seven short lines", QStringLiteral("1\n2\n3\n4\n5\n6\n7"), true},
      {"one line of 1,500 characters", oneLine, true},
      {"one word of 1,500 characters", QString(1500, QLatin1Char('x')), true},
      {"a wrapped paragraph, then more lines", sentence + sentence + sentence + QStringLiteral("\nsecond\nthird\nfourth"),
       true},
      {"four wrapped lines and one more", sentence + sentence + QStringLiteral("\nlast"), false},
  };
  const qreal width = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString shown = TurnView::bubbleText(c.prompt, TurnView::questionFont(), width);
    EXPECT_LE(laidOutLines(shown, width), TurnView::kQuestionLines);
    if (!c.cut) {
      EXPECT_EQ(shown, c.prompt);
      continue;
    }
    ASSERT_TRUE(shown.endsWith(QStringLiteral("…")));
    EXPECT_EQ(laidOutLines(shown, width), TurnView::kQuestionLines);
    EXPECT_TRUE(c.prompt.startsWith(shown.chopped(1)));
  }
  EXPECT_EQ(TurnView::bubbleText(QStringLiteral("1\n2\n3\n4\n5\n6\n7"), TurnView::questionFont(), width),
            QStringLiteral("1\n2\n3\n4\n5…"));

  // On screen: a long one-line question makes a bubble of five lines, and
  // the turn keeps the whole question.
  OrbSession::Turn turn = turnWith("");
  turn.prompt = oneLine.toStdString();
  TurnView view(turn, false);
  view.resize(508, view.heightForWidth(508));
  view.show();
  QTextEdit* question = view.question();
  ASSERT_TRUE(QTest::qWaitFor([&] { return question->isVisible() && question->width() > 0; }, 10000));
  EXPECT_EQ(laidOutLines(question->toPlainText(), question->width()), TurnView::kQuestionLines);
  const int lineHeight = int(std::ceil(QFontMetricsF(TurnView::questionFont()).lineSpacing()));
  EXPECT_LE(question->height(), (TurnView::kQuestionLines + 1) * lineHeight);
  EXPECT_LE(view.heightForWidth(508), (TurnView::kQuestionLines + 1) * lineHeight + 30);
  EXPECT_LE(question->width(), 508 - TurnView::kBubbleInset);
  EXPECT_EQ(turn.prompt, oneLine.toStdString());
}

// The bubble on screen, for questions as they come: the view breaks lines
// at "\r\n", a lone "\r" and the Unicode line and paragraph separators as
// at "\n", and a fifth line cut short keeps its words beside the "…" where
// the row has room. Each question is shown in a new turn and as the new
// question of one turn (edited or asked again), then in a narrower row.
TEST_F(ConversationViewsTest, TheBubbleCutsEveryKindOfLineAtTheFifth) {
  const QChar ls(QChar::LineSeparator), ps(QChar::ParagraphSeparator);
  const QString sixLines = QStringLiteral("1\n2\n3\n4\n5\n6");
  const QString cutSix = QStringLiteral("1\n2\n3\n4\n5…");
  const QString sentence = QStringLiteral("How do I move my notes to the new machine without losing the tags? ");
  struct Case {
    const char* name;
    QString prompt;
    // As shown in a 508-point row; empty: only what every bubble holds.
    QString shown;
  };
  const Case cases[] = {
      {"five short lines", QStringLiteral("1\n2\n3\n4\n5"), QStringLiteral("1\n2\n3\n4\n5")},
      {"six short lines", sixLines, cutSix},
      {"a list whose fifth line is the widest", QStringLiteral("- milk\n- eggs\n- bread\n- jam\n- butter\n- tea"),
       QStringLiteral("- milk\n- eggs\n- bread\n- jam\n- butter…")},
      {"a fifth line with trailing spaces", QStringLiteral("1\n2\n3\n4\nfive   \n6"),
       QStringLiteral("1\n2\n3\n4\nfive…")},
      {"CRLF, five lines", QStringLiteral("1\r\n2\r\n3\r\n4\r\n5"), QStringLiteral("1\n2\n3\n4\n5")},
      {"CRLF, six lines", QString(sixLines).replace(QStringLiteral("\n"), QStringLiteral("\r\n")), cutSix},
      {"lone CR, six lines", QString(sixLines).replace(QLatin1Char('\n'), QLatin1Char('\r')), cutSix},
      {"line separators, six lines", QString(sixLines).replace(QLatin1Char('\n'), ls), cutSix},
      {"paragraph separators, six lines", QString(sixLines).replace(QLatin1Char('\n'), ps), cutSix},
      {"only line breaks", QString(8, QLatin1Char('\n')), QStringLiteral("\n\n\n\n…")},
      {"a trailing line break", QStringLiteral("one\ntwo\n"), QStringLiteral("one\ntwo\n")},
      {"tabs", QStringLiteral("a\tb\n\tc\n3"), QStringLiteral("a\tb\n\tc\n3")},
      {"emoji, combining marks and right to left",
       QString::fromUtf8("😀 👩‍👩‍👧‍👦 e\u0301\u0301\nשלום עולם\nمرحبا"),
       QString::fromUtf8("😀 👩‍👩‍👧‍👦 e\u0301\u0301\nשלום עולם\nمرحبا")},
      {"four lines and a wrapped fifth", QStringLiteral("1\n2\n3\n4\n") + sentence.repeated(4), QString()},
      {"one word longer than the row", QString(600, QLatin1Char('x')), QString()},
      {"an empty question", QString(), QString()},
  };
  const int lineHeight = int(std::ceil(QFontMetricsF(TurnView::questionFont()).lineSpacing()));
  const auto laidOut = [](QTextEdit* question) {
    question->document()->size();  // lays the text out
    int lines = 0;
    for (QTextBlock block = question->document()->begin(); block.isValid(); block = block.next())
      lines += block.layout()->lineCount();
    return lines;
  };
  // What a bubble shows, whatever the row: at most five lines, all of them
  // in the question's height, the fifth ending in "…" when cut.
  const auto holds = [&](QTextEdit* question, const QString& prompt) {
    const QString text = question->toPlainText();
    const int lines = laidOut(question);
    EXPECT_LE(lines, TurnView::kQuestionLines) << text.toStdString();
    EXPECT_EQ(question->height(), int(std::ceil(question->document()->size().height())));
    EXPECT_LE(question->height(), lines * lineHeight + 2);
    const QString whole = QString(prompt).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (text.endsWith(QStringLiteral("…")) && !whole.endsWith(QStringLiteral("…"))) {
      EXPECT_EQ(lines, TurnView::kQuestionLines) << "cut before its fifth line";
    } else {
      EXPECT_EQ(text.size(), whole.size()) << "neither whole nor cut: " << text.toStdString();
    }
  };
  OrbSession::Turn turn = turnWith("");
  turn.prompt = "An earlier question";
  TurnView edited(turn, false);
  edited.resize(508, edited.heightForWidth(508));
  edited.show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    turn.prompt = c.prompt.toStdString();
    TurnView view(turn, false);
    view.resize(508, view.heightForWidth(508));
    view.show();
    edited.setTurn(turn, false);
    for (TurnView* shown : {&view, &edited}) {
      QTextEdit* question = shown->question();
      ASSERT_TRUE(QTest::qWaitFor([&] { return question->isVisible() && question->width() > 0; }, 10000));
      if (!c.shown.isEmpty()) {
        EXPECT_EQ(question->toPlainText().toStdString(), c.shown.toStdString());
      }
      holds(question, c.prompt);
      // Selected and copied, as its menu copies it: what it shows.
      question->selectAll();
      QGuiApplication::clipboard()->clear();
      question->copy();
      EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), question->toPlainText().toStdString());
    }
    // A narrower row (a smaller screen) cuts it again at its new width.
    view.resize(250, view.heightForWidth(250));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return view.width() == 250 && view.question()->width() <= 250 - TurnView::kBubbleInset - 29; }, 10000));
    holds(view.question(), c.prompt);
  }
}

// Turns as the orb shows them, light and dark: a short answer, a long one
// with every kind of block (and lines that start with block markers inside
// a block), and a long one-line question. The pictures land in
// tests/look/ for a person to look at.
TEST_F(ConversationViewsTest, RendersTurnsLightAndDark) {
  QString longQuestion;
  while (longQuestion.size() < 1500)
    longQuestion += QStringLiteral("How do I move my notes to the new machine without losing the tags? ");
  const std::string longAnswer =
      "## 1. Install\n\nRun the installer, then sign in. **Keep** the *old* machine on until `sync` is done; see "
      "[the guide](https://example.com/guide).\n\n- 2024. A big year\n- # of users: 12\n\n3. third step\n4. fourth\n\n"
      "> 1. Quoted step\n> and its second line\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n```sh\nvelmo --sync --all\n```\n\n"
      "---\n\nThat is all.";
  struct Case {
    const char* name;
    std::string prompt;
    std::string answer;
  };
  const Case cases[] = {
      {"short", "What is new?", "Two things: **faster** search and a *new* look."},
      {"long", "Explain the move in steps", longAnswer},
      {"question", longQuestion.toStdString(), "Copy the notes folder first."},
      {"list", "- milk\n- eggs\n- bread\n- jam\n- butter\n- tea", "Noted."},
  };
  for (const bool dark : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (dark ? " dark" : " light"));
      const Appearance a = dark ? Appearance::dark : Appearance::light;
      QWidget frame;
      frame.setAutoFillBackground(true);
      QPalette palette = frame.palette();
      palette.setColor(QPalette::Window, Theme::paper.resolved(a));
      frame.setPalette(palette);
      Theme::setAppearance(&frame, a);
      OrbSession::Turn turn = turnWith(c.answer);
      turn.prompt = c.prompt;
      auto* view = new TurnView(turn, false, &frame);
      view->move(12, 12);
      view->resize(484, view->heightForWidth(484));
      frame.resize(508, view->height() + 24);
      frame.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
      QTextEdit* question = view->question();
      ASSERT_TRUE(QTest::qWaitFor([&] {
        view->resize(484, view->heightForWidth(484));
        frame.resize(508, view->height() + 24);
        return view->markdown()->height() == view->markdown()->heightForWidth(view->markdown()->width());
      }, 10000));
      const QImage image = frame.grab().toImage();
      const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/look");
      QDir().mkpath(dir);
      ASSERT_TRUE(image.save(dir + QStringLiteral("/turn-%1-%2.png").arg(QLatin1String(c.name), dark ? "dark" : "light")));

      // The bubble holds at most five lines of the question, on paper.
      const int lineHeight = int(std::ceil(QFontMetricsF(TurnView::questionFont()).lineSpacing()));
      EXPECT_LE(question->height(), TurnView::kQuestionLines * lineHeight + 2);
      // ... and is no taller than its lines.
      EXPECT_LE(question->height(), laidOutLines(question->toPlainText(), question->width()) * lineHeight + 2);
      EXPECT_LE(question->parentWidget()->height(), question->height() + 8 + 8 + 3);
      const QPoint inBubble = question->mapTo(&frame, QPoint(question->width() + 4, question->height() / 2));
      EXPECT_EQ(image.pixelColor(inBubble).rgb(), Theme::paper.resolved(a).rgb());
      // Every text of the answer keeps its first words, drawn in the ink.
      QStringList shown;
      for (MarkdownText* text : view->markdown()->findChildren<MarkdownText*>()) shown << text->toPlainText();
      if (std::string(c.name) == "long") {
        for (const char* words : {"1. Install", "2024. A big year", "# of users: 12", "1. Quoted step\nand its second line",
                                  "| a | b |\n|---|---|\n| 1 | 2 |"})
          EXPECT_TRUE(shown.contains(QString::fromUtf8(words))) << words;
      }
      EXPECT_EQ(view->markdown()->findChildren<MarkdownText*>().front()->palette().color(QPalette::Text).rgb(),
                Theme::ink.resolved(a).rgb());
    }
  }
}

// --- Context row ------------------------------------------------------------------

TEST_F(ConversationViewsTest, ChipTitlesFollowTheirCutRules) {
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  CapturedContext window;
  window.appName = "Text Editor";
  window.windowTitle = std::string(45, 'w');
  CapturedContext same = window;
  same.windowTitle = "Text Editor";
  CapturedContext empty = window;
  empty.windowTitle = "";
  PageReader::Page web{PageReader::Page::Kind::web, "A page", "https://www.news.www.example.com/a", "one two three"};
  PageReader::Page noURL{PageReader::Page::Kind::web, std::string(29, 't'), std::nullopt, ""};
  PageReader::Page exact{PageReader::Page::Kind::document, std::string(28, 'd'), "/tmp/x.pdf", ""};
  std::vector<std::string> thirteen;
  for (int i = 1; i <= 13; ++i) thirteen.push_back("/home/u/file" + std::to_string(i) + ".txt");
  const Case cases[] = {
      {"long window title", *ContextRow::windowChipTitle(window), "Text Editor · " + std::string(30, 'w') + "…"},
      {"window named like the app", *ContextRow::windowChipTitle(same), "Text Editor"},
      {"empty window title", *ContextRow::windowChipTitle(empty), "Text Editor"},
      {"one word", ContextRow::selectionTitle("  word \n"), "Selection · 1 word"},
      {"a line break between words", ContextRow::selectionTitle("two\nwords"), "Selection · 2 words"},
      {"selection help", ContextRow::selectionHelp(" a\nb "), "a b"},
      {"one file", ContextRow::filesTitle({"/home/u/report.pdf"}), "report.pdf"},
      {"thirteen files", ContextRow::filesTitle(thirteen), "13 files"},
      {"web host", ContextRow::pageTitle(web), "news.example.com"},
      {"title over 28", ContextRow::pageTitle(noURL), std::string(27, 't') + "…"},
      {"title of 28", ContextRow::pageTitle(exact), std::string(28, 'd')},
      {"page help", ContextRow::pageHelp(web), "Velmo reads this page (3 words). Click × to leave it out."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
  EXPECT_FALSE(ContextRow::windowChipTitle(CapturedContext{}));
  const std::string help = ContextRow::filesHelp(thirteen);
  EXPECT_EQ(help.substr(0, help.find('\n')), "file1.txt");
  EXPECT_NE(help.find("\nfile12.txt\n…and 1 more\n\nSelected in the file manager. Click × to leave them out."),
            std::string::npos);
  EXPECT_EQ(help.find("file13"), std::string::npos);
}

TEST_F(ConversationViewsTest, EachCapturedKindHasItsChipAndRemovingItLeavesItOut) {
  CapturedContext context;
  RunningApplication app;
  app.processIdentifier = 42;
  app.localizedName = "Text Editor";
  context.app = app;
  context.appName = "Text Editor";
  context.windowTitle = "notes.txt";
  context.selectedText = "the quick brown fox";
  context.isEditable = true;
  context.selectedFiles = {"/home/u/a.txt", "/home/u/b.txt"};
  kit_->settings.setProvider(Provider::openAI);
  kit_->settings.setWebSearch(true);
  kit_->settings.setToolsEnabled(true);
  OrbSession& s = session(context);
  s.setIncludeFiles(true);
  s.setPage(PageReader::Page{PageReader::Page::Kind::document, "Plan.pdf", "/home/u/Plan.pdf", "a b c"});
  s.setIncludePage(true);
  s.setAttachedImage(std::string("jpeg"));
  s.setIncludeScreenshot(true);
  s.setAutoPlace(true);
  ContextRow row(s, kit_->settings);
  row.resize(2000, row.heightForWidth(2000));
  row.show();
  const std::vector<std::string> all = {"Text Editor · notes.txt", "Selection · 4 words", "2 files", "Plan.pdf",
                                        "Screen area", "Screenshot", "Writes into Text Editor", "Web search", "Tools"};
  EXPECT_EQ(chipTitles(row), all);
  EXPECT_FALSE(row.addButton()->showsText());
  EXPECT_EQ(row.chips()[0]->toolTip().toStdString(),
            "Velmo knows you're in Text Editor · notes.txt. Click × to leave it out.");

  // Narrow: the window chip drops its title.
  row.resize(300, row.heightForWidth(300));
  ASSERT_TRUE(QTest::qWaitFor([&] { return row.windowChipShortened(); }, 10000));
  EXPECT_EQ(chipTitles(row).front(), "Text Editor");
  EXPECT_EQ(row.chips()[0]->toolTip().toStdString(),
            "Velmo knows you're in Text Editor · notes.txt. Click × to leave it out.");

  // A click on each chip takes it away; the ticks only for the five switches.
  kit_->cues.clear();
  while (!row.chips().empty()) {
    row.chips().front()->click();
    QCoreApplication::processEvents();
  }
  EXPECT_FALSE(s.includeWindowInfo());
  EXPECT_FALSE(s.includeSelection());
  EXPECT_FALSE(s.includeFiles());
  EXPECT_FALSE(s.includePage());
  EXPECT_FALSE(s.attachedImage());
  EXPECT_FALSE(s.includeScreenshot());
  EXPECT_FALSE(s.autoPlace());
  EXPECT_FALSE(kit_->settings.webSearch());
  EXPECT_FALSE(kit_->settings.toolsEnabled());
  EXPECT_TRUE(row.addButton()->showsText());
  EXPECT_EQ(kit_->cues, std::vector<SoundDesign::Sound>(5, SoundDesign::Sound::tick));
}

TEST_F(ConversationViewsTest, TheAddMenuOffersWhatCanBeSwitched) {
  const auto entries = [](QMenu* menu) {
    std::vector<std::string> out;
    for (QAction* action : menu->actions()) {
      if (action->isSeparator() && action->text().isEmpty()) {
        out.push_back("--");
        continue;
      }
      std::string entry = action->text().toStdString();
      if (action->isCheckable()) entry = (action->isChecked() ? "[x] " : "[ ] ") + entry;
      if (!action->isEnabled()) entry = "(off) " + entry;
      out.push_back(entry);
    }
    return out;
  };
  CapturedContext context;
  context.appName = "Text Editor";
  context.selectedText = "word";
  kit_->settings.setProvider(Provider::openAI);
  kit_->settings.setWebSearch(false);
  kit_->trusted = true;
  OrbSession& s = session(context);
  ContextRow row(s, kit_->settings);
  std::unique_ptr<QMenu> menu(row.makeMenu(nullptr));
  EXPECT_EQ(entries(menu.get()),
            (std::vector<std::string>{"Context", "[x] Current window (Text Editor)", "[x] Selected text",
                                      "[ ] Screenshot of the window", "Abilities", "[ ] Web search",
                                      std::string("[") + (kit_->settings.macActionsEnabled() ? "x" : " ") +
                                          "] Desktop actions (mail, calendar, task lists)",
                                      "[ ] Tools on this computer (files and shell)"}));
  // Ticking an entry switches the setting.
  for (QAction* action : menu->actions())
    if (action->text() == QStringLiteral("Web search")) action->trigger();
  EXPECT_TRUE(kit_->settings.webSearch());

  // Nothing captured, no accessibility, the on-device provider.
  kit_->trusted = false;
  kit_->settings.setProvider(Provider::appleIntelligence);
  OrbSession& bare = session();
  ContextRow bareRow(bare, kit_->settings);
  menu.reset(bareRow.makeMenu(nullptr));
  EXPECT_EQ(entries(menu.get()),
            (std::vector<std::string>{"Context", "(off) Current window: unknown",
                                      "(off) Selected text: needs Accessibility permission",
                                      "[ ] Screenshot of the window", "Abilities",
                                      "(off) Web search and tools need OpenAI, ChatGPT or OpenRouter", "--",
                                      "Allow Accessibility so Velmo can see your window…"}));
  EXPECT_TRUE(bareRow.chips().empty());
}

// --- Actions row and approval card ------------------------------------------------------

TEST_F(ConversationViewsTest, FiveActionsGiveFourKeysAndAMoreMenu) {
  std::vector<SelectionAction> actions;
  for (int i = 1; i <= 5; ++i) {
    SelectionAction a;
    a.id = "act-" + std::to_string(i);
    a.title = "Action " + std::to_string(i);
    a.symbol = "sparkles";
    a.prompt = "Do {{text}}";
    a.output = i == 2 ? SelectionAction::Output::replace : SelectionAction::Output::show;
    actions.push_back(a);
  }
  kit_->settings.setActions(actions);
  CapturedContext context;
  context.selectedText = "some text";
  OrbSession& s = session(context);
  ActionsRow row(s, kit_->settings);
  ASSERT_EQ(row.keys().size(), 4u);
  EXPECT_EQ(row.keys()[0]->toolTip(), QStringLiteral("Shows the answer here (Ctrl+1)"));
  EXPECT_EQ(row.keys()[1]->toolTip(), QStringLiteral("Replaces the selection (Ctrl+2)"));
  EXPECT_EQ(row.keys()[3]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_4));
  ASSERT_NE(row.moreButton(), nullptr);
  ActionsRow still(s, kit_->settings, true);
  EXPECT_EQ(still.keys().size(), 4u);
  EXPECT_EQ(still.moreButton(), nullptr);
}

TEST_F(ConversationViewsTest, AllowAndDenyReachTheWaitingRun) {
  for (const bool allow : {true, false}) {
    SCOPED_TRACE(allow ? "allow" : "deny");
    kit_->settings.setToolsEnabled(true);
    kit_->settings.setWorkingDirectory("~/work");
    OrbSession& s = session();
    ScriptedBackend::Script ask;
    ask.events = {BackendEvent::toolCall(ToolCall("call_1", "write_file",
                                                  JSON::object({{"path", JSON(testing::testHome() + "/out.txt")},
                                                                {"content", JSON("hi")}}))),
                  BackendEvent::finished(std::nullopt)};
    kit_->backend = std::make_shared<ScriptedBackend>(
        std::vector<ScriptedBackend::Script>{ask, ScriptedBackend::answer({"Done."})});
    ApprovalCard card(s, kit_->settings);
    s.send("Write it", "Write it");
    ASSERT_TRUE(waitUntil([&] { return s.pendingApproval().has_value(); }));
    EXPECT_EQ(card.summaryText().toStdString(), s.pendingApproval()->call.summary());
    EXPECT_EQ(card.folderText().toStdString(), "in " + testing::testHome() + "/work");
    // Wide enough: the whole folder; narrow: cut at its head.
    card.resize(1200, card.sizeHint().height());
    card.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return card.shownFolderText() == card.folderText(); }, 10000));
    card.resize(300, card.sizeHint().height());
    ASSERT_TRUE(QTest::qWaitFor([&] { return card.shownFolderText().startsWith(QStringLiteral("…")); }, 10000));
    EXPECT_TRUE(card.shownFolderText().endsWith(QStringLiteral("/work")));
    // (A click counts once the card could be read.)
    ASSERT_TRUE(QTest::qWaitFor([&] { return card.takesKeys(); }, 10000));
    (allow ? card.allowButton() : card.denyButton()).click();
    EXPECT_FALSE(s.pendingApproval());
    ASSERT_TRUE(waitUntil([&] { return !s.isRunning(); }));
    EXPECT_EQ(std::filesystem::exists(testing::testHome() + "/out.txt"), allow);
    std::filesystem::remove(testing::testHome() + "/out.txt");
  }
}

// The answer Tab gave the keyboard to acts on Return or Space, but not on a
// press made before the card could be read, as Ctrl+Return waits: a key
// pressed for the card before cannot answer this one.
TEST_F(ConversationViewsTest, AnAnswerWithTheKeyboardWaitsUntilTheCardCouldBeRead) {
  struct Row {
    const char* name;
    bool allow;
    Qt::Key key;
  };
  for (const Row& row : {Row{"Allow, Return", true, Qt::Key_Return}, Row{"Deny, Space", false, Qt::Key_Space},
                         Row{"Allow, Enter", true, Qt::Key_Enter}}) {
    SCOPED_TRACE(row.name);
    kit_->settings.setToolsEnabled(true);
    OrbSession& s = session();
    const std::string out = testing::testHome() + "/keyed.txt";
    ScriptedBackend::Script ask;
    ask.events = {BackendEvent::toolCall(ToolCall(
                      "call_1", "write_file", JSON::object({{"path", JSON(out)}, {"content", JSON("hi")}}))),
                  BackendEvent::finished(std::nullopt)};
    kit_->backend = std::make_shared<ScriptedBackend>(
        std::vector<ScriptedBackend::Script>{ask, ScriptedBackend::answer({"Done."})});
    ApprovalCard card(s, kit_->settings);
    card.resize(600, card.sizeHint().height());
    card.show();
    s.send("Write it", "Write it");
    ASSERT_TRUE(waitUntil([&] { return s.pendingApproval().has_value(); }));
    KeyButton& button = row.allow ? card.allowButton() : card.denyButton();
    button.setFocus();
    // Shown again just now: a press at once goes nowhere.
    card.hide();
    card.show();
    QTest::keyClick(&button, row.key);
    EXPECT_TRUE(s.pendingApproval().has_value()) << "a key pressed before the card could be read answered it";
    ASSERT_TRUE(QTest::qWaitFor([&] { return card.takesKeys(); }, 10000));
    QTest::keyClick(&button, row.key);
    EXPECT_FALSE(s.pendingApproval().has_value());
    ASSERT_TRUE(waitUntil([&] { return !s.isRunning(); }));
    EXPECT_EQ(std::filesystem::exists(out), row.allow);
    std::filesystem::remove(out);
  }
}

// --- A burst of pieces ---------------------------------------------------------------

// A tool that tells the test when the run reaches it and waits there until
// the test lets it go (or the run is stopped): by then every piece of text
// before the call has been reported.
class GateTool : public AgentTool {
 public:
  struct Gate {
    std::mutex mutex;
    std::condition_variable_any changed;
    bool reached = false;
    bool open = false;
    // Waits for the run to reach the tool, without turning the event loop.
    bool awaitReached() {
      std::unique_lock lock(mutex);
      return changed.wait_for(lock, std::chrono::seconds(60), [&] { return reached; });
    }
    void letGo() {
      {
        std::lock_guard lock(mutex);
        open = true;
      }
      changed.notify_all();
    }
  };
  explicit GateTool(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  std::string name() const override { return "wait_here"; }
  std::string description() const override { return "Waits for the test."; }
  JSON parameters() const override { return JSON::object({{"type", "object"}}); }
  bool requiresApproval() const override { return false; }
  ToolResult run(const JSON&, const ToolContext& context) const override {
    std::unique_lock lock(gate_->mutex);
    gate_->reached = true;
    gate_->changed.notify_all();
    gate_->changed.wait(lock, context.stop, [&] { return gate_->open; });
    return ToolResult::ok("ok");
  }

 private:
  std::shared_ptr<Gate> gate_;
};

// One paragraph of about 10,000 characters in 2,000 pieces, as a fast local
// model or a buffering proxy delivers it; with `emoji` an emoji in every
// twelfth piece.
std::vector<std::string> paragraphPieces(bool emoji) {
  static const char* const words[] = {"the ", "answer ", "goes ", "on ", "in ", "one ", "long ", "paragraph, ",
                                      "with ", "words ", "and ", "a ", "number ", "like ", "42 ", "so ", "it ",
                                      "wraps "};
  static const char* const faces[] = {"😀 ", "🚀 ", "🎉 ", "👍🏽 ", "🔥 ", "✨ ", "🤖 ", "💡 ", "📈 ", "🌍 ", "🇸🇪 ", "🧪 "};
  std::vector<std::string> out;
  for (std::size_t i = 0; i < 2000; ++i)
    out.emplace_back(emoji && i % 12 == 11 ? faces[(i / 12) % std::size(faces)] : words[(i * 7) % std::size(words)]);
  return out;
}

// However many pieces one wake-up of the event loop brings, the orb's view
// is updated once for them: the session tells the turn's change once, after
// applying them all, and the answer's paragraph is laid out once.
TEST_F(ConversationViewsTest, ABurstOfPiecesUpdatesTheViewOncePerBatch) {
  for (const bool emoji : {false, true}) {
    SCOPED_TRACE(emoji ? "a paragraph with emoji" : "a plain paragraph");
    kit_->settings.setMcpServers(
        {MCPServerConfig{"C0000000-0000-4000-8000-000000000001", "kit", "node", {}, "", true}});
    auto gate = std::make_shared<GateTool::Gate>();
    kit_->serverTools = {std::make_shared<GateTool>(gate)};
    // However the test ends, the run is let go.
    const std::unique_ptr<GateTool::Gate, void (*)(GateTool::Gate*)> letGo(gate.get(),
                                                                          [](GateTool::Gate* g) { g->letGo(); });
    const std::vector<std::string> pieces = paragraphPieces(emoji);
    std::string paragraph;
    ScriptedBackend::Script burst;
    for (const std::string& piece : pieces) {
      paragraph += piece;
      burst.events.push_back(BackendEvent::textDelta(piece));
    }
    burst.events.push_back(BackendEvent::toolCall(ToolCall("gate", "wait_here", JSON::object({}))));
    burst.events.push_back(BackendEvent::finished());
    // Held before its first piece until the run has started.
    burst.holdBefore = 0;
    auto backend = std::make_shared<ScriptedBackend>(
        std::vector<ScriptedBackend::Script>{burst, ScriptedBackend::answer({" Done."})});
    kit_->backend = backend;
    OrbSession& s = session();
    OrbView view(s, kit_->settings, [] {});
    view.show();
    s.send("Tell me everything", "Tell me everything");
    ASSERT_TRUE(waitUntil([&] { return backend->holding(); }));
    ASSERT_EQ(view.conversation()->viewCount(), 1u);
    MarkdownView* answer = view.conversation()->turnView(0)->markdown();
    ASSERT_EQ(answer->blockUpdates(), 0);

    // The whole burst comes while the event loop waits: one batch.
    backend->release();
    ASSERT_TRUE(gate->awaitReached());
    ASSERT_TRUE(waitUntil([&] { return answer->text() == paragraph; }));
    EXPECT_EQ(answer->blockUpdates(), 1);
    EXPECT_EQ(s.turns()[0].response, paragraph);

    gate->letGo();
    ASSERT_TRUE(waitUntil([&] { return !s.isRunning(); }));
    EXPECT_EQ(answer->text(), paragraph + " Done.");
  }
}

// --- A long conversation ------------------------------------------------------------

// The turn views the list holds now (a view let go may wait to be deleted,
// hidden).
std::vector<TurnView*> madeViews(const ConversationList& list) {
  std::vector<TurnView*> out;
  for (TurnView* view : list.findChildren<TurnView*>())
    if (!view->isHidden()) out.push_back(view);
  return out;
}

TurnView* viewOf(const ConversationList& list, const std::string& turnID) {
  for (TurnView* view : madeViews(list))
    if (view->turnID() == turnID) return view;
  return nullptr;
}

// How much of the list's viewport, as drawn now, carries text: the share of
// its pixel rows with a pixel of ink (the light look's ink is dark).
double inkRows(const ConversationList& list) {
  const QImage picture = list.scrollArea()->viewport()->grab().toImage();
  int inked = 0;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      if (qGray(picture.pixel(x, y)) < 100) {
        ++inked;
        break;
      }
    }
  }
  return picture.height() > 0 ? double(inked) / picture.height() : 0;
}

// A saved chat opened into a list of the orb's size, shown at its end.
class LongConversationTest : public ConversationViewsTest {
 protected:
  ConversationList& openChat(const ConversationRecord& record) {
    list_.reset();
    OrbSession& s = session();
    s.open(record);
    list_ = std::make_unique<ConversationList>(s);
    list_->resize(OrbView::kCardWidth - 32, ConversationList::kMaximumHeight);
    Theme::setAppearance(list_.get(), Appearance::light);
    list_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(list_.get()));
    EXPECT_TRUE(waitUntil([&] { return shows(s.turns().size() - 1); }));
    return *list_;
  }
  // Whether the turn at an index has a view that holds its whole answer.
  bool shows(std::size_t index) const {
    const TurnView* view = viewOf(*list_, session_->turns()[index].id);
    return view && view->responseText().toStdString() == session_->turns()[index].response;
  }
  QScrollBar* bar() const { return list_->scrollArea()->verticalScrollBar(); }
  void TearDown() override {
    list_.reset();
    ConversationViewsTest::TearDown();
  }

  std::unique_ptr<ConversationList> list_;
};

// Only the turns in sight, and a screen around them, have views; so do
// only the blocks in sight of a long answer.
TEST_F(LongConversationTest, ALongSavedChatMakesOnlyTheTurnsInSight) {
  ConversationList& list = openChat(savedChat(500));
  EXPECT_EQ(bar()->value(), bar()->maximum()) << "the end shows";
  EXPECT_GT(bar()->maximum(), 500 * 100) << "the scroll reaches over every turn";
  const std::vector<TurnView*> views = madeViews(list);
  EXPECT_GE(views.size(), 2u);
  EXPECT_LE(views.size(), 10u);
  const int shownTop = bar()->value(), shownBottom = shownTop + list.scrollArea()->viewport()->height();
  for (const TurnView* view : views) {
    SCOPED_TRACE(view->turnID());
    EXPECT_GE(view->geometry().bottom(), shownTop - 400);
    EXPECT_LE(view->geometry().top(), shownBottom + 400);
  }
  EXPECT_GT(inkRows(list), 0.3);

  // Fifty answers of 20,000 characters: the last one's view makes the
  // blocks in sight, not its hundred-odd others.
  ConversationList& longer = openChat(savedChat(50, 20000));
  const TurnView* last = viewOf(longer, session_->turns().back().id);
  ASSERT_NE(last, nullptr);
  const std::size_t blocks = last->markdown()->blocks().size();
  EXPECT_GT(blocks, 100u);
  EXPECT_LT(std::size_t(last->markdown()->findChildren<MarkdownText*>().size()), blocks / 4);
  EXPECT_LE(madeViews(longer).size(), 3u);
  EXPECT_GT(inkRows(longer), 0.3);
}

// An answer of one long paragraph (no line break anywhere) is laid out
// once, at the width it shows at and no other: not as one unwrapped line
// while its text is set, not first at the list's full width before its
// scroll bar comes, and not again after being asked its height at another
// width; each layout costs as much as its whole text.
TEST_F(LongConversationTest, ALongParagraphIsLaidOutOnlyAtTheWidthItShows) {
  ConversationRecord record = savedChat(1);
  std::string paragraph;
  for (int i = 0; paragraph.size() < 30000; ++i)
    paragraph += "Sentence " + std::to_string(i) + " of one long paragraph goes on with a comma, and words. ";
  paragraph.pop_back();
  record.turns[0].response = paragraph;
  ConversationList& list = openChat(record);
  EXPECT_TRUE(bar()->isVisible()) << "it reaches far below the list";
  const QList<MarkdownText*> made = list.findChildren<MarkdownText*>();
  ASSERT_EQ(made.size(), 1);
  MarkdownText& text = *made.front();
  const int width = text.width();
  EXPECT_EQ(width, list.scrollArea()->viewport()->width());
  EXPECT_EQ(text.layouts(), 1);
  EXPECT_EQ(text.height(), text.heightForWidth(width));
  EXPECT_LE(text.document()->idealWidth(), width) << "every line wraps inside the view";
  EXPECT_GT(inkRows(list), 0.3);

  // A height asked at another width, then that width given: one layout.
  const int narrower = width - 40;
  const int taller = text.heightForWidth(narrower);
  EXPECT_GT(taller, text.height());
  text.resize(narrower, taller);
  text.repaint();
  EXPECT_EQ(text.layouts(), 2);
  // A height asked at another width that is not given: the text is painted
  // and hit at its own width again.
  EXPECT_LT(text.heightForWidth(width), taller);
  EXPECT_EQ(text.heightForWidth(narrower), taller);
  text.repaint();
  EXPECT_EQ(text.document()->textWidth(), narrower);
  EXPECT_EQ(int(std::ceil(text.document()->size().height())), taller);
}

// A turn out of sight has no view until it is scrolled to, by a drag of
// the scroll bar or by the wheel; then its question and its answer show.
TEST_F(LongConversationTest, ScrollingToATurnMakesItsViewAndShowsItsText) {
  ConversationList& list = openChat(savedChat(500));
  const std::string first = session_->turns().front().id;
  EXPECT_EQ(viewOf(list, first), nullptr);

  bar()->setValue(0);
  ASSERT_TRUE(waitUntil([&] { return shows(0); }));
  const TurnView* top = viewOf(list, first);
  EXPECT_EQ(top->question()->toPlainText(), QStringLiteral("How does part 0 of the system work?"));
  EXPECT_EQ(top->geometry().top(), 0);
  bool shownFirstLine = false;
  for (const MarkdownText* text : top->markdown()->findChildren<MarkdownText*>())
    shownFirstLine = shownFirstLine || text->toPlainText().startsWith(QStringLiteral("Part 0 works in three steps"));
  EXPECT_TRUE(shownFirstLine);
  EXPECT_GT(inkRows(list), 0.3);

  // The middle, then the wheel down from there: whatever comes into sight
  // shows its text, and what shows stays put as turns above take their
  // measured heights.
  bar()->setValue(bar()->maximum() / 2);
  QCoreApplication::processEvents();
  EXPECT_GT(inkRows(list), 0.3);
  QWidget* viewport = list.scrollArea()->viewport();
  for (int notch = 0; notch < 30; ++notch) {
    SCOPED_TRACE(notch);
    const int before = bar()->value();
    const QPointF at(20, 20);
    QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(viewport, &wheel);
    QCoreApplication::processEvents();
    EXPECT_GT(bar()->value(), before);
    EXPECT_GT(inkRows(list), 0.3);
  }
  EXPECT_LE(madeViews(list).size(), 10u) << "views far out of sight are let go";
}

// Turning the wheel up from the end of a long chat, notch after notch, moves
// what shows by the notch and no more: the turns and blocks that come near
// are made and take their measured heights above what shows, and the
// scroll follows them. A text in sight is watched across each notch.
TEST_F(LongConversationTest, TheWheelUpMovesWhatShowsByTheNotchOnly) {
  const struct {
    const char* name;
    int turns;
    std::size_t answer;
    int notches;
  } chats[] = {{"500 short turns", 500, 600, 80}, {"50 long answers", 50, 20000, 120}};
  for (const auto& chat : chats) {
    SCOPED_TRACE(chat.name);
    ConversationList& list = openChat(savedChat(chat.turns, chat.answer));
    QWidget* viewport = list.scrollArea()->viewport();
    const int step = QApplication::wheelScrollLines() * bar()->singleStep();
    // A text wholly in sight, and how far down the viewport it stands.
    const auto watched = [&]() -> std::pair<QPointer<QWidget>, int> {
      for (QWidget* text : list.findChildren<MarkdownText*>()) {
        if (!text->isVisibleTo(viewport)) continue;
        const int y = text->mapTo(viewport, QPoint()).y();
        if (y >= 0 && y + text->height() <= viewport->height()) return {text, y};
      }
      return {nullptr, 0};
    };
    int jumps = 0;
    for (int notch = 0; notch < chat.notches && bar()->value() > step; ++notch) {
      const auto [text, y] = watched();
      ASSERT_TRUE(text) << "notch " << notch << ": no text in sight";
      const QPointF at(20, 20);
      QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                        Qt::NoScrollPhase, false);
      QCoreApplication::sendEvent(viewport, &wheel);
      QCoreApplication::processEvents();
      ASSERT_TRUE(text) << "notch " << notch << ": the text in sight was let go";
      const int moved = text->mapTo(viewport, QPoint()).y() - y;
      if (moved != step) {
        ++jumps;
        ADD_FAILURE() << "notch " << notch << " moved what shows by " << moved << ", not " << step;
      }
      if (jumps > 3) break;
    }
  }
}

// Wheeling notch by notch through a long answer, up from its end and back
// down, makes its blocks and lets go of far ones a batch at a time, not a
// block or two on nearly every notch; every block in sight has its widget
// after each notch, and a block with a selection keeps its widget however
// far away it goes.
TEST_F(LongConversationTest, WheelingThroughALongAnswerMakesAndLetsGoOfBlocksInBatches) {
  std::string mixed;
  for (int i = 0; mixed.size() < 80000; ++i) {
    const std::string n = std::to_string(i);
    mixed += "## Step " + n + "\n\n```cpp\nint step" + n + " = read(" + n + ");\nkeep(step" + n +
             ");\n```\n\n- the *first* item of step " + n + "\n- the second item\n\n> A quoted note on step " + n +
             ", long enough to wrap over two lines of the orb's answer.\n\n";
  }
  ConversationRecord withBlocks = savedChat(1);
  withBlocks.turns[0].response = mixed;
  const struct {
    const char* name;
    ConversationRecord record;
  } answers[] = {{"paragraphs", savedChat(1, 80000)}, {"headings, code, lists and quotes", withBlocks}};
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.name);
    ConversationList& list = openChat(answer.record);
    const MarkdownView* markdown = viewOf(list, session_->turns().back().id)->markdown();
    ASSERT_GT(markdown->blocks().size(), 400u);
    QWidget* viewport = list.scrollArea()->viewport();
    const QList<MarkdownText*> texts = markdown->findChildren<MarkdownText*>();
    ASSERT_FALSE(texts.empty());
    QPointer<MarkdownText> selected = texts.back();
    selected->selectAll();
    const QString selection = selected->selectedText();
    const std::size_t count = markdown->blocks().size();
    std::vector<bool> made(count);
    const auto madeNow = [&] {
      std::vector<bool> now(count);
      for (std::size_t i = 0; i < count; ++i) now[i] = markdown->blockWidget(i) != nullptr;
      return now;
    };
    const struct {
      const char* way;
      int delta;
    } ways[] = {{"up", 120}, {"down", -120}};
    for (const auto& way : ways) {
      SCOPED_TRACE(way.way);
      int notches = 0, making = 0, lettingGo = 0;
      made = madeNow();
      for (; notches < 150; ++notches) {
        const QPointF at(20, 20);
        QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, way.delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(viewport, &wheel);
        QCoreApplication::processEvents();
        const std::vector<bool> now = madeNow();
        bool madeSome = false, letGoSome = false;
        for (std::size_t i = 0; i < count; ++i) {
          madeSome = madeSome || (now[i] && !made[i]);
          letGoSome = letGoSome || (!now[i] && made[i]);
        }
        making += madeSome;
        lettingGo += letGoSome;
        made = now;
        // What shows of the answer is made: the made blocks cover it, with
        // only the spacing between them.
        const int shownTop = std::max(0, markdown->mapFrom(viewport, QPoint(0, 0)).y());
        const int shownBottom = std::min(markdown->height(), shownTop + viewport->height());
        int covered = shownTop;
        for (std::size_t i = 0; i < count && covered < shownBottom; ++i) {
          const QWidget* block = markdown->blockWidget(i);
          if (!block) continue;
          const int top = block->mapTo(markdown, QPoint()).y();
          if (top + block->height() <= covered) continue;
          EXPECT_LE(top, covered + MarkdownView::kBlockSpacing)
              << "notch " << notches << ": nothing made at " << covered;
          covered = top + block->height();
        }
        EXPECT_GE(covered, shownBottom) << "notch " << notches;
      }
      EXPECT_GT(lettingGo, 0) << "the answer's far blocks are let go";
      EXPECT_LE(making, notches / 4) << "blocks were made on " << making << " of " << notches << " notches";
      EXPECT_LE(lettingGo, notches / 4) << "blocks were let go on " << lettingGo << " of " << notches << " notches";
      EXPECT_GT(inkRows(list), 0.3);
      ASSERT_TRUE(selected) << "the block with the selection was let go";
      EXPECT_EQ(selected->selectedText(), selection);
    }
  }
}

// A selection keeps its turn's view however far the list scrolls; copying
// it and reading it through assistive technology work as in any answer.
TEST_F(LongConversationTest, ASelectedAnswerKeepsItsViewAndCopiesAndReads) {
  ConversationList& list = openChat(savedChat(500));
  TurnView* last = viewOf(list, session_->turns().back().id);
  ASSERT_NE(last, nullptr);
  const QList<MarkdownText*> texts = last->markdown()->findChildren<MarkdownText*>();
  ASSERT_FALSE(texts.empty());
  QPointer<MarkdownText> text = texts.front();
  text->selectAll();
  const QString selected = text->selectedText();
  EXPECT_TRUE(selected.startsWith(QStringLiteral("Part 499 works in three steps")));
  QGuiApplication::clipboard()->clear();
  text->copy();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), selected);
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(text.data());
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->text(QAccessible::Value), text->toPlainText());

  // To the top and back: the view with the selection stays, one without
  // is let go.
  QPointer<TurnView> before = viewOf(list, session_->turns()[session_->turns().size() - 2].id);
  ASSERT_TRUE(before);
  bar()->setValue(0);
  ASSERT_TRUE(waitUntil([&] {
    // (A view let go is deleted once the event loop gets to it.)
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return shows(0) && !before;
  }));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->selectedText(), selected);
  bar()->setValue(bar()->maximum());
  ASSERT_TRUE(waitUntil([&] { return shows(session_->turns().size() - 1); }));
  EXPECT_EQ(viewOf(list, session_->turns().back().id), last);
  EXPECT_EQ(text->selectedText(), selected);
}

// A new question at the end of a long chat streams into its turn, which
// shows at the end as it grows; the turns out of sight still have no views.
TEST_F(LongConversationTest, AnAnswerStreamsAtTheEndOfALongChat) {
  ScriptedBackend::Script script = ScriptedBackend::answer({"The new ", "answer ", "streams ", "in."});
  script.holdBefore = 2;
  auto backend = std::make_shared<ScriptedBackend>(std::vector<ScriptedBackend::Script>{script});
  kit_->backend = backend;
  ConversationList& list = openChat(savedChat(500));
  session_->send("And then?", "And then?");
  ASSERT_TRUE(waitUntil([&] { return backend->holding(); }));
  ASSERT_TRUE(waitUntil([&] { return session_->turns()[500].response == "The new answer " && shows(500); }));
  EXPECT_EQ(bar()->value(), bar()->maximum());
  backend->release();
  ASSERT_TRUE(waitUntil([&] { return !session_->isRunning() && shows(500); }));
  EXPECT_EQ(viewOf(list, session_->turns()[500].id)->responseText(), QStringLiteral("The new answer streams in."));
  EXPECT_EQ(bar()->value(), bar()->maximum());
  EXPECT_LE(madeViews(list).size(), 10u);
}

}  // namespace
}  // namespace velmo
