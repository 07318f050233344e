// Text insertion into real apps in the headless X session: the Qt fixture and
// zenity's GTK entry, with the user's clipboard put back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "app/voice/dictate_anywhere.h"
#include "desktop_helpers.h"
#include "platform/key_sender.h"
#include "platform/pasteboard.h"

#include "sent_keys.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

using Mode = TextInserter::Mode;
using Outcome = TextInserter::Outcome;
using Program = TerminalWindow::Program;

QtFixture::Options fixtureOptions(const std::string& title, const std::string& text, int start, int length) {
  QtFixture::Options options;
  options.title = title;
  options.text = text;
  options.selectStart = start;
  options.selectLength = length;
  return options;
}

// The XTest sender, with every key event it put in the sent-key log kept
// here, and whether a keyboard monitor that saw the event as it went out
// would take it as ours: the log forgets entries after two seconds, and the
// checks after an insertion take longer than that on a loaded machine.
class KeptKeySender : public KeySender {
 public:
  bool send(int keyCode, std::uint64_t flags) override {
    const bool sent = inner_->send(keyCode, flags);
    for (const SentKeyLog::Entry& entry : SentKeyLog::shared().recent()) {
      if (!kept.empty() && entry.at <= kept.back().at) continue;
      kept.push_back(entry);
      ours.push_back(SentKeyLog::shared().claim(entry.keycode, entry.down, entry.at));
    }
    return sent;
  }
  bool modifiersHeld() override { return inner_->modifiersHeld(); }
  std::vector<SentKeyLog::Entry> kept;
  std::vector<bool> ours;

 private:
  std::shared_ptr<KeySender> inner_ = makeX11KeySender();
};

// The fixture's text once it changed from `before`.
std::string textAfter(QtFixture& fixture, const std::string& field, const std::string& before) {
  std::string now;
  waitUntil([&] { return (now = fixture.state().stringOr(field)) != before; }, 5s);
  return now;
}

TEST(DesktopInsert, InsertModeGoesAfterTheSelectionInTheQtFixture) {
  QtFixture owner(fixtureOptions("Clipboard Owner", "", -1, 0));
  offerClipboard(owner, richClipboard());
  QtFixture fixture(fixtureOptions("Insert Qt", "Hello there", 0, 5));
  const CapturedContext context = captureFocused(false);
  ASSERT_EQ(context.selectedText, "Hello");

  SentKeyLog::shared().clear();
  const auto keys = std::make_shared<KeptKeySender>();
  const std::shared_ptr<KeySender> previous = KeySender::use(keys);
  EXPECT_EQ(insertNow("World", context, Mode::insert), Outcome::pasted);
  KeySender::use(previous);
  EXPECT_EQ(textAfter(fixture, "text", "Hello there"), "Hello\n\nWorld there");
  expectClipboard(richClipboard());

  // The keys went out marked as ours: Right, then Ctrl+V, each down and up.
  const unsigned v = keycodeOf(XK_v), ctrl = keycodeOf(XK_Control_L), rightKey = keycodeOf(XK_Right);
  std::vector<std::pair<unsigned, bool>> sent;
  for (const auto& entry : keys->kept) sent.emplace_back(entry.keycode, entry.down);
  const std::vector<std::pair<unsigned, bool>> expected = {
      {rightKey, true}, {rightKey, false}, {ctrl, true}, {v, true}, {v, false}, {ctrl, false}};
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(keys->ours, std::vector<bool>(keys->kept.size(), true));
}

TEST(DesktopInsert, ReplaceModeReplacesTheSelectionInBothToolkits) {
  QtFixture owner(fixtureOptions("Clipboard Owner", "", -1, 0));
  offerClipboard(owner, richClipboard());
  {
    QtFixture fixture(fixtureOptions("Replace Qt", "", -1, 0));
    fixture.command("set line some words here");
    fixture.command("select line 5 5");
    const CapturedContext context = captureFocused(false);
    ASSERT_EQ(context.selectedText, "words");
    EXPECT_EQ(insertNow("things", context, Mode::replace), Outcome::pasted);
    EXPECT_EQ(textAfter(fixture, "line", "some words here"), "some things here");
    expectClipboard(richClipboard());
  }
  ZenityEntry entry("some words");
  const CapturedContext context = captureFocused(false);
  ASSERT_EQ(context.selectedText, "some words");
  EXPECT_EQ(insertNow("new words", context, Mode::replace), Outcome::pasted);
  expectClipboard(richClipboard());
  EXPECT_EQ(entry.submit(), "new words");
}

TEST(DesktopInsert, TheTextIsMarkedTransientWhileItIsOnTheClipboard) {
  QtFixture fixture(fixtureOptions("Transient Qt", "abc", 3, 0));
  const CapturedContext context = captureFocused(false);
  SentKeyLog::shared().clear();
  // The app takes the paste only once the marks were read: the clipboard is
  // put back as soon as it has fetched the text, and a loaded machine may
  // take longer than that to start the reading programs.
  fixture.freeze();
  std::optional<Outcome> result;
  TextInserter::insert("marked", context, Mode::replace, [&](Outcome outcome) { result = outcome; });
  ASSERT_TRUE(waitUntil([] { return sentKey(XK_v); }));
  // Other apps see the marks until the clipboard is put back.
  const std::set<std::string> types = clipboardTypes();
  EXPECT_TRUE(types.contains("org.nspasteboard.TransientType"));
  EXPECT_EQ(clipboardBytes("x-kde-passwordManagerHint"), "secret");
  fixture.thaw();
  ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
  EXPECT_FALSE(Pasteboard::general().isTransient());
  EXPECT_EQ(textAfter(fixture, "text", "abc"), "abcmarked");
}

TEST(DesktopInsert, TheCapturedFieldGetsTheKeyboardBack) {
  QtFixture fixture(fixtureOptions("Refocus Qt", "area text", -1, 0));
  fixture.command("set line line text");
  fixture.command("select line 9 0");  // the caret at the end
  const CapturedContext context = captureFocused(false);
  ASSERT_EQ(context.selectedText, "");
  ASSERT_EQ(context.focusedElement->role(), AccessibleRole::textField);
  // The user went to another app, and the fixture's focus moved meanwhile.
  QtFixture other(fixtureOptions("Other Qt", "elsewhere", -1, 0));
  ASSERT_EQ(activeWindow(), other.window());
  fixture.command("focus text");

  EXPECT_EQ(insertNow("!", context, Mode::insert), Outcome::pasted);
  EXPECT_EQ(activeWindow(), fixture.window());
  EXPECT_EQ(textAfter(fixture, "line", "line text"), "line text!");
  EXPECT_EQ(fixture.state().stringOr("text"), "area text");
  EXPECT_EQ(other.state().stringOr("text"), "elsewhere");
}

TEST(DesktopInsert, AStopRequestStillLetsTheAppTakeTheText) {
  QtFixture owner(fixtureOptions("Clipboard Owner", "", -1, 0));
  offerClipboard(owner, richClipboard());
  QtFixture fixture(fixtureOptions("Stopped Qt", "xyz", 3, 0));
  const CapturedContext context = captureFocused(false);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(insertNow("pasted", context, Mode::replace, stop.get_token()), Outcome::pasted);
  // The app got the new text, not the user's old clipboard.
  EXPECT_EQ(textAfter(fixture, "text", "xyz"), "xyzpasted");
  expectClipboard(richClipboard());
}

// On a busy machine the app may ask for the pasted text long after the
// paste keys went out: the old clipboard comes back only once it has.
TEST(DesktopInsert, AnAppSlowToTakeTheTextGetsItNotTheOldClipboard) {
  QtFixture owner(fixtureOptions("Clipboard Owner", "", -1, 0));
  offerClipboard(owner, richClipboard());
  QtFixture fixture(fixtureOptions("Slow Qt", "abc", 3, 0));
  const CapturedContext context = captureFocused(false);
  SentKeyLog::shared().clear();
  fixture.freeze();
  std::optional<Outcome> result;
  TextInserter::insert("late", context, Mode::replace, [&](Outcome outcome) { result = outcome; });
  ASSERT_TRUE(waitUntil([] { return sentKey(XK_v); }));
  // Twice the usual wait after the keys, the app has not asked yet.
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitUntil([&] { return std::chrono::steady_clock::now() - sent > 2 * TextInserter::limits().restoreDelay; }));
  EXPECT_FALSE(result.has_value());
  fixture.thaw();
  // The events go on while the app fetches the text from this process.
  ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
  EXPECT_EQ(*result, Outcome::pasted);
  EXPECT_EQ(textAfter(fixture, "text", "abc"), "abclate");
  expectClipboard(richClipboard());
}

TEST(DesktopInsert, AnAppThatQuitLeavesTheTextOnTheClipboard) {
  CapturedContext context;
  {
    QtFixture fixture(fixtureOptions("Quitting Qt", "abc", 0, 3));
    context = captureFocused(false);
    ASSERT_EQ(context.selectedText, "abc");
  }
  SentKeyLog::shared().clear();
  EXPECT_EQ(insertNow("for the clipboard", context, Mode::insert), Outcome::notFront);
  EXPECT_TRUE(SentKeyLog::shared().recent().empty());
  EXPECT_EQ(clipboardBytes("text/plain"), "for the clipboard");
  EXPECT_FALSE(clipboardTypes().contains("org.nspasteboard.TransientType"));
}

// Fields change their selection when the keyboard leaves them and comes
// back (a GTK entry selects its whole text, a Qt line edit drops its
// selection): the text still replaces only the selection the user left, or
// goes in at the caret, whether another app came in front meanwhile or the
// field's own window moved the keyboard to another of its controls.
TEST(DesktopInsert, FieldsTakeTheTextAtTheirSelectionOrCaret) {
  enum class Field { gtkEntry, gtkTextView, qtLine };
  enum class Away { app, control };
  struct Case {
    const char* name;
    Field field;
    bool selected;  // "gamma" selected, else the caret before it
    Away away;
  };
  const Case cases[] = {
      {"GTK entry, selection, another app", Field::gtkEntry, true, Away::app},
      {"GTK entry, caret, another app", Field::gtkEntry, false, Away::app},
      {"GTK entry, selection, another control", Field::gtkEntry, true, Away::control},
      {"GTK entry, caret, another control", Field::gtkEntry, false, Away::control},
      {"GTK text view, selection, another app", Field::gtkTextView, true, Away::app},
      {"GTK text view, caret, another control", Field::gtkTextView, false, Away::control},
      {"Qt line edit, selection, another app", Field::qtLine, true, Away::app},
      {"Qt line edit, selection, another control", Field::qtLine, true, Away::control},
      {"Qt line edit, caret, another control", Field::qtLine, false, Away::control},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ZenityEntry> entry;
    std::unique_ptr<ZenityTextView> view;
    std::unique_ptr<QtFixture> qt;
    Window window = 0;
    if (c.field == Field::qtLine) {
      qt = std::make_unique<QtFixture>(fixtureOptions("Line Qt", "area", -1, 0));
      qt->command("set line alpha beta gamma");
      qt->command(c.selected ? "select line 11 5" : "select line 11 0");
      window = qt->window();
    } else {
      if (c.field == Field::gtkTextView) {
        view = std::make_unique<ZenityTextView>("alpha beta gamma");
        window = view->window();
      } else {
        entry = std::make_unique<ZenityEntry>("alpha beta gamma");
        window = entry->window();
      }
      ASSERT_EQ(run({"xdotool", "key", "End", c.selected ? "ctrl+shift+Left" : "ctrl+Left"}).status, 0);
    }
    // The keys are sent; the app takes them in its own time.
    CapturedContext context = captureFocused(false);
    waitUntil([&] { return (context = captureFocused(false)).selectedText == (c.selected ? "gamma" : ""); }, 20s);
    ASSERT_TRUE(context.focusedElement);
    ASSERT_EQ(context.focusedElement->role(),
              c.field == Field::gtkTextView ? AccessibleRole::textArea : AccessibleRole::textField);
    ASSERT_EQ(context.selectedText, c.selected ? "gamma" : "");
    std::unique_ptr<QtFixture> other;
    if (c.away == Away::app) {
      other = std::make_unique<QtFixture>(fixtureOptions("Other Qt", "elsewhere", -1, 0));
    } else {
      if (qt) {
        qt->command("focus text");
      } else {
        // Tab leaves an entry; a text view takes Tab as text, Ctrl+Tab leaves it.
        ASSERT_EQ(run({"xdotool", "key", c.field == Field::gtkTextView ? "ctrl+Tab" : "Tab"}).status, 0);
      }
      ASSERT_TRUE(waitUntil([&] {
        const AccessibleElementRef focused = captureNow(false).focusedElement;
        return focused && !focused->isSameElement(*context.focusedElement);
      }));
    }

    const std::string expected = c.selected ? "alpha beta delta" : "alpha beta new gamma";
    EXPECT_EQ(insertNow(c.selected ? "delta" : "new ", context, c.selected ? Mode::replace : Mode::insert), Outcome::pasted);
    EXPECT_EQ(activeWindow(), window);
    std::optional<std::string> now;
    EXPECT_TRUE(waitUntil([&] { return (now = context.focusedElement->text()) == expected; }, 10s))
        << "the field holds \"" << now.value_or("(nothing)") << "\"";
  }
}

// The PRIMARY selection's text as another app gets it.
std::string selectionText() { return runServing({"xclip", "-selection", "primary", "-o"}).output.bytes(); }

// Each terminal takes a paste by the key it binds: Ctrl+Shift+V in the
// desktops' terminals, Shift+Insert (the PRIMARY selection) in xterm, whose
// Ctrl+Shift+V hands ^V to the program. Every way text comes to a terminal,
// into every terminal: an answer into the captured app, dictation into its
// target, an AI snippet into the app it was typed in, a plain snippet into
// whatever is in front. The user's clipboard and selection come back.
TEST(DesktopInsert, TextArrivesInEveryTerminal) {
  QtFixture owner(fixtureOptions("Clipboard Owner", "", -1, 0));
  offerClipboard(owner, richClipboard());
  for (const Program program : {Program::xterm, Program::xfce4Terminal, Program::lxterminal, Program::qterminal}) {
    SCOPED_TRACE(TerminalWindow::name(program));
    ASSERT_EQ(runServing({"sh", "-c", "printf 'USER SELECTION' | xclip -selection primary -i"}).status, 0);
    TerminalWindow terminal({program, TerminalWindow::Input::raw, "Terminal", {}});
    std::string expected;
    auto arrived = [&](const std::string& piece) {
      expected += piece;
      return terminal.receives(expected);
    };

    const CapturedContext context = captureNow(false);
    ASSERT_TRUE(context.app);
    EXPECT_EQ(context.app->processIdentifier, terminal.pid());
    EXPECT_EQ(insertNow("an answer", context, Mode::insert), Outcome::pasted);
    EXPECT_TRUE(arrived("an answer")) << terminal.received();

    std::optional<Outcome> pasted;
    TextInserter::paste(" dictated words", DictateAnywhere::currentTarget(),
                        [&](Outcome outcome) { pasted = outcome; });
    ASSERT_TRUE(waitUntil([&] { return pasted.has_value(); }));
    EXPECT_EQ(pasted, Outcome::pasted);
    EXPECT_TRUE(arrived(" dictated words")) << terminal.received();

    CapturedContext appOnly;
    appOnly.app = context.app;
    EXPECT_EQ(insertNow(" a written snippet", appOnly, Mode::replace), Outcome::pasted);
    EXPECT_TRUE(arrived(" a written snippet")) << terminal.received();

    pasted.reset();
    TextInserter::paste(" a plain snippet \U0001F642", std::nullopt, [&](Outcome outcome) { pasted = outcome; });
    ASSERT_TRUE(waitUntil([&] { return pasted.has_value(); }));
    EXPECT_EQ(pasted, Outcome::pasted);
    EXPECT_TRUE(arrived(" a plain snippet \U0001F642")) << terminal.received();
    EXPECT_EQ(terminal.received().find('\x16'), std::string::npos) << "a Ctrl+V reached the program";
    expectClipboard(richClipboard());
    EXPECT_EQ(selectionText(), "USER SELECTION");
  }
}

// xfce4-terminal, as it comes, asks before it pastes text with line breaks:
// it reads the text to show it, and reads it again once the user says
// paste. The answer stays on offer while the question is open (the user
// takes their time), reaches the program when they say paste, and the
// user's clipboard comes back after either answer.
TEST(DesktopInsert, AMultiLineAnswerWaitsForTheTerminalsQuestion) {
  QtFixture owner(fixtureOptions("Clipboard Owner", "", -1, 0));
  offerClipboard(owner, richClipboard());
  TerminalWindow terminal;
  std::string answer;
  for (int line = 1; line <= 30; ++line) answer += "echo line " + std::to_string(line) + "\n";
  const CapturedContext context = captureFocused(false);
  struct Case {
    const char* name;
    const char* key;  // the user's answer to the question
    bool pastes;
  };
  std::string expected;
  for (const Case& c : {Case{"the user says paste", "Return", true}, Case{"the user cancels", "Escape", false}}) {
    SCOPED_TRACE(c.name);
    std::optional<Outcome> result;
    TextInserter::insert(answer, context, Mode::insert, [&](Outcome outcome) { result = outcome; });
    ASSERT_TRUE(waitUntil([&] { return windowTitle(activeWindow()) == "Warning: Potentially Unsafe Paste"; }, 20s))
        << "no question; the terminal got \"" << terminal.received() << "\"";
    // The user reads the question a while.
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitUntil(
        [&] { return std::chrono::steady_clock::now() - asked > 2 * TextInserter::limits().restoreDelay; }));
    EXPECT_FALSE(result.has_value());
    ASSERT_EQ(run({"xdotool", "key", c.key}).status, 0);
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 20s));
    EXPECT_EQ(*result, c.pastes ? Outcome::pasted : Outcome::declined);
    if (c.pastes) {
      std::string lines = answer;
      std::replace(lines.begin(), lines.end(), '\n', '\r');
      expected += lines;
    }
    EXPECT_TRUE(terminal.receives(expected)) << terminal.received();
    expectClipboard(richClipboard());
  }
}

}  // namespace
}  // namespace velmo::test::x11
