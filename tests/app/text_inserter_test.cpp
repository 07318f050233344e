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
using Outcome = TextInserter::Outcome;
using Press = RecordingKeySender::Press;

const Press ctrlV{KeySender::keyV, KeySender::maskCommand};
const Press ctrlShiftV{KeySender::keyV, KeySender::maskCommand | KeySender::maskShift};
const Press shiftInsert{KeySender::keyInsert, KeySender::maskShift};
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
      if ((press.keyCode == KeySender::keyV || press.keyCode == KeySender::keyInsert) && appTakesPastes_)
        text = QGuiApplication::clipboard()->mimeData()->text().toStdString();
      sent_.push_back({press, text, board.isTransient(), Clock::now()});
    };
    savedLimits_ = TextInserter::limits();
    // The fake app takes the text at once: no need to keep it long.
    TextInserter::limits().restoreDelay = std::chrono::milliseconds(60);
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
    TextInserter::limits() = savedLimits_;
  }

  static PasteboardSnapshot userClipboard() {
    PasteboardSnapshot snapshot;
    snapshot.items.push_back({{"text/plain", "ORIGINAL"},
                              {"text/html", "<b>ORIGINAL</b>"},
                              {"image/png", QByteArray("\x89PNG\r\n\x1a\n", 8)},
                              {"x-kde-passwordManagerHint", "secret"}});
    return snapshot;
  }

  Outcome insert(const std::string& text, Mode mode, std::stop_token stop = {}) {
    std::optional<Outcome> result;
    TextInserter::insert(text, context_, mode, [&](Outcome outcome) { result = outcome; }, stop);
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
    return result.value_or(Outcome::notFront);
  }
  Outcome paste(const std::string& text, std::optional<CapturedContext> context, TextInserter::PasteWatch watch = {}) {
    std::optional<Outcome> result;
    TextInserter::paste(text, std::move(context), [&](Outcome outcome) { result = outcome; }, {}, std::move(watch));
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
    return result.value_or(Outcome::notFront);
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
  TextInserter::Limits savedLimits_;
};

TEST_F(TextInserterTest, InsertModePastesAfterTheSelection) {
  context_.selectedText = "Hello";
  EXPECT_EQ(Outcome::pasted, insert("World", Mode::insert));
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
    EXPECT_EQ(Outcome::pasted, insert("World", c.mode));
    ASSERT_EQ(keys_->presses, std::vector<Press>{ctrlV});
    EXPECT_EQ(sent_[0].clipboard, "World");
    EXPECT_EQ(Pasteboard::general().snapshot(), userClipboard());
  }
}

// Each terminal gets the paste it binds, told by the terminal itself: its
// window class, or the program its process runs. xterm (and a terminal
// known only as some terminal) takes Shift+Insert, which pastes the PRIMARY
// selection; the desktops' terminals take Ctrl+Shift+V.
TEST_F(TextInserterTest, TerminalsGetThePasteTheyBind) {
  auto terminalScreen = InMemoryElement::make(AccessibleRole::terminal);
  struct Case {
    std::string windowClass, instance, categories;
    std::shared_ptr<InMemoryElement> element;
    Press expected;
  } cases[] = {
      {"Editor", "editor", "", field_, ctrlV},
      {"Editor", "editor", "Utility;TextEditor;", nullptr, ctrlV},
      {"XTerm", "xterm", "System;TerminalEmulator;", nullptr, shiftInsert},  // its entry says only "terminal"
      {"UXTerm", "uxterm", "", nullptr, shiftInsert},
      {"URxvt", "urxvt", "", nullptr, shiftInsert},
      {"Xfce4-terminal", "xfce4-terminal", "", nullptr, ctrlShiftV},      // by its window class
      {"Gnome-terminal", "gnome-terminal-server", "", field_, ctrlShiftV},  // whatever the element says
      {"Lxterminal", "lxterminal", "", terminalScreen, ctrlShiftV},
      {"qterminal", "qterminal", "", nullptr, ctrlShiftV},
      {"konsole", "konsole", "", nullptr, ctrlShiftV},
      {"Tool", "tool", "GTK;System;TerminalEmulator;", nullptr, shiftInsert},  // some terminal: the X convention
      {"Ide", "ide", "Development;", terminalScreen, shiftInsert},  // a terminal inside another app
  };
  for (const Case& c : cases) {
    app_.windowClass = c.windowClass;
    app_.windowInstance = c.instance;
    app_.categories = c.categories;
    workspace_->frontmost = app_;
    context_.app = app_;
    context_.focusedElement = c.element;
    keys_->presses.clear();
    EXPECT_EQ(Outcome::pasted, insert("ls", Mode::replace));
    EXPECT_EQ(keys_->presses, std::vector<Press>{c.expected}) << c.windowClass;

    // A paste without a context asks the app in front.
    if (c.element) continue;
    keys_->presses.clear();
    EXPECT_EQ(paste("ls", std::nullopt), Outcome::pasted);
    EXPECT_EQ(keys_->presses, std::vector<Press>{c.expected}) << c.windowClass;
  }
  // The keys as the user is told them.
  EXPECT_EQ(TextInserter::PasteRoute().keys(), "Ctrl+V");
  app_.windowClass = "XTerm";
  EXPECT_EQ(TextInserter::pasteRoute(&app_, nullptr).keys(), "Shift+Insert");
  EXPECT_TRUE(TextInserter::pasteRoute(&app_, nullptr).primary);
  app_.windowClass = "Xfce4-terminal";
  EXPECT_EQ(TextInserter::pasteRoute(&app_, nullptr).keys(), "Ctrl+Shift+V");
  EXPECT_TRUE(TextInserter::pasteRoute(&app_, nullptr).asksBeforeLineBreaks);
}

// A terminal's selection is only a highlight: an insert goes to the
// program at its cursor, with no arrow key and no line feeds in front.
TEST_F(TextInserterTest, AnInsertIntoATerminalIsThePasteAlone) {
  context_.focusedElement = InMemoryElement::make(AccessibleRole::terminal);
  context_.selectedText = "ls -l";
  app_.windowClass = "Xfce4-terminal";
  context_.app = app_;
  EXPECT_EQ(Outcome::pasted, insert("grep x", Mode::insert));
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
    EXPECT_EQ(Outcome::pasted, insert("delta", Mode::replace));
    EXPECT_EQ(field_->focusRequests, c.focusRequests);
    EXPECT_EQ(field_->rangeChanges, c.rangeChanges);
    EXPECT_EQ(field_->range, (Range{11, 5}));
  }
}

TEST_F(TextInserterTest, TheAppIsBroughtBackFirst) {
  RunningApplication other = app_;
  other.processIdentifier = 1;
  workspace_->frontmost = other;
  EXPECT_EQ(Outcome::pasted, insert("text", Mode::replace));
  EXPECT_EQ(workspace_->activations, 1);
  EXPECT_EQ(keys_->presses, std::vector<Press>{ctrlV});

  // Without an app in the context nothing is activated and the paste goes
  // to whatever is in front.
  workspace_->frontmost = other;
  workspace_->activations = 0;
  context_.app.reset();
  EXPECT_EQ(Outcome::pasted, insert("text", Mode::replace));
  EXPECT_EQ(workspace_->activations, 0);
}

TEST_F(TextInserterTest, AnAppThatWillNotComeBackGetsTheTextOnTheClipboard) {
  RunningApplication other = app_;
  other.processIdentifier = 1;
  workspace_->frontmost = other;
  workspace_->activationWorks = false;
  EXPECT_EQ(insert("kept for you", Mode::insert), Outcome::notFront);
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
  EXPECT_EQ(paste("left here", context_), Outcome::notFront);
  EXPECT_TRUE(keys_->presses.empty());
  EXPECT_EQ(Pasteboard::general().string(), "left here");
  EXPECT_FALSE(Pasteboard::general().isTransient());

  // Without a context the key always goes out.
  EXPECT_EQ(paste("sent", std::nullopt), Outcome::pasted);
  EXPECT_EQ(keys_->presses, std::vector<Press>{ctrlV});
}

TEST_F(TextInserterTest, AStopRequestNeverShortensTheWaitAfterThePaste) {
  std::stop_source stop;
  stop.request_stop();
  const auto start = Clock::now();
  EXPECT_EQ(Outcome::pasted, insert("text", Mode::replace, stop.get_token()));
  const auto end = Clock::now();
  ASSERT_EQ(sent_.size(), 1u);
  // The clipboard comes back only after the app had its time to take the
  // text (timers do not fire early; the margin covers rounding).
  EXPECT_GE(end - sent_[0].at, TextInserter::limits().restoreDelay - std::chrono::milliseconds(10));
  EXPECT_GE(end - start, TextInserter::limits().restoreDelay - std::chrono::milliseconds(10));
  EXPECT_EQ(Pasteboard::general().snapshot(), userClipboard());
}

// An app that takes no paste (a terminal that binds no such key) never
// fetches the text: at the limit it is left on the clipboard for the user,
// an ordinary item, instead of vanishing under the old content.
TEST_F(TextInserterTest, TextNoAppTakesStaysOnTheClipboard) {
  appTakesPastes_ = false;
  TextInserter::limits().fetchLimit = std::chrono::milliseconds(200);
  std::vector<Outcome> settled;
  for (const bool watched : {false, true}) {
    SCOPED_TRACE(watched ? "a paste with its own limit" : "an insert");
    Pasteboard::general().restore(userClipboard());
    sent_.clear();
    Outcome outcome = Outcome::pasted;
    if (watched) {
      TextInserter::PasteWatch watch;
      watch.fetchLimit = std::chrono::milliseconds(100);
      watch.settled = [&](Outcome heard) { settled.push_back(heard); };
      outcome = paste("not taken", std::nullopt, std::move(watch));
    } else {
      outcome = insert("not taken", Mode::replace);
    }
    EXPECT_EQ(outcome, Outcome::notTaken);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_GE(Clock::now() - sent_[0].at, std::chrono::milliseconds(watched ? 90 : 190));
    EXPECT_EQ(Pasteboard::general().string(), "not taken");
    EXPECT_FALSE(Pasteboard::general().isTransient());
  }
  EXPECT_EQ(settled, std::vector<Outcome>{Outcome::notTaken});
  EXPECT_EQ(TextInserter::leftText(Outcome::notTaken, "XTerm", "The answer"),
            "Couldn't paste into XTerm. The answer is on the clipboard.");
  EXPECT_EQ(TextInserter::leftText(Outcome::notFront, "XTerm", "The answer"),
            "Couldn't go back to XTerm. The answer is on the clipboard.");
  EXPECT_EQ(TextInserter::leftText(Outcome::declined, "XTerm", "The answer"), "");
}

// An app that asks before it pastes (a terminal's warning about text with
// line breaks) reads the text to show it, then reads it again when the user
// says paste: the text stays on offer while the question is open, and the
// user's clipboard comes back once it was read again or the question is gone.
TEST_F(TextInserterTest, TheTextStaysOnOfferWhileTheAppAsks) {
  TextInserter::limits().answerWait = std::chrono::milliseconds(100);
  enum class Answer { paste, cancel, never };
  struct Case {
    const char* name;
    Answer answer;
    Outcome outcome;
    bool clipboardBack;
  };
  const Case cases[] = {
      {"the user pastes", Answer::paste, Outcome::pasted, true},
      {"the user cancels", Answer::cancel, Outcome::declined, true},
      {"the question stays open", Answer::never, Outcome::notTaken, false},
  };
  app_.windowClass = "Xfce4-terminal";
  RunningApplication dialog = app_;
  dialog.window = 78;
  const std::string text = "line one\nline two";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextInserter::limits().questionLimit = std::chrono::milliseconds(c.answer == Answer::never ? 300 : 60000);
    Pasteboard::general().restore(userClipboard());
    workspace_->frontmost = app_;
    workspace_->window = WindowDescription{"Warning", QRect(0, 0, 10, 10), app_.window};
    // The key: the app reads the text and shows its question.
    keys_->onSend = [&](const Press&) {
      QGuiApplication::clipboard()->mimeData()->text();
      workspace_->frontmost = dialog;
    };
    std::vector<std::string> heard;
    TextInserter::PasteWatch watch;
    watch.asking = [&] { heard.push_back("asking"); };
    watch.settled = [&](Outcome outcome) { heard.push_back(outcome == Outcome::pasted ? "pasted" : "other"); };
    std::optional<Outcome> result;
    TextInserter::paste(text, std::nullopt, [&](Outcome outcome) { result = outcome; }, {}, std::move(watch));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !heard.empty(); }, 10000));
    EXPECT_EQ(heard, std::vector<std::string>{"asking"});
    if (c.answer != Answer::never) {
      // The user reads the question for a while: the text stays.
      const auto asked = Clock::now();
      ASSERT_TRUE(
          QTest::qWaitFor([&] { return Clock::now() - asked > 3 * TextInserter::limits().restoreDelay; }, 10000));
      EXPECT_FALSE(result.has_value());
      EXPECT_EQ(Pasteboard::general().string(), text);
      // The answer: the question goes, and a paste reads the text again.
      workspace_->window.reset();
      workspace_->frontmost = app_;
      if (c.answer == Answer::paste) QGuiApplication::clipboard()->mimeData()->text();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
    EXPECT_EQ(*result, c.outcome);
    EXPECT_EQ(heard.size(), 2u);
    if (c.clipboardBack) {
      EXPECT_EQ(Pasteboard::general().snapshot(), userClipboard());
    } else {
      EXPECT_EQ(Pasteboard::general().string(), text);
      EXPECT_FALSE(Pasteboard::general().isTransient());
    }
  }
}

// The user copies something while the paste still borrows the clipboard:
// their copy stays, the old content is not put over it.
TEST_F(TextInserterTest, ACopyMadeDuringThePasteIsKept) {
  keys_->onSend = [](const RecordingKeySender::Press&) {
    QGuiApplication::clipboard()->setText(QStringLiteral("copied meanwhile"));
  };
  EXPECT_EQ(Outcome::pasted, insert("pasted", Mode::replace));
  EXPECT_EQ(Pasteboard::general().string(), "copied meanwhile");
}

TEST_F(TextInserterTest, InsertsRunOneAtATime) {
  std::vector<int> finished;
  TextInserter::insert("first", context_, Mode::replace, [&](Outcome) { finished.push_back(1); });
  TextInserter::insert("second", context_, Mode::replace, [&](Outcome) { finished.push_back(2); });
  EXPECT_TRUE(ClipboardQueue::shared().busy());
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished.size() == 2; }, 10000));
  EXPECT_EQ(finished, (std::vector<int>{1, 2}));
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[0].clipboard, "first");
  EXPECT_EQ(sent_[1].clipboard, "second");
  // The second paste started after the first had put the clipboard back, so
  // the user's content is what comes back in the end, not "first".
  EXPECT_GE(sent_[1].at - sent_[0].at, TextInserter::limits().restoreDelay - std::chrono::milliseconds(10));
  EXPECT_EQ(Pasteboard::general().snapshot(), userClipboard());
  EXPECT_FALSE(ClipboardQueue::shared().busy());
}

}  // namespace
}  // namespace velmo
