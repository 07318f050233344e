#include "app/foundation/text_inserter.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>
#include <chrono>

#include "platform/key_sender.h"
#include "platform/pasteboard.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using Clock = std::chrono::steady_clock;
using Mode = TextInserter::Mode;
using Press = RecordingKeySender::Press;

const Press ctrlV{KeySender::keyV, KeySender::maskCommand};
const Press right{KeySender::keyRightArrow, 0};

// What the clipboard held when a key went out.
struct Sent {
  Press press;
  std::optional<std::string> clipboard;
  bool transient;
  Clock::time_point at;
};

class TextInserterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    workspace_ = std::make_shared<InMemoryWorkspace>();
    keys_ = std::make_shared<RecordingKeySender>();
    previousWorkspace_ = Workspace::use(workspace_);
    previousKeys_ = KeySender::use(keys_);
    keys_->onSend = [this](const Press& press) {
      Pasteboard& board = Pasteboard::general();
      std::optional<std::string> text = board.string();
      // The app takes the text on its paste key, as another client would.
      if (press.keyCode == KeySender::keyV && appTakesPastes_)
        text = QGuiApplication::clipboard()->mimeData()->text().toStdString();
      sent_.push_back({press, text, board.isTransient(), Clock::now()});
    };
    app_.processIdentifier = 4242;
    app_.localizedName = "Editor";
    app_.window = 77;
    workspace_->frontmost = app_;
    field_ = InMemoryElement::make(AccessibleRole::textArea);
    context_.app = app_;
    context_.focusedElement = field_;
    Pasteboard::general().restore(userClipboard());
  }
  void TearDown() override {
    Workspace::use(previousWorkspace_);
    KeySender::use(previousKeys_);
  }

  static PasteboardSnapshot userClipboard() {
    PasteboardSnapshot snapshot;
    snapshot.items.push_back({{"text/plain", "ORIGINAL"},
                              {"text/html", "<b>ORIGINAL</b>"},
                              {"image/png", QByteArray("\x89PNG\r\n\x1a\n", 8)},
                              {"x-kde-passwordManagerHint", "secret"}});
    return snapshot;
  }

  bool insert(const std::string& text, Mode mode, std::stop_token stop = {}) {
    std::optional<bool> result;
    TextInserter::insert(text, context_, mode, [&](bool ok) { result = ok; }, stop);
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
    return result.value_or(false);
  }

  RunningApplication app_;
  CapturedContext context_;
  std::shared_ptr<InMemoryElement> field_;
  std::shared_ptr<InMemoryWorkspace> workspace_;
  std::shared_ptr<RecordingKeySender> keys_;
  std::shared_ptr<Workspace> previousWorkspace_;
  std::shared_ptr<KeySender> previousKeys_;
  std::vector<Sent> sent_;
  bool appTakesPastes_ = true;
};

TEST_F(TextInserterTest, InsertModePastesAfterTheSelection) {
  context_.selectedText = "Hello";
  EXPECT_TRUE(insert("World", Mode::insert));
  ASSERT_EQ(keys_->presses, (std::vector<Press>{right, ctrlV}));
  // While Ctrl+V goes out, the clipboard holds the text, marked transient.
  EXPECT_EQ(sent_[1].clipboard, "\n\nWorld");
  EXPECT_TRUE(sent_[1].transient);
  // Afterwards the user's clipboard is back in every type.
  EXPECT_EQ(Pasteboard::general().snapshot(), userClipboard());
  EXPECT_EQ(field_->focusRequests, 1);
}

TEST_F(TextInserterTest, ReplaceModeAndNoSelectionPasteTheTextAsItIs) {
  struct Case {
    Mode mode;
    std::optional<std::string> selection;
  } cases[] = {{Mode::replace, "Hello"}, {Mode::insert, std::nullopt}, {Mode::insert, "  \n"}, {Mode::replace, ""}};
  for (const Case& c : cases) {
    context_.selectedText = c.selection;
    keys_->presses.clear();
    sent_.clear();
    EXPECT_TRUE(insert("World", c.mode));
    ASSERT_EQ(keys_->presses, std::vector<Press>{ctrlV});
    EXPECT_EQ(sent_[0].clipboard, "World");
    EXPECT_EQ(Pasteboard::general().snapshot(), userClipboard());
  }
}

TEST_F(TextInserterTest, TerminalsGetCtrlShiftV) {
  const Press ctrlShiftV{KeySender::keyV, KeySender::maskCommand | KeySender::maskShift};
  auto terminalScreen = InMemoryElement::make(AccessibleRole::terminal);
  struct Case {
    std::string windowClass, instance, categories;
    std::shared_ptr<InMemoryElement> element;
    Press expected;
  } cases[] = {
      {"Editor", "editor", "", field_, ctrlV},
      {"Editor", "editor", "Utility;TextEditor;", nullptr, ctrlV},
      {"Xfce4-terminal", "xfce4-terminal", "", nullptr, ctrlShiftV},      // by its window class
      {"Gnome-terminal", "gnome-terminal-server", "", field_, ctrlShiftV},  // whatever the element says
      {"Tool", "tool", "GTK;System;TerminalEmulator;", nullptr, ctrlShiftV},
      {"Ide", "ide", "Development;", terminalScreen, ctrlShiftV},  // a terminal inside another app
  };
  for (const Case& c : cases) {
    app_.windowClass = c.windowClass;
    app_.windowInstance = c.instance;
    app_.categories = c.categories;
    workspace_->frontmost = app_;
    context_.app = app_;
    context_.focusedElement = c.element;
    keys_->presses.clear();
    EXPECT_TRUE(insert("ls", Mode::replace));
    EXPECT_EQ(keys_->presses, std::vector<Press>{c.expected}) << c.windowClass;

    // A paste without a context asks the app in front.
    if (c.element) continue;
    keys_->presses.clear();
    std::optional<bool> result;
    TextInserter::paste("ls", std::nullopt, [&](bool ok) { result = ok; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
    EXPECT_EQ(keys_->presses, std::vector<Press>{c.expected}) << c.windowClass;
  }
}

// A terminal's selection is only a highlight: an insert goes to the
// program at its cursor, with no arrow key and no line feeds in front.
TEST_F(TextInserterTest, AnInsertIntoATerminalIsThePasteAlone) {
  context_.focusedElement = InMemoryElement::make(AccessibleRole::terminal);
  context_.selectedText = "ls -l";
  EXPECT_TRUE(insert("grep x", Mode::insert));
  const Press ctrlShiftV{KeySender::keyV, KeySender::maskCommand | KeySender::maskShift};
  ASSERT_EQ(keys_->presses, std::vector<Press>{ctrlShiftV});
  EXPECT_EQ(sent_[0].clipboard, "grep x");
}

// The field gets the keyboard back only when it lost it, and whatever the
// toolkit did to its selection meanwhile (a GTK entry selects all of it when
// given the keyboard, a Qt line edit drops it when the keyboard leaves) is
// undone: the text goes where the user left the selection or caret.
TEST_F(TextInserterTest, TheFieldKeepsItsSelectionWhenItGetsTheKeyboardBack) {
  using Range = AccessibleElement::TextRange;
  struct Case {
    const char* name;
    bool focused;                  // the field still has the keyboard in its window
    std::optional<Range> captured; // the selection the context saw
    Range now;                     // the field's selection when the insert begins
    std::optional<Range> onFocus;  // what a focus request makes of the selection
    int focusRequests;
    int rangeChanges;
  };
  const Case cases[] = {
      {"still focused", true, Range{11, 5}, Range{11, 5}, Range{0, 16}, 0, 0},
      {"selects all on focus", false, Range{11, 5}, Range{11, 5}, Range{0, 16}, 1, 1},
      {"keeps its selection on focus", false, Range{11, 5}, Range{11, 5}, std::nullopt, 1, 0},
      {"dropped its selection when left", false, Range{11, 5}, Range{16, 0}, std::nullopt, 1, 1},
      {"no range captured", false, std::nullopt, Range{11, 5}, Range{0, 16}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    field_ = InMemoryElement::make(AccessibleRole::textField);
    field_->range = c.now;
    field_->rangeOnFocus = c.onFocus;
    if (c.focused) field_->stateSet.add(AccessibleState::focused);
    context_.focusedElement = field_;
    context_.selectedRange = c.captured;
    EXPECT_TRUE(insert("delta", Mode::replace));
    EXPECT_EQ(field_->focusRequests, c.focusRequests);
    EXPECT_EQ(field_->rangeChanges, c.rangeChanges);
    EXPECT_EQ(field_->range, (Range{11, 5}));
  }
}

TEST_F(TextInserterTest, TheAppIsBroughtBackFirst) {
  RunningApplication other = app_;
  other.processIdentifier = 1;
  workspace_->frontmost = other;
  EXPECT_TRUE(insert("text", Mode::replace));
  EXPECT_EQ(workspace_->activations, 1);
  EXPECT_EQ(keys_->presses, std::vector<Press>{ctrlV});

  // Without an app in the context nothing is activated and the paste goes
  // to whatever is in front.
  workspace_->frontmost = other;
  workspace_->activations = 0;
  context_.app.reset();
  EXPECT_TRUE(insert("text", Mode::replace));
  EXPECT_EQ(workspace_->activations, 0);
}

TEST_F(TextInserterTest, AnAppThatWillNotComeBackGetsTheTextOnTheClipboard) {
  RunningApplication other = app_;
  other.processIdentifier = 1;
  workspace_->frontmost = other;
  workspace_->activationWorks = false;
  EXPECT_FALSE(insert("kept for you", Mode::insert));
  EXPECT_EQ(workspace_->activations, TextInserter::activationAttempts);
  EXPECT_TRUE(keys_->presses.empty());
  // Plain text the user can paste, not marked, and not replaced later.
  EXPECT_EQ(Pasteboard::general().string(), "kept for you");
  EXPECT_FALSE(Pasteboard::general().isTransient());
  QTest::qWait(600);
  EXPECT_EQ(Pasteboard::general().string(), "kept for you");
}

TEST_F(TextInserterTest, APasteThatSentNoKeyReportsFailure) {
  // The app lost the front between the capture and the paste.
  RunningApplication other = app_;
  other.processIdentifier = 1;
  workspace_->frontmost = other;
  std::optional<bool> result;
  TextInserter::paste("left here", context_, [&](bool ok) { result = ok; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
  EXPECT_FALSE(*result);
  EXPECT_TRUE(keys_->presses.empty());
  EXPECT_EQ(Pasteboard::general().string(), "left here");
  EXPECT_FALSE(Pasteboard::general().isTransient());

  // Without a context the key always goes out.
  result.reset();
  TextInserter::paste("sent", std::nullopt, [&](bool ok) { result = ok; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
  EXPECT_TRUE(*result);
  EXPECT_EQ(keys_->presses, std::vector<Press>{ctrlV});
}

TEST_F(TextInserterTest, AStopRequestNeverShortensTheWaitAfterThePaste) {
  std::stop_source stop;
  stop.request_stop();
  const auto start = Clock::now();
  EXPECT_TRUE(insert("text", Mode::replace, stop.get_token()));
  const auto end = Clock::now();
  ASSERT_EQ(sent_.size(), 1u);
  // The clipboard comes back only after the app had its time to take the
  // text (timers do not fire early; the margin covers rounding).
  EXPECT_GE(end - sent_[0].at, TextInserter::restoreDelay - std::chrono::milliseconds(10));
  EXPECT_GE(end - start, TextInserter::restoreDelay - std::chrono::milliseconds(10));
  EXPECT_EQ(Pasteboard::general().snapshot(), userClipboard());
}

// An app that takes no paste never fetches the text: the user's clipboard
// still comes back, at the limit.
TEST_F(TextInserterTest, TheClipboardComesBackAtTheLimitWhenNoAppTakesTheText) {
  appTakesPastes_ = false;
  EXPECT_TRUE(insert("not taken", Mode::replace));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_GE(Clock::now() - sent_[0].at, TextInserter::fetchLimit - std::chrono::milliseconds(10));
  EXPECT_EQ(Pasteboard::general().snapshot(), userClipboard());
}

// The user copies something while the paste still borrows the clipboard:
// their copy stays, the old content is not put over it.
TEST_F(TextInserterTest, ACopyMadeDuringThePasteIsKept) {
  keys_->onSend = [](const RecordingKeySender::Press&) {
    QGuiApplication::clipboard()->setText(QStringLiteral("copied meanwhile"));
  };
  EXPECT_TRUE(insert("pasted", Mode::replace));
  EXPECT_EQ(Pasteboard::general().string(), "copied meanwhile");
}

TEST_F(TextInserterTest, InsertsRunOneAtATime) {
  std::vector<int> finished;
  TextInserter::insert("first", context_, Mode::replace, [&](bool) { finished.push_back(1); });
  TextInserter::insert("second", context_, Mode::replace, [&](bool) { finished.push_back(2); });
  EXPECT_TRUE(ClipboardQueue::shared().busy());
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished.size() == 2; }, 10000));
  EXPECT_EQ(finished, (std::vector<int>{1, 2}));
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[0].clipboard, "first");
  EXPECT_EQ(sent_[1].clipboard, "second");
  // The second paste started after the first had put the clipboard back, so
  // the user's content is what comes back in the end, not "first".
  EXPECT_GE(sent_[1].at - sent_[0].at, TextInserter::restoreDelay - std::chrono::milliseconds(10));
  EXPECT_EQ(Pasteboard::general().snapshot(), userClipboard());
  EXPECT_FALSE(ClipboardQueue::shared().busy());
}

}  // namespace
}  // namespace velmo
