// The orb's content: which blocks show when, the title bar, the prompt field
// with its suggestions and keys, and pictures of the whole orb in both
// appearances.
#include "app/orb/views/orb_view.h"

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QBackingStore>
#include <QClipboard>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>
#include <QWindow>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/avatar/pixel_avatar.h"
#include "app/orb/orb_panel.h"
#include "app/orb/views/saved_chats_list.h"
#include "app/look/key_button.h"
#include "app/look/motion.h"
#include "app/look/painting.h"
#include "app/look/theme.h"
#include "app/orb/views/actions_row.h"
#include "app/orb/views/approval_card.h"
#include "app/orb/views/conversation_list.h"
#include "app/orb/views/context_row.h"
#include "app/orb/views/markdown_view.h"
#include "app/orb/views/markdown_text.h"
#include "app/orb/views/prompt_field.h"
#include "app/orb/views/shared_views.h"
#include "app/orb/views/turn_view.h"
#include "core/dates.h"
#include "orb_kit.h"
#include "qt/paint_count.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using test::OrbKit;
using test::ScriptedBackend;
using test::waitUntil;

std::string uniqueRoot() {
  static int counter = 0;
  return testing::testHome() + "/orb-view-" + std::to_string(++counter);
}

QString outputPath(const QString& name) {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/look");
  QDir().mkpath(dir);
  return dir + QLatin1Char('/') + name;
}

CapturedContext editorContext(std::optional<std::string> selection = std::nullopt) {
  CapturedContext context;
  RunningApplication app;
  app.processIdentifier = 777;
  app.localizedName = "Text Editor";
  context.app = app;
  context.appName = "Text Editor";
  context.windowTitle = "notes.txt";
  context.selectedText = std::move(selection);
  context.isEditable = true;
  return context;
}

std::string joinedLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// The app's appearance switched as the desktop's switch does it: its
// palette and every window repainted.
void switchAppearance(Appearance appearance) {
  Theme::setAppAppearance(appearance);
  QApplication::setPalette(Theme::palette(appearance));
  for (QWidget* window : QApplication::topLevelWidgets()) window->update();
}

// What shows on the card in its panel (the test platform's window picture)
// is what a whole new paint of the orb shows (where the card is opaque: the
// test platform's windows have no alpha); the window keeps no more rows
// than it may, and those are cut away.
void expectCardAsPaintedWhole(OrbPanel& panel, OrbView& view, const QString& picture) {
  // The character steps with the clock: held still and drawn at that time,
  // it shows one frame in both pictures.
  auto* character = view.findChild<MiniCharacter*>();
  ASSERT_NE(character, nullptr);
  const double still = dates::secondsSinceReferenceDate(dates::now());
  character->setClock([still] { return still; });
  character->repaint();
  QPaintDevice* device = panel.backingStore()->paintDevice();
  ASSERT_EQ(device->devType(), QInternal::Image);
  const QImage onScreen = static_cast<QImage*>(device)->convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QImage whole = panel.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  onScreen.save(outputPath(picture));
  character->setClock(nullptr);
  QRect differing;
  const int rows = std::min(view.height(), onScreen.height());
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < view.width(); ++x)
      if (qAlpha(whole.pixel(x, y)) == 255 && onScreen.pixel(x, y) != whole.pixel(x, y)) differing |= QRect(x, y, 1, 1);
  EXPECT_EQ(differing, QRect()) << "window " << panel.width() << "x" << panel.height() << ", view " << view.height();
  EXPECT_EQ(panel.frame().height(), view.height());
  EXPECT_LT(panel.mask().boundingRect().bottom(), view.height()) << "the rows to spare are cut away";
  EXPECT_LE(panel.height(), view.height() + 2 * OrbPanel::kSpareHeight) << "no window much taller than the card";
}

class OrbViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Motion::setReduced(true);
    kit_ = std::make_unique<OrbKit>(uniqueRoot());
  }
  void TearDown() override {
    view_.reset();
    session_.reset();
    Motion::setReduced(false);
  }

  OrbView& open(CapturedContext context = editorContext(), bool snapshot = false) {
    view_.reset();
    session_ = std::make_unique<OrbSession>(std::move(context), kit_->services());
    view_ = std::make_unique<OrbView>(*session_, kit_->settings, [this] { ++closes_; }, [this] { ++moves_; },
                                      snapshot);
    view_->show();
    settle();
    return *view_;
  }
  // A new session's view in the orb's own panel, shown; none if the panel
  // never came on screen.
  OrbView* openInPanel(OrbPanel& panel) {
    session_ = std::make_unique<OrbSession>(editorContext(), kit_->services());
    auto* view = new OrbView(*session_, kit_->settings, [] {}, [] {});
    panel.setContentView(view);
    panel.show();
    return waitUntil([&] { return panel.windowHandle()->isExposed(); }) ? view : nullptr;
  }
  // The same with animations on, in the light appearance.
  OrbView* openAnimatedInPanel(OrbPanel& panel) {
    Motion::setReduced(false);
    switchAppearance(Appearance::light);
    return openInPanel(panel);
  }
  // Lets queued layout work run and the view take its new height.
  void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    if (view_) view_->resize(view_->sizeHint());
  }

  // Starts a run that streams `first` and then waits (until release()).
  std::shared_ptr<ScriptedBackend> startHeldRun(const std::string& first = "Hel") {
    ScriptedBackend::Script script;
    script.events = {BackendEvent::textDelta(first), BackendEvent::textDelta("lo"), BackendEvent::finished(std::nullopt)};
    script.holdBefore = 1;
    auto backend = std::make_shared<ScriptedBackend>(std::vector<ScriptedBackend::Script>{script});
    kit_->backend = backend;
    session_->send("Say hello", "Say hello");
    EXPECT_TRUE(waitUntil([&] { return backend->holding() && !session_->turns().empty() &&
                                       session_->turns().back().response == first; }));
    settle();
    return backend;
  }
  void finishRun(const std::shared_ptr<ScriptedBackend>& backend) {
    bool settled = false;
    auto connection = QObject::connect(session_.get(), &OrbSession::runSettled, [&] { settled = true; });
    backend->release();
    EXPECT_TRUE(waitUntil([&] { return settled; }));
    QObject::disconnect(connection);
    settle();
  }
  // Makes the view the active window, so its shortcuts work.
  void activate() {
    view_->activateWindow();
    QApplication::setActiveWindow(view_.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(view_.get()));
    view_->promptField()->focusPrompt();
    QCoreApplication::processEvents();
  }
  // Which of the blocks under the title bar show, by name.
  std::string blocks() {
    std::string out;
    const auto add = [&](const char* name, const QWidget* w) {
      if (OrbView::shows(w)) out += std::string(out.empty() ? "" : " ") + name;
    };
    OrbView& v = *view_;
    add("suggestions", v.suggestionList());
    add("notice", v.accessibilityNotice());
    add("context", v.contextRow());
    add("actions", v.actionsRow());
    add("conversation", v.conversation());
    add("approval", v.approvalCard());
    add("error", v.findChild<QWidget*>(QStringLiteral("voiceError")));
    add("footer", v.footer());
    add("history", v.historyList());
    return out;
  }
  std::string titleButtons() {
    std::string out;
    const auto add = [&](const char* name, const QWidget* w) {
      if (OrbView::shows(w)) out += std::string(out.empty() ? "" : " ") + name;
    };
    add("assistant", view_->assistantButton());
    add("project", view_->projectLabel());
    add("plan", view_->planButton());
    add("new", view_->newChatButton());
    add("history", view_->historyButton());
    add("close", view_->closeButton());
    return out;
  }

  std::unique_ptr<OrbKit> kit_;
  std::unique_ptr<OrbSession> session_;
  std::unique_ptr<OrbView> view_;
  int closes_ = 0;
  int moves_ = 0;
};

TEST_F(OrbViewTest, RendersEmptyAndWithAnAnswerLightAndDark) {
  for (const bool dark : {false, true}) {
    for (const bool full : {false, true}) {
      OrbView& view = open(editorContext(full ? std::nullopt : std::optional<std::string>("the quick brown fox")));
      Theme::setAppearance(&view, dark ? Appearance::dark : Appearance::light);
      if (full) {
        session_->present("What does this function do?",
                          "It reads the settings file, fills in the defaults for missing keys and returns the "
                          "result. Nothing is written back.");
      }
      settle();
      const QImage image = view.grab().toImage();
      const QString name = QStringLiteral("orb-%1-%2.png").arg(full ? "answer" : "empty", dark ? "dark" : "light");
      ASSERT_TRUE(image.save(outputPath(name)));
      EXPECT_EQ(image.width(), OrbView::kWidth);
      // The card's paper inside the border, and the hard shadow below it.
      const Appearance a = dark ? Appearance::dark : Appearance::light;
      EXPECT_EQ(image.pixelColor(60, 10).rgb(), Theme::paper.resolved(a).rgb());
      EXPECT_EQ(image.pixelColor(image.width() - 3, image.height() - 20).rgb(), Theme::drop.resolved(a).rgb());
      // The prompt's text area lies on the well, right of its text.
      PromptEdit* edit = view.promptField()->edit();
      const QPoint inEdit = edit->mapTo(&view, QPoint(edit->width() - 10, edit->height() / 2));
      EXPECT_EQ(image.pixelColor(inEdit).rgb(), Theme::well.resolved(a).rgb());
    }
  }
}

TEST_F(OrbViewTest, RendersAStreamingAnswerAndTheSavedChats) {
  for (const bool dark : {false, true}) {
    OrbView& view = open(editorContext());
    Theme::setAppearance(&view, dark ? Appearance::dark : Appearance::light);
    auto backend = startHeldRun("Here is the first part of an answer that is still streaming in");
    const QImage streaming = view.grab().toImage();
    ASSERT_TRUE(streaming.save(outputPath(QStringLiteral("orb-streaming-%1.png").arg(dark ? "dark" : "light"))));
    finishRun(backend);
    session_->setShowingHistory(true);
    settle();
    ASSERT_TRUE(view.grab().toImage().save(outputPath(QStringLiteral("orb-history-%1.png").arg(dark ? "dark" : "light"))));
  }
}

// A whole conversation: a first answer with every kind of Markdown block, a
// second one with sources waiting on a tool call's approval, then the same
// conversation finished with its footer.
TEST_F(OrbViewTest, RendersAFullConversationLightAndDark) {
  const std::string answer =
      "## Reading the settings\n"
      "The function **opens** the file, fills in *defaults* and returns `Settings`. See "
      "[the guide](https://example.com/guide) or ~~the old notes~~.\n\n"
      "- reads `settings.json`\n- keeps **unknown** keys\n\n"
      "1. open\n2. parse\n\n"
      "> Nothing is written back.\n\n"
      "```cpp\nauto s = Settings::load(path);  // a long line that does not wrap inside the code block at all\n```\n\n"
      "---\n"
      "<b>HTML stays text</b>";
  for (const bool dark : {false, true}) {
    kit_->settings.setToolsEnabled(true);
    OrbView& view = open(editorContext("the quick brown fox"));
    Theme::setAppearance(&view, dark ? Appearance::dark : Appearance::light);
    session_->present("What does this function do?", answer);
    ScriptedBackend::Script ask;
    ask.events = {BackendEvent::textDelta("I'll save the summary next to the file."),
                  BackendEvent::citations({Citation{"Settings guide", "https://example.com/guide"},
                                           Citation{"A very long title of a reference page that needs cutting",
                                                    "https://example.org/reference"}}),
                  BackendEvent::toolCall(ToolCall("call_1", "write_file",
                                                  JSON::object({{"path", JSON("/tmp/summary.md")},
                                                                {"content", JSON("Summary")}}))),
                  BackendEvent::finished(std::nullopt)};
    kit_->backend = std::make_shared<ScriptedBackend>(
        std::vector<ScriptedBackend::Script>{ask, ScriptedBackend::answer({"Saved it as summary.md."})});
    kit_->settings.setWorkingDirectory("~/projects");
    session_->send("Save a summary", "Save a summary");
    ASSERT_TRUE(waitUntil([&] { return session_->pendingApproval().has_value(); }));
    settle();
    EXPECT_EQ(blocks(), "conversation approval");
    const QString side = dark ? QStringLiteral("dark") : QStringLiteral("light");
    ASSERT_TRUE(view.grab().toImage().save(outputPath(QStringLiteral("orb-conversation-approval-%1.png").arg(side))));
    ASSERT_TRUE(waitUntil([&] { return view_->approvalCard()->takesKeys(); }));
    view_->approvalCard()->allowButton().click();
    ASSERT_TRUE(waitUntil([&] { return !session_->isRunning(); }));
    settle();
    EXPECT_EQ(blocks(), "conversation footer");
    ASSERT_TRUE(view.grab().toImage().save(outputPath(QStringLiteral("orb-conversation-%1.png").arg(side))));
    // The whole conversation, unscrolled, as a still picture.
    OrbView still(*session_, kit_->settings, [] {}, [] {}, true);
    Theme::setAppearance(&still, dark ? Appearance::dark : Appearance::light);
    still.show();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    still.resize(still.sizeHint());
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    ASSERT_TRUE(still.grab().toImage().save(outputPath(QStringLiteral("orb-conversation-full-%1.png").arg(side))));
  }
}

// A saved chat of 500 turns in the orb, at its end, its middle and its top:
// the conversation shows the text of the turns there.
TEST_F(OrbViewTest, RendersALongChatAtItsEndMiddleAndTop) {
  for (const bool dark : {false, true}) {
    OrbView& view = open(editorContext());
    Theme::setAppearance(&view, dark ? Appearance::dark : Appearance::light);
    session_->open(test::savedChat(500));
    settle();
    ConversationList* list = view.conversation();
    QScrollBar* bar = list->scrollArea()->verticalScrollBar();
    EXPECT_EQ(list->height(), ConversationList::kMaximumHeight);
    const struct {
      const char* name;
      int value;
    } places[] = {{"end", bar->maximum()}, {"middle", bar->maximum() / 2}, {"top", 0}};
    for (const auto& place : places) {
      SCOPED_TRACE(place.name);
      bar->setValue(place.value);
      settle();
      // The turns in sight have views, and their texts are drawn: rows of
      // the conversation carry ink of the look.
      const QColor ink = Theme::ink.in(&view);
      const QImage shown = list->scrollArea()->viewport()->grab().toImage();
      int inked = 0;
      for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
          const QColor c = shown.pixelColor(x, y);
          if (std::abs(c.lightness() - ink.lightness()) < 40) {
            ++inked;
            break;
          }
        }
      }
      EXPECT_GT(inked, shown.height() / 3);
      bool questionInSight = false;
      for (std::size_t i = 0; i < session_->turns().size(); ++i) {
        const TurnView* turn = list->turnView(i);
        if (!turn) continue;
        const QRect inViewport(turn->mapTo(list->scrollArea()->viewport(), QPoint()), turn->size());
        if (inViewport.intersects(list->scrollArea()->viewport()->rect()))
          questionInSight = questionInSight || !turn->question()->toPlainText().isEmpty();
      }
      EXPECT_TRUE(questionInSight);
      const QString side = dark ? QStringLiteral("dark") : QStringLiteral("light");
      ASSERT_TRUE(view.grab().toImage().save(
          outputPath(QStringLiteral("orb-long-chat-%1-%2.png").arg(QLatin1String(place.name), side))));
    }
  }
}

// A key that wraps the prompt to a second line makes the card taller; the
// turns of a long chat below it only move: at most the few turns in sight
// are measured again, not the chat, and none of their texts is laid out
// again.
TEST_F(OrbViewTest, AKeyThatWrapsThePromptLaysOutNoTurnAgain) {
  OrbView& view = open(editorContext());
  session_->open(test::savedChat(500));
  settle();
  int layouts = 0;
  for (MarkdownText* text : view.conversation()->findChildren<MarkdownText*>())
    QObject::connect(text->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged,
                     [&] { ++layouts; });
  PromptEdit* edit = view.promptField()->edit();
  const int height = view.height();
  const std::size_t measures = view.conversation()->turnMeasures();
  const std::size_t cardDraws = view.cardDraws();
  for (int key = 0; key < 100 && edit->visibleLines() == 1; ++key) {
    QTest::keyClick(edit, Qt::Key_A);
    settle();
  }
  ASSERT_EQ(edit->visibleLines(), 2);
  EXPECT_GT(view.height(), height);
  EXPECT_LE(view.conversation()->turnMeasures() - measures, 20u);
  EXPECT_EQ(layouts, 0);
  // The taller card is the one drawn before, its straight middle stretched,
  // and its edge and shadow show as if drawn at the new height.
  EXPECT_EQ(view.cardDraws(), cardDraws);
  const QImage shown = view.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QImage drawn(shown.size(), QImage::Format_ARGB32_Premultiplied);
  drawn.fill(Qt::transparent);
  {
    QPainter p(&drawn);
    p.setRenderHint(QPainter::Antialiasing);
    const int card = view.height() - 2 * OrbView::kPadding - OrbView::kShadow;
    Paint::card(p, QRectF(OrbView::kPadding, OrbView::kPadding, OrbView::kCardWidth, card), OrbView::kRadius,
                Theme::paper.in(&view), Theme::edge.in(&view), OrbView::kBorder, Theme::drop.in(&view),
                QPointF(OrbView::kShadow, OrbView::kShadow));
  }
  int differing = 0;
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x)
      if ((x >= shown.width() - 12 || y >= shown.height() - 12) && shown.pixel(x, y) != drawn.pixel(x, y)) ++differing;
  EXPECT_EQ(differing, 0);
}

// The same key with the orb in its panel, after the card grew to the chat
// at once or over its frames: the card grows by a line inside the window it
// has, so the window keeps its size and is not painted whole again; the
// blocks below the prompt are moved on screen by copying their pixels (no
// turn in sight paints), and what shows there then is what a whole new
// paint of the orb shows, as it does after the card's growth.
TEST_F(OrbViewTest, AKeyThatWrapsThePromptKeepsItsWindowAndPaintsNoTurn) {
  for (const bool reduced : {true, false}) {
    SCOPED_TRACE(reduced ? "reduced motion" : "animated");
    Motion::setReduced(reduced);
    OrbPanel panel;
    OrbView* view = openInPanel(panel);
    ASSERT_NE(view, nullptr);
    session_->open(test::savedChat(500));
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    ASSERT_TRUE(waitUntil([&] { return !view->isAnimating(); }));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    ASSERT_TRUE(view->conversation()->isVisible());
    // What shows below a row: what a whole new paint of the orb gives there
    // (where the card is opaque: the test platform's windows have no alpha).
    const auto differingBelow = [&](int below) {
      QPaintDevice* device = panel.backingStore()->paintDevice();
      EXPECT_EQ(device->devType(), QInternal::Image);
      const QImage onScreen = static_cast<QImage*>(device)->convertToFormat(QImage::Format_ARGB32_Premultiplied);
      const QImage whole = panel.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
      QRect differing;
      for (int y = below; y < view->height(); ++y)
        for (int x = 0; x < view->width(); ++x)
          if (qAlpha(whole.pixel(x, y)) == 255 && onScreen.pixel(x, y) != whole.pixel(x, y))
            differing |= QRect(x, y, 1, 1);
      return differing;
    };
    const auto belowPrompt = [&] {
      return view->promptField()->mapTo(&panel, QPoint(0, view->promptField()->height())).y() + 1;
    };
    EXPECT_EQ(differingBelow(belowPrompt()), QRect()) << "the card's edge where it grew";

    struct Paints : QObject {
      QWidget* within = nullptr;
      int turns = 0, window = 0;
      bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
          auto* widget = static_cast<QWidget*>(watched);
          if (within->isAncestorOf(widget)) ++turns;
        } else if (event->type() == QEvent::Resize && watched->isWidgetType() &&
                   static_cast<QWidget*>(watched)->isWindow()) {
          ++window;
        }
        return false;
      }
    } paints;
    paints.within = view->conversation();
    qApp->installEventFilter(&paints);

    PromptEdit* edit = view->promptField()->edit();
    const QSize window = panel.size();
    const int height = view->height();
    for (int key = 0; key < 100 && edit->visibleLines() == 1; ++key) {
      QTest::keyClick(edit, Qt::Key_A);
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    qApp->removeEventFilter(&paints);
    ASSERT_EQ(edit->visibleLines(), 2);
    EXPECT_GT(view->height(), height) << "the card is a line taller";
    EXPECT_EQ(panel.frame().height(), view->height());
    EXPECT_EQ(panel.size(), window) << "the window keeps its size";
    EXPECT_EQ(paints.window, 0);
    EXPECT_EQ(paints.turns, 0) << "the turns in sight are moved, not painted again";
    EXPECT_FALSE(panel.mask().boundingRect().bottom() >= view->height()) << "the rows to spare are cut away";
    EXPECT_EQ(differingBelow(belowPrompt()), QRect()) << "what moved";
    panel.setContentView(nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    session_.reset();
  }
}

// A week of the prompt in its panel, with a conversation open: a held key
// up to the prompt's most lines and Backspace held back down, all selected
// and deleted, a many-line paste and its undo, the appearance switched, a
// new chat. After each, what shows on the card is what a whole new paint
// of the orb shows there (no old edge, no line of old content), and the
// rows to spare stay cut away.
TEST_F(OrbViewTest, ThePromptsLinesComingAndGoingLeaveNothingStaleOnTheCard) {
  OrbPanel panel;
  OrbView* view = openAnimatedInPanel(panel);
  ASSERT_NE(view, nullptr);
  session_->open(test::savedChat(40));
  PromptEdit* edit = view->promptField()->edit();
  const auto settled = [&] {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    const bool still = waitUntil([&] { return !view->isAnimating(); });
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    return still;
  };
  ASSERT_TRUE(settled());
  const auto keys = [&](Qt::Key key, int times, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    for (int k = 0; k < times; ++k) {
      QTest::keyClick(edit, key, modifiers);
      QCoreApplication::processEvents();
    }
  };
  const auto type = [&](int lines) {
    for (int k = 0; k < 2000 && edit->visibleLines() < lines; ++k) {
      QTest::keyClick(edit, Qt::Key_A);
      QCoreApplication::processEvents();
    }
  };
  const auto paste = [&](const QString& text) {
    QApplication::clipboard()->setText(text);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
  };
  QString manyLines;
  for (int i = 0; i < 30; ++i) manyLines += QStringLiteral("line %1\n").arg(i);
  struct Step {
    const char* name;
    std::function<void()> act;
  };
  const Step steps[] = {
      {"typed to the most lines", [&] { type(PromptEdit::kMaxLines); }},
      {"Backspace held back to one line", [&] { keys(Qt::Key_Backspace, int(edit->toPlainText().size())); }},
      {"typed again", [&] { type(PromptEdit::kMaxLines); }},
      {"all selected and deleted", [&] {
         keys(Qt::Key_A, 1, Qt::ControlModifier);
         keys(Qt::Key_Delete, 1);
       }},
      {"many lines pasted", [&] { paste(manyLines); }},
      {"the paste undone", [&] { keys(Qt::Key_Z, 1, Qt::ControlModifier); }},
      {"three lines", [&] { type(3); }},
      {"closed and opened again", [&] {
         panel.orderOut();
         panel.setContentView(nullptr);
         QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
         view = new OrbView(*session_, kit_->settings, [] {}, [] {});
         panel.setContentView(view);
         panel.makeKeyAndOrderFront();
         ASSERT_TRUE(waitUntil([&] { return panel.isVisible() && panel.windowHandle()->isExposed(); }));
         edit = view->promptField()->edit();
         type(2);
       }},
      {"dark", [&] { switchAppearance(Appearance::dark); }},
      {"a new chat", [&] { view->newChatButton()->click(); }},
      {"light", [&] { switchAppearance(Appearance::light); }},
  };
  int index = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    ASSERT_TRUE(settled());
    // The answers' text in the appearance's ink: nearer it than the paper.
    int texts = 0;
    for (MarkdownText* text : view->findChildren<MarkdownText*>()) {
      if (!text->isVisible()) continue;
      const QImage glyphs = text->grab().toImage().convertToFormat(QImage::Format_ARGB32);
      const QColor ink = Theme::ink.in(text), paper = Theme::paper.in(text);
      const auto distance = [](QRgb a, const QColor& b) {
        return std::abs(qRed(a) - b.red()) + std::abs(qGreen(a) - b.green()) + std::abs(qBlue(a) - b.blue());
      };
      bool drawn = false, inked = false;
      for (int y = 0; y < glyphs.height() && !inked; ++y)
        for (int x = 0; x < glyphs.width() && !inked; ++x) {
          const QRgb pixel = glyphs.pixel(x, y);
          if (qAlpha(pixel) < 200) continue;
          drawn = true;
          inked = distance(pixel, ink) < distance(pixel, paper);
        }
      if (!drawn) continue;
      ++texts;
      EXPECT_TRUE(inked) << "text in " << qPrintable(ink.name()) << " on " << qPrintable(paper.name());
    }
    if (session_->turns().empty()) EXPECT_EQ(texts, 0);
    else EXPECT_GT(texts, 0);
    expectCardAsPaintedWhole(panel, *view, QStringLiteral("orb-prompt-week-%1.png").arg(++index));
  }
}

// The card growing to a saved chat's height, or to a streamed answer's,
// resizes its window once, to the whole growth: not back down and up again
// as its frames go by (each a new window surface, painted whole).
TEST_F(OrbViewTest, TheCardsGrowthResizesItsWindowOnceToTheWholeGrowth) {
  std::string answer;
  for (int i = 0; i < 20; ++i) answer += "A sentence of the answer that wraps over a line or two in the orb. ";
  const std::vector<std::pair<const char*, std::function<void(OrbSession&)>>> growths = {
      {"a saved chat opened", [](OrbSession& session) { session.open(test::savedChat(40)); }},
      {"an answer streamed",
       [&](OrbSession& session) {
         ScriptedBackend::Script script;
         script.events = {BackendEvent::textDelta("The first words. "), BackendEvent::textDelta(answer),
                          BackendEvent::finished(std::nullopt)};
         kit_->backend = std::make_shared<ScriptedBackend>(std::vector<ScriptedBackend::Script>{script});
         session.send("Say hello", "Say hello");
       }},
  };
  for (const auto& [name, grow] : growths) {
    SCOPED_TRACE(name);
    OrbPanel panel;
    OrbView* view = openAnimatedInPanel(panel);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !view->isAnimating(); }));
    const int before = panel.height();
    struct Heights : QObject {
      std::vector<int> seen;
      bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize) seen.push_back(static_cast<QResizeEvent*>(event)->size().height());
        return false;
      }
    } resizes;
    panel.installEventFilter(&resizes);
    const std::vector<int>& heights = resizes.seen;
    grow(*session_);
    ASSERT_TRUE(waitUntil([&] { return view->isAnimating(); }));
    ASSERT_TRUE(waitUntil([&] { return !session_->isRunning() && !view->isAnimating(); }));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    ASSERT_FALSE(heights.empty());
    EXPECT_GT(heights.front(), before);
    EXPECT_EQ(heights.size(), 1u) << "heights " << ::testing::PrintToString(heights);
    EXPECT_GE(panel.height(), view->height()) << "the card at rest fits its window";
  }
}

// A key that wraps the prompt while the card still grows from the answer's
// first words, and more of the answer streaming in while the prompt wraps
// back: once the card is at rest, it shows what a whole paint shows.
TEST_F(OrbViewTest, AWrapWhileTheCardGrowsFromAnAnswerLeavesNothingStale) {
  OrbPanel panel;
  OrbView* view = openAnimatedInPanel(panel);
  ASSERT_NE(view, nullptr);
  ScriptedBackend::Script script;
  std::string longer;
  for (int i = 0; i < 12; ++i) longer += "A sentence of the answer that wraps over a line or two in the orb. ";
  script.events = {BackendEvent::textDelta("The first words of the answer. "), BackendEvent::textDelta(longer),
                   BackendEvent::finished(std::nullopt)};
  script.holdBefore = 1;
  auto backend = std::make_shared<ScriptedBackend>(std::vector<ScriptedBackend::Script>{script});
  kit_->backend = backend;
  session_->send("Say hello", "Say hello");
  ASSERT_TRUE(waitUntil([&] { return backend->holding() && view->isAnimating(); }));
  PromptEdit* edit = view->promptField()->edit();
  for (int k = 0; k < 500 && edit->visibleLines() < 2; ++k) QTest::keyClick(edit, Qt::Key_A);
  EXPECT_TRUE(view->isAnimating()) << "wrapped while the card grows";
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  backend->release();
  for (int k = 0; k < 500 && edit->visibleLines() > 1; ++k) {
    QTest::keyClick(edit, Qt::Key_Backspace);
    QCoreApplication::processEvents();
  }
  ASSERT_TRUE(waitUntil([&] { return !session_->isRunning() && !view->isAnimating(); }));
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  expectCardAsPaintedWhole(panel, *view, QStringLiteral("orb-wrap-while-growing.png"));
}

TEST_F(OrbViewTest, BlocksFollowTheConversationAndTheSuggestions) {
  // A fresh orb without accessibility and without a selection: the notice
  // and the context row, nothing else.
  kit_->trusted = false;
  open(editorContext());
  EXPECT_EQ(blocks(), "notice context");
  EXPECT_EQ(titleButtons(), "history close");

  // With a selection and accessibility: the text actions instead of the notice.
  kit_->trusted = true;
  open(editorContext("the quick brown fox"));
  EXPECT_EQ(blocks(), "context actions");
  EXPECT_EQ(view_->actionsRow()->keys().size(), 4u);
  EXPECT_TRUE(view_->actionsRow()->moreButton()) << "five starter actions: four keys and More";
  // No actions at all: no row.
  kit_->settings.setActions({});
  settle();
  EXPECT_EQ(blocks(), "context");

  // A command being typed: the list replaces the rows under the prompt.
  session_->setDraft("/");
  settle();
  EXPECT_EQ(blocks(), "suggestions");
  session_->setDraft("/ new");
  settle();
  EXPECT_EQ(blocks(), "context");

  // An answer: the conversation and the footer, and the New chat key.
  session_->setDraft("");
  session_->present("Q", "An answer");
  settle();
  EXPECT_EQ(blocks(), "conversation footer");
  EXPECT_EQ(titleButtons(), "new history close");

  // While a run goes, no footer; it comes back with the answer.
  auto backend = startHeldRun();
  EXPECT_EQ(blocks(), "conversation");
  finishRun(backend);
  EXPECT_EQ(blocks(), "conversation footer");

  // A run that ended with an error and no answer: no footer.
  session_->present("Q2", "");
  settle();
  EXPECT_EQ(blocks(), "conversation");

  // The voice error line.
  session_->startRecording();  // the test recorder cannot record: its failure is the notice
  EXPECT_TRUE(waitUntil([&] { return session_->voiceError().has_value(); }));
  settle();
  EXPECT_EQ(blocks(), "conversation error");
  EXPECT_EQ(view_->voiceErrorText().toStdString(), *session_->voiceError());

  // The saved chats replace the working area.
  session_->setShowingHistory(true);
  settle();
  EXPECT_EQ(blocks(), "history");
  EXPECT_EQ(view_->titleText(), "History");
  EXPECT_EQ(titleButtons(), "history close");
  EXPECT_TRUE(view_->historyButton()->isOn());
  EXPECT_EQ(view_->historyButton()->toolTip(), "Back to the chat (Ctrl+Y)");
  session_->setShowingHistory(false);
  settle();
  EXPECT_EQ(view_->historyButton()->toolTip(), "History (Ctrl+Y)");
  EXPECT_FALSE(view_->historyButton()->isOn());
}

// The card is made only once a tool call waits: an orb opens without one.
TEST_F(OrbViewTest, AnApprovalWaitsInItsCard) {
  kit_->settings.setToolsEnabled(true);
  open(editorContext());
  EXPECT_EQ(view_->approvalCard(), nullptr);
  ScriptedBackend::Script ask;
  ask.events = {BackendEvent::toolCall(ToolCall("call_1", "write_file", JSON::object({{"path", JSON("/tmp/x.txt")},
                                                                                       {"content", JSON("hi")}}))),
                BackendEvent::finished(std::nullopt)};
  kit_->backend = std::make_shared<ScriptedBackend>(
      std::vector<ScriptedBackend::Script>{ask, ScriptedBackend::answer({"Done."})});
  kit_->settings.setWorkingDirectory("~/projects");
  session_->send("Write it", "Write it");
  ASSERT_TRUE(waitUntil([&] { return session_->pendingApproval().has_value(); }));
  settle();
  EXPECT_EQ(blocks(), "conversation approval");
  EXPECT_FALSE(view_->approvalCard()->summaryText().isEmpty());
  EXPECT_EQ(view_->approvalCard()->folderText().toStdString(), "in " + std::string(std::getenv("HOME")) + "/projects");
  ASSERT_TRUE(waitUntil([&] { return view_->approvalCard()->takesKeys(); }));
  view_->approvalCard()->denyButton().click();
  EXPECT_FALSE(session_->pendingApproval());
  EXPECT_TRUE(waitUntil([&] { return !session_->isRunning(); }));
}

TEST_F(OrbViewTest, TheTitleNamesTheAppAndTellsTheProviderAndModel) {
  struct Case {
    const char* name;
    std::optional<std::string> app;
    std::optional<std::string> window;
    Provider provider;
    std::string model;
    std::string title;
    std::string help;
  };
  const std::vector<Case> cases = {
      {"app and window", "Text Editor", "notes.txt", Provider::openAI, "gpt-5", "Text Editor",
       "notes.txt\nOpenAI API key · gpt-5"},
      {"no app", std::nullopt, std::nullopt, Provider::openRouter, "", "Velmo", "OpenRouter · no model chosen"},
      {"a window named like the app", "Files", "Files", Provider::local, "llama", "Files", "Files\nLocal · llama"},
      {"an empty window title", "Files", "", Provider::chatGPT, "gpt-5", "Files", "ChatGPT plan · gpt-5"},
  };
  for (const Case& c : cases) {
    kit_->settings.setProvider(c.provider);
    kit_->settings.setModel(c.model);
    CapturedContext context;
    context.appName = c.app;
    context.windowTitle = c.window;
    open(context);
    EXPECT_EQ(view_->titleText().toStdString(), c.title) << c.name;
    EXPECT_EQ(view_->titleHelp().toStdString(), c.help) << c.name;
    EXPECT_EQ(OrbView::shows(view_->planButton()), c.provider == Provider::chatGPT) << c.name;
  }
}

TEST_F(OrbViewTest, AnAssistantOrAProjectShowInTheTitleBar) {
  Assistant writer;
  writer.id = "5C3A0F12-0000-4000-8000-000000000001";
  writer.name = "Writer";
  writer.character = "fox";
  kit_->settings.setAssistants({writer});
  Project project;
  project.id = "5C3A0F12-0000-4000-8000-000000000002";
  project.name = "Launch";
  open(editorContext());
  session_->setAssistant(writer);
  session_->setProject(project);
  settle();
  EXPECT_EQ(titleButtons(), "assistant project history close");
  EXPECT_EQ(view_->assistantButton()->toolTip(),
            "Talking to Writer. Click to go back to Velmo, or type @ to pick another.");
  EXPECT_EQ(view_->projectLabel()->toolTip(),
            "Project: its notes and files go with your questions. Type /project none to leave it.");
  {
    // The title bar's face is the assistant's fox, happy: the picture is for
    // the eye, the check for the fox's orange at the face.
    const QImage image = view_->grab().toImage();
    ASSERT_TRUE(image.save(outputPath(QStringLiteral("orb-assistant-light.png"))));
    const QPoint face = view_->assistantButton()->mapTo(view_.get(), QPoint(8, view_->assistantButton()->height() / 2));
    const QColor fox = PixelAvatar::look(AvatarCharacter::fox, false).colors.at('b');
    bool found = false;
    for (int dx = -8; dx <= 8 && !found; ++dx) {
      for (int dy = -8; dy <= 8 && !found; ++dy) found = image.pixel(face + QPoint(dx, dy)) == fox.rgba();
    }
    EXPECT_TRUE(found);
  }
  // Clicking the assistant goes back to Velmo itself.
  view_->assistantButton()->click();
  settle();
  EXPECT_FALSE(session_->assistant());
  EXPECT_EQ(titleButtons(), "project history close");
  // With the saved chats showing: neither.
  session_->setAssistant(writer);
  session_->setShowingHistory(true);
  settle();
  EXPECT_EQ(titleButtons(), "history close");
}

// The keys themselves are pressed in the desktop tests (tests/x11/orb_test.cpp):
// here, which control carries which shortcut, and when each control shows.
TEST_F(OrbViewTest, EachKeyboardCommandBelongsToAControlThatShowsOnlyWhenItMayRun) {
  open(editorContext("some selected words"));
  PromptField& field = *view_->promptField();
  EXPECT_EQ(view_->newChatButton()->shortcut(), QKeySequence(QStringLiteral("Ctrl+N")));
  EXPECT_EQ(view_->newChatButton()->toolTip(), "New chat (Ctrl+N)");
  EXPECT_EQ(view_->historyButton()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Y")));
  EXPECT_EQ(view_->closeButton()->toolTip(), "Close (Esc)");
  EXPECT_EQ(field.micButton()->shortcut(), QKeySequence(QStringLiteral("Ctrl+D")));
  EXPECT_EQ(field.micButton()->toolTip(), "Dictate (Ctrl+D), or hold the hotkey");
  EXPECT_EQ(field.talkButton()->toolTip(), "Talk with Velmo: it listens, answers aloud, and listens again (/talk)");
  const auto& keys = view_->actionsRow()->keys();
  ASSERT_EQ(keys.size(), 4u);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(keys[i]->shortcut(), QKeySequence(QStringLiteral("Ctrl+%1").arg(i + 1))) << i;
    EXPECT_EQ(keys[i]->toolTip(), ActionsRow::help(kit_->settings.actions()[i], int(i) + 1));
  }
  EXPECT_EQ(view_->actionsRow()->moreButton()->shortcut(), QKeySequence()) << "the fifth action has no key";
  SelectionAction replace;
  replace.output = SelectionAction::Output::replace;
  EXPECT_EQ(ActionsRow::help(replace, 2), "Replaces the selection (Ctrl+2)");

  // New chat shows with turns, not with the saved chats; the mic and talk
  // keys go away during a run.
  EXPECT_FALSE(OrbView::shows(view_->newChatButton()));
  session_->present("Q", "A");
  settle();
  EXPECT_TRUE(OrbView::shows(view_->newChatButton()));
  AnswerFooter& footer = *view_->footer();
  EXPECT_EQ(footer.insertButton().shortcut(), QKeySequence(QStringLiteral("Ctrl+Return")));
  EXPECT_EQ(footer.insertButton().toolTip(), "Paste the answer into Text Editor (Ctrl+Return)");
  EXPECT_EQ(footer.replaceButton().shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+Return")));
  EXPECT_EQ(footer.replaceButton().toolTip(), "Replace the selection (Ctrl+Shift+Return)");
  EXPECT_TRUE(OrbView::shows(&footer.replaceButton()));
  EXPECT_EQ(footer.copyButton().shortcut(), QKeySequence(QStringLiteral("Ctrl+Alt+C")));
  EXPECT_EQ(footer.copyButton().toolTip(), "Copy (Ctrl+Alt+C)");
  EXPECT_EQ(AnswerFooter::insertHelp(CapturedContext{}), "Paste the answer into the app (Ctrl+Return)");
  session_->setShowingHistory(true);
  settle();
  EXPECT_FALSE(OrbView::shows(view_->newChatButton()));
  session_->setShowingHistory(false);
  auto backend = startHeldRun();
  EXPECT_FALSE(OrbView::shows(field.micButton()));
  EXPECT_FALSE(OrbView::shows(field.talkButton()));
  EXPECT_FALSE(OrbView::shows(view_->footer()));
  finishRun(backend);
  EXPECT_TRUE(OrbView::shows(field.micButton()));
  // Without chat history there is no History key.
  kit_->settings.setSaveHistory(false);
  settle();
  EXPECT_FALSE(OrbView::shows(view_->historyButton()));
  // The close key calls the orb's close.
  view_->closeButton()->click();
  EXPECT_EQ(closes_, 1);
}

// A card takes Ctrl+Return only once it has been on screen for the
// reading time, and the key allows the call the card shows; the answer's
// Insert waits the same way once the answer is in.
TEST_F(OrbViewTest, TheCardAndTheFooterTakeTheirKeyOnlyOnceRead) {
  kit_->settings.setToolsEnabled(true);
  ScriptedBackend::Script ask;
  ask.events = {BackendEvent::toolCall(ToolCall("w", "write_file",
                                                JSON::object({{"path", JSON("plan.txt")}, {"content", JSON("x")}}))),
                BackendEvent::finished(std::nullopt)};
  kit_->backend = std::make_shared<ScriptedBackend>(
      std::vector<ScriptedBackend::Script>{ask, ScriptedBackend::answer({"Written."})});
  open(editorContext("some words"));
  activate();
  session_->send("Write a plan", "Write a plan");
  ASSERT_TRUE(waitUntil([&] { return session_->pendingApproval().has_value() && OrbView::shows(view_->approvalCard()); }));
  QWidget* window = view_->window();
  // At once: too soon to have been read.
  EXPECT_FALSE(view_->approvalCard()->takesKeys());
  QTest::keyClick(window, Qt::Key_Return, Qt::ControlModifier);
  view_->approvalCard()->allowButton().click();
  EXPECT_TRUE(session_->pendingApproval().has_value()) << "allowed before it could be read";
  ASSERT_TRUE(waitUntil([&] { return view_->approvalCard()->takesKeys(); }));
  QTest::keyClick(window, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_FALSE(session_->pendingApproval().has_value());
  ASSERT_TRUE(waitUntil([&] { return !session_->isRunning() && OrbView::shows(view_->footer()); }));
  settle();
  EXPECT_FALSE(view_->footer()->takesKeys());
  QTest::keyClick(window, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_TRUE(kit_->insertions.empty()) << "inserted as the answer came";
  ASSERT_TRUE(waitUntil([&] { return view_->footer()->takesKeys(); }));
  QTest::keyClick(window, Qt::Key_Return, Qt::ControlModifier);
  ASSERT_EQ(kit_->insertions.size(), 1u);
  EXPECT_EQ(kit_->insertions[0].mode, TextInserter::Mode::insert);
}

// Copy puts the answer alone on the clipboard and plays the copy cue.
TEST_F(OrbViewTest, TheFooterCopiesAndDeliversTheAnswer) {
  open(editorContext("some words"));
  session_->present("Q", "The answer");
  settle();
  kit_->cues.clear();
  view_->footer()->copyButton().click();
  EXPECT_EQ(kit_->clipboard, "The answer");
  EXPECT_EQ(kit_->cues, std::vector<SoundDesign::Sound>{SoundDesign::Sound::copy});
  view_->footer()->replaceButton().click();
  ASSERT_EQ(kit_->insertions.size(), 1u);
  EXPECT_EQ(kit_->insertions[0].mode, TextInserter::Mode::replace);
}

// An orb left alone after an answer paints only what changes: the
// character's steps (their own rectangle, none of the card under them) and
// the prompt's caret.
TEST_F(OrbViewTest, AtRestOnlyTheCharacterAndTheCaretPaint) {
  QApplication::setCursorFlashTime(1000);
  OrbView& view = open(editorContext());
  session_->present("What does this function do?",
                    "It reads the settings file and fills in the **defaults**.\n\n- nothing is written back");
  settle();
  kit_->status.setPhase(AssistantStatus::Phase::ready);
  activate();
  PromptEdit* edit = view.promptField()->edit();
  ASSERT_TRUE(waitUntil([&] { return edit->hasFocus(); }));
  MiniCharacter* character = view.miniCharacter();
  QWidget* caret = edit->viewport();
  struct Paints : QObject {
    std::map<QObject*, int> counts;
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++counts[watched];
      return false;
    }
  } paints;
  // What opening, answering and focusing set going is over once the caret
  // has blinked twice.
  caret->installEventFilter(&paints);
  ASSERT_TRUE(waitUntil([&] { return paints.counts[caret] >= 2; }));
  paints.counts.clear();
  view.installEventFilter(&paints);
  for (QWidget* w : view.findChildren<QWidget*>()) w->installEventFilter(&paints);
  // The character steps (its hop) a few times a second as the caret blinks.
  ASSERT_TRUE(waitUntil([&] { return paints.counts[caret] >= 6 && paints.counts[character] >= 3; },
                        std::chrono::seconds(60)));
  for (const auto& [widget, count] : paints.counts) {
    if (widget == character || widget == caret || count == 0) continue;
    ADD_FAILURE() << widget->metaObject()->className() << " '" << widget->objectName().toStdString()
                  << "' painted " << count << " times at rest";
  }
}

// The character on the card through a week at rest, its clock held still
// so that only what happens to it can change its picture: the appearance
// switched back and forth, its phases one after another and all at once,
// another character chosen, the orb hidden (no paint meanwhile, whatever
// changes) and shown again, the card grown by an answer and a new chat.
// Each time the window shows, where its shape lets it, what a whole paint
// shows, with no repaint asked for.
TEST_F(OrbViewTest, TheCharacterOnTheCardFollowsWhatChangesAtRest) {
  Motion::setReduced(false);
  // No caret beat for the character's steps to keep: its clock is the one
  // held still, and the caret paints nothing on its own.
  const int flash = QApplication::cursorFlashTime();
  QApplication::setCursorFlashTime(0);
  switchAppearance(Appearance::light);
  kit_->status.setPhase(AssistantStatus::Phase::ready);
  OrbPanel panel;
  OrbView* view = openInPanel(panel);
  ASSERT_NE(view, nullptr);
  MiniCharacter* character = view->miniCharacter();
  const double still = dates::secondsSinceReferenceDate(dates::now());
  character->setClock([still] { return still; });
  character->update();
  testing::PaintCount paints;
  character->installEventFilter(&paints);
  const auto settled = [&] {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    const bool done = waitUntil([&] { return !view->isAnimating(); });
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    return done;
  };
  const auto phase = [&](AssistantStatus::Phase p) { return [&, p] { kit_->status.setPhase(p); }; };
  const auto hidden = [&](const std::function<void()>& meanwhile) {
    return [&, meanwhile] {
      panel.orderOut();
      ASSERT_TRUE(waitUntil([&] { return !panel.isVisible(); }));
      EXPECT_FALSE(character->isAnimating());
      const int before = paints.count;
      meanwhile();
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
      EXPECT_EQ(paints.count, before) << "painted while hidden";
      panel.makeKeyAndOrderFront();
      ASSERT_TRUE(waitUntil([&] { return panel.isVisible() && panel.windowHandle()->isExposed(); }));
      EXPECT_TRUE(character->isAnimating());
    };
  };
  using P = AssistantStatus::Phase;
  struct Step {
    const char* name;
    std::function<void()> act;
  };
  const Step steps[] = {
      {"at rest", [] {}},
      {"dark", [] { switchAppearance(Appearance::dark); }},
      {"light", [] { switchAppearance(Appearance::light); }},
      {"dark again", [] { switchAppearance(Appearance::dark); }},
      {"listening", phase(P::listening)},
      {"thinking", phase(P::thinking)},
      {"streaming", phase(P::streaming)},
      {"ready", phase(P::ready)},
      {"error", phase(P::error)},
      {"phases in quick succession",
       [&] {
         for (const P p : {P::ready, P::listening, P::thinking, P::streaming, P::ready, P::error, P::ready})
           kit_->status.setPhase(p);
       }},
      {"another character",
       [&] {
         kit_->settings.setAvatarCharacter(kit_->settings.avatarCharacter() == AvatarCharacter::bot
                                               ? AvatarCharacter::cat
                                               : AvatarCharacter::bot);
       }},
      {"hidden and shown", hidden([] {})},
      {"hidden, switched to light and a new phase, shown", hidden([&] {
         switchAppearance(Appearance::light);
         kit_->status.setPhase(P::thinking);
       })},
      {"an answer grows the card", [&] { session_->present("What is new?", "Two things:\n\n- one\n- two"); }},
      {"dark with the answer", [] { switchAppearance(Appearance::dark); }},
      {"a new chat", [&] { view->newChatButton()->click(); }},
      {"light at last", [] { switchAppearance(Appearance::light); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    ASSERT_TRUE(settled());
    QPaintDevice* device = panel.backingStore()->paintDevice();
    ASSERT_EQ(device->devType(), QInternal::Image);
    const QImage onScreen = static_cast<QImage*>(device)->convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage whole = panel.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // In the window's pixels, at whatever ratio to points it has.
    const qreal ratio = panel.devicePixelRatioF();
    const QRegion shape = panel.mask();
    QRect differing;
    const int rows = std::min(int(view->height() * ratio), onScreen.height());
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < int(view->width() * ratio); ++x)
        if (shape.contains(QPoint(int(x / ratio), int(y / ratio))) && qAlpha(whole.pixel(x, y)) == 255 &&
            onScreen.pixel(x, y) != whole.pixel(x, y))
          differing |= QRect(x, y, 1, 1);
    const QPoint at = character->mapTo(&panel, QPoint());
    EXPECT_EQ(differing, QRect()) << "the character at " << at.x() << "," << at.y();
    // A whole paint draws the character from the same pictures: below the
    // card's top edge the character stands on plain paper, and what shows
    // there is the character drawn afresh on the paper of now.
    const bool dark = Theme::appearanceOf(character) == Appearance::dark;
    QImage fresh(character->size() * ratio, QImage::Format_ARGB32_Premultiplied);
    fresh.setDevicePixelRatio(ratio);
    fresh.fill(Theme::paper.in(character));
    {
      QPainter p(&fresh);
      PixelAvatar::Pose pose = character->poseAt(still);
      if (pose.stars) pose.stars = *pose.stars % 8;
      PixelAvatar::draw(p, pose, kit_->settings.avatarCharacter(), QSizeF(character->size()), dark, false,
                        MiniCharacter::kCell);
    }
    int stale = 0;
    const QPoint from = (QPointF(at) * ratio).toPoint();
    for (int y = int(6 * ratio); y < fresh.height(); ++y)
      for (int x = 0; x < fresh.width(); ++x)
        if (onScreen.pixel(from + QPoint(x, y)) != fresh.pixel(x, y)) ++stale;
    EXPECT_EQ(stale, 0) << "pixels of the character unlike it drawn afresh, " << (dark ? "dark" : "light");
  }
  switchAppearance(Appearance::light);
  QApplication::setCursorFlashTime(flash);
}

// A paint of an orb at rest is the last work it gives the event loop: no
// second paint follows, and no turn of the loop that delivers nothing (a
// wake for nothing came after every paint, doubling the wakes of an orb
// whose character steps and caret blinks). Timers elsewhere may fire.
TEST_F(OrbViewTest, APaintAtRestIsTheLastWorkItGivesTheEventLoop) {
  OrbView& view = open(editorContext());
  session_->present("What does this function do?",
                    "It reads the settings file and fills in the **defaults**.\n\n- nothing is written back");
  settle();
  // Only the paints asked for here: the character's frames stop.
  view.miniCharacter()->hide();
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  ASSERT_TRUE(waitUntil([&] { return !view.isAnimating(); }));
  struct Delivered : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent*) override {
      ++count;
      return false;
    }
  } delivered;
  QCoreApplication::instance()->installEventFilter(&delivered);
  int paints = 0;
  QObject::connect(&view, &OrbView::painted, [&] { ++paints; });
  // A step of the character's size, and the whole card.
  for (const QRect& area : {QRect(40, 20, 32, 46), view.rect()}) {
    SCOPED_TRACE(area.width());
    while (dispatcher->processEvents(QEventLoop::AllEvents)) {
    }
    paints = 0;
    view.update(area);
    // The loop's own turns, one at a time: a wait for the paint that
    // served events for a while would take the turns after it too.
    for (int turn = 0; turn < 20 && paints == 0; ++turn) dispatcher->processEvents(QEventLoop::AllEvents);
    ASSERT_GT(paints, 0);
    const int painted = paints;
    int emptyTurns = 0;
    for (int turn = 0; turn < 20; ++turn) {
      delivered.count = 0;
      if (!dispatcher->processEvents(QEventLoop::AllEvents)) break;
      if (delivered.count == 0) ++emptyTurns;
    }
    EXPECT_EQ(paints, painted) << "painted again after the paint";
    EXPECT_EQ(emptyTurns, 0) << "turns of the event loop that delivered nothing after the paint";
  }
  QCoreApplication::instance()->removeEventFilter(&delivered);
}

TEST_F(OrbViewTest, ASnapshotDrawsStillTextAndNoNotice) {
  kit_->trusted = false;
  open(editorContext(), /*snapshot=*/true);
  EXPECT_EQ(blocks(), "context");
  PromptField& field = *view_->promptField();
  EXPECT_FALSE(OrbView::shows(field.edit()));
  ASSERT_TRUE(OrbView::shows(field.staticText()));
  EXPECT_EQ(field.staticText()->text(), "Ask anything…");
  session_->setDraft("A draft");
  settle();
  EXPECT_EQ(field.staticText()->text(), "A draft");
  EXPECT_FALSE(view_->miniCharacter()->isAnimating());
}

TEST_F(OrbViewTest, TheCardGrowsWithTheConversationUpToTheListsLimit) {
  OrbView& view = open(editorContext());
  const int empty = view.height();
  session_->present("A question", "An answer of one line.");
  settle();
  const int oneTurn = view.height();
  EXPECT_GT(oneTurn, 0);
  std::string longAnswer;
  for (int i = 0; i < 40; ++i) longAnswer += "A line of a long answer.\n";
  for (int i = 0; i < 3; ++i) session_->present("More", longAnswer);
  settle();
  EXPECT_EQ(view.conversation()->height(), ConversationList::kMaximumHeight);
  EXPECT_GT(view.height(), oneTurn);
  EXPECT_EQ(view.height(), view.sizeHint().height());
  // A new chat takes it back to the empty orb.
  session_->startNewChat();
  settle();
  EXPECT_EQ(view.height(), empty);
}

// At rest the card is copied from a short picture of it, its flat middle
// stretched: its edges, shadow and bottom stand where the card drawn whole
// puts them, at any height, light and dark.
TEST_F(OrbViewTest, TheCardAtRestIsTheCardDrawnWhole) {
  std::string longAnswer;
  for (int i = 0; i < 40; ++i) longAnswer += "A line of a long answer.\n";
  for (const bool dark : {false, true}) {
    for (const int turns : {0, 1, 3}) {
      SCOPED_TRACE(std::to_string(turns) + (dark ? " turns, dark" : " turns, light"));
      OrbView& view = open(editorContext());
      Theme::setAppearance(&view, dark ? Appearance::dark : Appearance::light);
      for (int i = 0; i < turns; ++i) session_->present("More", longAnswer);
      settle();
      ASSERT_FALSE(view.isAnimating());
      const QImage shown = view.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
      QImage whole(shown.size(), QImage::Format_ARGB32_Premultiplied);
      whole.setDevicePixelRatio(shown.devicePixelRatio());
      whole.fill(Qt::transparent);
      {
        QPainter p(&whole);
        p.setRenderHint(QPainter::Antialiasing);
        Paint::card(p, QRectF(OrbView::kPadding, OrbView::kPadding, OrbView::kCardWidth, view.targetHeight()),
                    OrbView::kRadius, Theme::paper.in(&view), Theme::edge.in(&view), OrbView::kBorder,
                    Theme::drop.in(&view), QPointF(OrbView::kShadow, OrbView::kShadow));
      }
      // Where no part of the card's content paints: its left and right
      // edges with the shadow, and its bottom edge with the shadow.
      const int bottom = OrbView::kPadding + view.targetHeight() - int(OrbView::kBorder);
      int differing = 0;
      for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
          const bool edge = x < OrbView::kPadding + OrbView::kBorder ||
                            x >= OrbView::kPadding + OrbView::kCardWidth - OrbView::kBorder || y >= bottom;
          if (edge && shown.pixel(x, y) != whole.pixel(x, y)) ++differing;
        }
      EXPECT_EQ(differing, 0);
    }
  }
}

TEST_F(OrbViewTest, AChangeOfTheBlocksAnimatesTheCardUnlessMotionIsReduced) {
  Motion::setReduced(false);
  OrbView& view = open(editorContext());
  const int before = view.height();
  session_->present("Q", "An answer that adds a conversation and a footer.");
  // The target is known at once; the height gets there over 0.28 seconds.
  ASSERT_TRUE(waitUntil([&] { return view.targetHeight() + 9 > before; }));
  EXPECT_TRUE(view.isAnimating());
  EXPECT_TRUE(waitUntil([&] { return !view.isAnimating(); }, std::chrono::seconds(5)));
  EXPECT_EQ(view.sizeHint().height(), view.targetHeight() + 9);
}

// The first piece of an answer replaces "Thinking…" and the card grows to
// it: every frame from the first after the piece shows the answer's first
// line inside the card, and the conversation never scrolls on the way (no
// frame laid out for the old height with the new text).
TEST_F(OrbViewTest, TheFirstLineOfAnAnswerShowsFromTheGrowthsFirstFrame) {
  Motion::setReduced(false);
  for (const std::string& first : {std::string("Hello"), std::string("A first piece long enough to wrap onto a second "
                                                                     "line of the card, and then onto a third one "
                                                                     "as well, so that the card grows a good deal")}) {
    OrbView& view = open(editorContext());
    const bool dark = first.size() > 5;
    const QString side = dark ? QStringLiteral("dark") : QStringLiteral("light");
    Theme::setAppearance(&view, dark ? Appearance::dark : Appearance::light);
    ScriptedBackend::Script script;
    script.events = {BackendEvent::textDelta(first), BackendEvent::textDelta(" and more."),
                     BackendEvent::finished(std::nullopt)};
    script.holdBefore = 0;
    auto backend = std::make_shared<ScriptedBackend>(std::vector<ScriptedBackend::Script>{script});
    kit_->backend = backend;
    session_->send("Say hello", "Say hello");
    ASSERT_TRUE(waitUntil([&] { return backend->holding() && !view.isAnimating(); }));
    settle();
    ASSERT_EQ(view.conversation()->viewCount(), 1u);
    TurnView* turn = view.conversation()->turnView(0);
    ASSERT_TRUE(turn->showsWorking());
    view.resize(view.sizeHint());
    ASSERT_TRUE(view.grab().toImage().save(outputPath(QStringLiteral("orb-thinking-%1.png").arg(side))));
    int frames = 0;
    bool told = false;
    std::vector<std::string> faults;
    auto tell = QObject::connect(session_.get(), &OrbSession::turnChanged, [&] {
      told = !session_->turns().back().response.empty();
    });
    auto watch = QObject::connect(&view, &OrbView::painted, [&] {
      if (!told) return;
      ++frames;
      const int shown = view.sizeHint().height() - 2 * OrbView::kPadding - OrbView::kShadow;
      const int clipBottom = OrbView::kPadding + shown - int(OrbView::kBorder);
      MarkdownView* answer = turn->markdown();
      const int lineBottom = answer->mapTo(&view, QPoint(0, 0)).y() + QFontMetrics(answer->font()).height();
      const QScrollBar* bar = view.conversation()->scrollArea()->verticalScrollBar();
      const std::string frame = "frame " + std::to_string(frames) + ": ";
      if (!answer->isVisible()) faults.push_back(frame + "no answer");
      if (lineBottom > clipBottom)
        faults.push_back(frame + "first line down to " + std::to_string(lineBottom) + ", card to " +
                         std::to_string(clipBottom));
      if (bar->isVisible() || bar->value() != 0) faults.push_back(frame + "the conversation scrolled");
    });
    backend->release();
    ASSERT_TRUE(waitUntil([&] { return frames > 0; }));
    view.resize(view.sizeHint());
    ASSERT_TRUE(view.grab().toImage().save(outputPath(QStringLiteral("orb-first-line-%1.png").arg(side))));
    ASSERT_TRUE(waitUntil([&] { return !view.isAnimating() && !session_->isRunning(); }));
    QObject::disconnect(watch);
    QObject::disconnect(tell);
    settle();
    ASSERT_TRUE(view.grab().toImage().save(outputPath(QStringLiteral("orb-whole-answer-%1.png").arg(side))));
    EXPECT_TRUE(faults.empty()) << joinedLines(faults);
  }
}

// A question waiting for its answer shows whole, with the working row
// under it: the conversation is as tall as its turn, though nothing in it
// wraps to the width yet.
TEST_F(OrbViewTest, AQuestionWaitingForItsAnswerShowsWholeWithTheWorkingRow) {
  OrbView& view = open(editorContext());
  for (const std::string& question : {std::string("Say hello"),
                                      std::string("A question long enough to wrap in its bubble onto a second line, "
                                                  "and a third one as well, before the answer comes")}) {
    ScriptedBackend::Script script;
    script.events = {BackendEvent::textDelta("Hello"), BackendEvent::finished(std::nullopt)};
    script.holdBefore = 0;
    auto backend = std::make_shared<ScriptedBackend>(std::vector<ScriptedBackend::Script>{script});
    kit_->backend = backend;
    session_->startNewChat();
    session_->send(question, question);
    ASSERT_TRUE(waitUntil([&] { return backend->holding() && !view.isAnimating(); }));
    settle();
    ConversationList* list = view.conversation();
    ASSERT_EQ(list->viewCount(), 1u);
    TurnView* turn = list->turnView(0);
    ASSERT_NE(turn, nullptr);
    ASSERT_TRUE(turn->showsWorking());
    const auto* text = turn->findChild<QWidget*>(QStringLiteral("turnQuestion"));
    ASSERT_NE(text, nullptr);
    EXPECT_GE(list->height(), turn->sizeHint().height()) << question;
    EXPECT_GE(turn->height(), turn->sizeHint().height()) << question;
    EXPECT_GE(text->parentWidget()->height(), text->height()) << question << ": the bubble cut";
    EXPECT_FALSE(list->scrollArea()->verticalScrollBar()->isVisible()) << question;
    view.resize(view.sizeHint());
    ASSERT_TRUE(view.grab().toImage().save(outputPath(QStringLiteral("orb-waiting-%1.png").arg(question.size()))));
    backend->release();
    ASSERT_TRUE(waitUntil([&] { return !session_->isRunning(); }));
  }
}

TEST_F(OrbViewTest, TheSuggestionListPicksCommandsWithTheKeys) {
  open(editorContext());
  activate();
  PromptField& field = *view_->promptField();
  PromptEdit* edit = field.edit();
  // "/" lists the first seven commands, the first highlighted.
  QTest::keyClicks(edit, "/");
  ASSERT_EQ(session_->draft(), "/");
  std::vector<std::string> names;
  for (const auto& c : field.suggestions()) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"new", "history", "search", "compare", "project", "canvas", "talk"}));
  EXPECT_EQ(field.highlightedIndex(), 0u);
  EXPECT_EQ(view_->suggestionList()->rows().size(), 7u);
  EXPECT_EQ(view_->suggestionList()->hintText(), "↑↓ to choose · Return to run · Tab to add text after it");
  // Up from the first row wraps to the last; Down from the last to the first.
  QTest::keyClick(edit, Qt::Key_Up);
  EXPECT_EQ(field.highlightedIndex(), 6u);
  QTest::keyClick(edit, Qt::Key_Down);
  EXPECT_EQ(field.highlightedIndex(), 0u);
  QTest::keyClick(edit, Qt::Key_Down);
  EXPECT_EQ(field.highlightedIndex(), 1u);
  // One more letter: a new list, the highlight back on its first row.
  QTest::keyClicks(edit, "c");
  EXPECT_EQ(session_->draft(), "/c");
  ASSERT_FALSE(field.suggestions().empty());
  EXPECT_EQ(field.suggestions().front().name, "compare");
  EXPECT_EQ(field.highlightedIndex(), 0u);
  // Tab completes the highlighted command and a space; the list closes.
  QTest::keyClick(edit, Qt::Key_Tab);
  EXPECT_EQ(session_->draft(), "/compare ");
  EXPECT_TRUE(field.suggestions().empty());
  EXPECT_EQ(edit->toPlainText(), "/compare ");
  EXPECT_EQ(QApplication::focusWidget(), edit) << "Tab stays in the field when it completes";

  // Return runs the highlighted command, not what was typed.
  session_->setDraft("/");
  QTest::keyClick(edit, Qt::Key_Down);
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_TRUE(session_->showingHistory()) << "/history ran";
  EXPECT_EQ(session_->draft(), "");
  session_->setShowingHistory(false);

  // "@" lists the assistants with their own hint.
  session_->setDraft("@");
  ASSERT_FALSE(field.suggestions().empty());
  EXPECT_EQ(field.commandPrefix(), '@');
  EXPECT_EQ(view_->suggestionList()->hintText(), "↑↓ to choose · Return to switch · Tab to ask it something");

  // Without suggestions the arrows move the cursor, and Tab is left to the
  // system (it moves the focus on; the orb has nothing else to focus).
  session_->setDraft("line one\nline two");
  edit->moveCursor(QTextCursor::End);
  QTest::keyClick(edit, Qt::Key_Up);
  EXPECT_EQ(edit->textCursor().blockNumber(), 0);
  QTest::keyClick(edit, Qt::Key_Tab);
  EXPECT_EQ(session_->draft(), "line one\nline two") << "no tab typed";
}

TEST_F(OrbViewTest, ThePromptSendsBreaksLinesAndGrowsToSixLines) {
  kit_->backend = std::make_shared<ScriptedBackend>(
      std::vector<ScriptedBackend::Script>{ScriptedBackend::answer({"Sure."})});
  open(editorContext());
  activate();
  PromptField& field = *view_->promptField();
  PromptEdit* edit = field.edit();
  // An empty draft cannot be sent with the button.
  EXPECT_FALSE(field.sendButton()->isEnabled());
  EXPECT_FALSE(field.sendButton()->isActive());
  EXPECT_EQ(field.sendButton()->toolTip(), "Send (Return)");
  // Shift+Return breaks the line; the field grows a line at a time up to six.
  QTest::keyClicks(edit, "one");
  EXPECT_TRUE(field.sendButton()->isEnabled());
  EXPECT_EQ(edit->visibleLines(), 1);
  const int oneLine = edit->height();
  QTest::keyClick(edit, Qt::Key_Return, Qt::ShiftModifier);
  QTest::keyClicks(edit, "two");
  EXPECT_EQ(session_->draft(), "one\ntwo");
  EXPECT_EQ(edit->visibleLines(), 2);
  for (int i = 0; i < 8; ++i) {
    QTest::keyClick(edit, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(edit, "more");
  }
  EXPECT_EQ(edit->visibleLines(), 6);
  EXPECT_NEAR(edit->height(), 6 * oneLine, 6);
  // Return sends the draft.
  QTest::keyClick(edit, Qt::Key_Return);
  ASSERT_EQ(session_->turns().size(), 1u);
  EXPECT_EQ(session_->draft(), "");
  EXPECT_EQ(edit->visibleLines(), 1);
  // During the run the send key stops it, also with an empty draft.
  EXPECT_TRUE(waitUntil([&] { return !session_->isRunning(); }));
  auto backend = startHeldRun();
  EXPECT_TRUE(field.sendButton()->isEnabled());
  EXPECT_EQ(field.sendButton()->symbol(), "stop.fill");
  EXPECT_EQ(field.sendButton()->toolTip(), "Stop");
  EXPECT_FALSE(OrbView::shows(field.talkButton()));
  field.sendButton()->click();
  EXPECT_FALSE(session_->isRunning());
  backend->release();
}

TEST_F(OrbViewTest, PlaceholderAndPrefixFollowTheDraftAndTheContext) {
  struct Case {
    const char* draft;
    char prefix;
  };
  for (const Case& c : {Case{"", '/'}, Case{"/new", '/'}, Case{"@", '@'}, Case{" \t@writer", '@'},
                        Case{"hello @x", '/'}}) {
    EXPECT_EQ(PromptField::commandPrefix(c.draft), c.prefix) << c.draft;
  }
  open(editorContext());
  EXPECT_EQ(view_->promptField()->placeholder(), "Ask anything…");
  open(editorContext("  picked text "));
  EXPECT_EQ(view_->promptField()->placeholder(), "Ask about the selection…");
  open(editorContext("   \n "));
  EXPECT_EQ(view_->promptField()->placeholder(), "Ask anything…") << "only white space is no selection";
  session_->present("Q", "A");
  settle();
  EXPECT_EQ(view_->promptField()->placeholder(), "Follow up…");
  EXPECT_EQ(view_->promptField()->edit()->placeholderText(), "Follow up…");
}

}  // namespace
}  // namespace velmo

