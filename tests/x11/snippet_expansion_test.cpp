// Snippets in the headless X session: a trigger typed with xdotool, or by
// hand, into the Qt fixture or a GTK entry is replaced by its text (or, for an
// AI snippet, by the model's answer from the replay server), a password field
// gets nothing, and the pasted text never fires a trigger again.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <signal.h>

#include <atomic>
#include <iterator>
#include <memory>

#include "app/foundation/app_settings.h"
#include "app/foundation/toast.h"
#include "app/quick/snippet_expander.h"
#include "app/shell/trigger_monitor.h"
#include "app/voice/voice_tasks.h"
#include "core/json.h"
#include "core/process.h"
#include "desktop_helpers.h"
#include "hand_typing.h"
#include "platform/accessibility_reader.h"
#include "platform/keyboard_hold.h"
#include "platform/keychain_cache.h"
#include "replay_server.h"
#include "typed_keys_helpers.h"

#include <X11/XKBlib.h>

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

// Types as hands do, in a program of its own while this thread serves Qt
// events: each key down 80-120 ms, the next one down 55 ms after the last
// (before it is up), Shift held over a run of shifted characters and let go
// before the next key that wants none. Letters, digits, space, Return and
// ";,.!:" only. True once every key is up again.
bool typeAsHands(const std::string& text) {
  struct Move {
    int at;
    std::string key;
    bool down;
  };
  std::vector<Move> moves;
  const int gap = 55;
  const int dwells[] = {95, 120, 80, 110, 100, 85, 115, 90, 105};
  auto keyOf = [](char c) -> std::pair<std::string, bool> {
    if (c >= 'a' && c <= 'z') return {std::string(1, c), false};
    if (c >= 'A' && c <= 'Z') return {std::string(1, char(c - 'A' + 'a')), true};
    if (c >= '0' && c <= '9') return {std::string(1, c), false};
    switch (c) {
      case ' ': return {"space", false};
      case '\n': return {"Return", false};
      case ';': return {"semicolon", false};
      case ':': return {"semicolon", true};
      case ',': return {"comma", false};
      case '.': return {"period", false};
      case '!': return {"1", true};
      default: return {};
    }
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto [key, shifted] = keyOf(text[i]);
    EXPECT_FALSE(key.empty()) << "no key for '" << text[i] << "'";
    const int down = static_cast<int>(i) * gap + 20;
    const int up = down + dwells[i % std::size(dwells)];
    const bool shiftBefore = i > 0 && keyOf(text[i - 1]).second;
    const bool shiftAfter = i + 1 < text.size() && keyOf(text[i + 1]).second;
    if (shifted && !shiftBefore) moves.push_back({down - 15, "Shift_L", true});
    moves.push_back({down, key, true});
    moves.push_back({up, key, false});
    // Let go once this key is down, before the next key that wants none.
    if (shifted && !shiftAfter) moves.push_back({std::min(up, down + gap - 10), "Shift_L", false});
  }
  std::stable_sort(moves.begin(), moves.end(), [](const Move& a, const Move& b) { return a.at < b.at; });
  process::Options typing;
  typing.executable = "xdotool";
  int at = 0;
  for (const Move& move : moves) {
    if (move.at > at) {
      typing.arguments.insert(typing.arguments.end(), {"sleep", std::to_string((move.at - at) / 1000.0)});
      at = move.at;
    }
    typing.arguments.insert(typing.arguments.end(), {move.down ? "keydown" : "keyup", move.key});
  }
  auto typed = std::make_shared<std::atomic<bool>>(false);
  auto typist = process::Child::start(typing, {{}, [typed](int) { *typed = true; }});
  return waitUntil([&] { return typed->load(); }, 60s);
}

std::string answerStream(const std::string& text) {
  const std::string chunk = R"({"id":"gen-1","object":"chat.completion.chunk","created":1760000001,"model":"llama3",)"
                            R"("choices":[{"index":0,"delta":{"role":"assistant","content":)" +
                            JSON(text).encodedOrThrow() + R"(},"finish_reason":"stop"}]})";
  return "data: " + chunk + "\n\ndata: [DONE]\n\n";
}

// The monitor wired as the app's launch wires it: the settings' snippet
// triggers, each report expanded.
class DesktopSnippet : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(waitUntil([] { return AccessibilityReader::shared().isTrusted(); }));
    // Provider readiness makes the keyring cache, which reads the keyring on
    // a thread of its own; the process must not end in the middle of that.
    ASSERT_TRUE(waitUntil([] { return KeychainCache::shared().isLoaded(); }, 30s));
    AppSettings& settings = AppSettings::shared();
    settings.setSnippets({
        // Its text ends with its own trigger: pasted text must not fire it.
        Snippet{"00000000-0000-0000-0000-0000000000A1", ";sig", "Cheers ;sig", false},
        Snippet{"00000000-0000-0000-0000-0000000000A2", ";ai", "Write a one-line greeting", true},
    });
    settings.setProvider(Provider::local);
    settings.setLocalServerURL(server.baseURL() + "/v1");
    settings.setLocalModel("llama3");
    for (const Snippet& snippet : settings.snippets()) monitor.snippetTriggers.push_back(snippet.trigger);
    monitor.onSnippet = [this](const std::string& trigger, std::function<void(SnippetExpansion)> expanded) {
      reports.push_back(trigger);
      SnippetExpander::expand(trigger, std::move(expanded));
    };
  }
  void TearDown() override {
    EXPECT_TRUE(waitUntil([] { return VoiceTasks::running() == 0 && !ClipboardQueue::shared().busy(); }, 20s));
    Toast::shared().hide();
    KeyboardHold::setLimits(holdLimits);
  }
  // The app's own, put back after a test that sets its own.
  const KeyboardHold::Limits holdLimits = KeyboardHold::limits();

  static QtFixture::Options lineFixture(const std::string& title) {
    QtFixture::Options options;
    options.title = title;
    options.text = "";
    options.focus = "line";
    return options;
  }
  static bool lineShows(QtFixture& fixture, const std::string& text) {
    return waitUntil([&] { return fixture.state().stringOr("line") == text; }, 15s);
  }
  // Waits until a paste has come and gone: the clipboard changed since
  // `before` and its job (Ctrl+V, then the restore) is over. The fixture is
  // asked for its state only after that: while it fetches the pasted text
  // from this process, a blocking question to it would stall both.
  static bool pasteDone(std::int64_t before) {
    return waitUntil(
        [&] {
          return VoiceTasks::running() == 0 && Pasteboard::general().changeCount() > before &&
                 !ClipboardQueue::shared().busy();
        },
        20s);
  }

  test::ReplayServer server;
  TriggerMonitor monitor;
  std::vector<std::string> reports;
};

TEST_F(DesktopSnippet, ATypedTriggerBecomesItsTextAndThePasteFiresNothing) {
  QtFixture fixture(lineFixture("Snippet"));
  ASSERT_TRUE(waitUntil([] { return captureNow(false).focusedElement != nullptr; }, 30s));
  Pasteboard::general().writeString("USER CLIPBOARD");
  ASSERT_TRUE(monitor.start());

  auto before = Pasteboard::general().changeCount();
  xdotool({"type", "--delay", "20", "Hi ;sig"});
  ASSERT_TRUE(pasteDone(before));
  EXPECT_TRUE(lineShows(fixture, "Hi Cheers ;sig")) << fixture.state().stringOr("line");
  EXPECT_EQ(Pasteboard::general().string(), "USER CLIPBOARD") << "the user's clipboard is back";
  EXPECT_EQ(monitor.bufferedCharacters(), 0u) << "pasted text is not typing";

  // The next trigger the user types is the second report: the paste fired none.
  before = Pasteboard::general().changeCount();
  xdotool({"type", "--delay", "20", "!;sig"});
  ASSERT_TRUE(pasteDone(before));
  EXPECT_TRUE(lineShows(fixture, "Hi Cheers ;sig!Cheers ;sig")) << fixture.state().stringOr("line");
  EXPECT_EQ(reports, (std::vector<std::string>{";sig", ";sig"}));
}

// The user types on after a trigger, at their own pace: the trigger is
// replaced where it was typed and the keys that followed it come after its
// text, in order and with their Shift, into a GTK entry.
TEST_F(DesktopSnippet, KeysTypedOnFollowTheTextAtAnyPace) {
  Pasteboard::general().writeString("USER CLIPBOARD");
  ASSERT_TRUE(monitor.start());
  struct Case {
    const char* delay;  // ms a key
    const char* typed;
    const char* shows;
  };
  const Case cases[] = {
      {"30", "hello;sig done", "helloCheers ;sig done"},
      {"60", "hello;sig done", "helloCheers ;sig done"},
      {"150", "hello;sig done", "helloCheers ;sig done"},
      {"300", "hello;sig done", "helloCheers ;sig done"},
      {"30", "Hi;sig Done: OK!", "HiCheers ;sig Done: OK!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.delay) + " ms a key: " + c.typed);
    ZenityEntry entry("", std::string("Snippet Pace ") + c.delay);
    ASSERT_TRUE(waitUntil([] { return captureNow(false).focusedElement != nullptr; }, 30s));
    // Typed by a program of its own while this thread goes on listening.
    process::Options typing;
    typing.executable = "xdotool";
    typing.arguments = {"type", "--delay", c.delay, c.typed};
    auto typed = std::make_shared<std::atomic<bool>>(false);
    auto typist = process::Child::start(typing, {{}, [typed](int) { *typed = true; }});
    ASSERT_TRUE(waitUntil([&] { return typed->load(); }, 60s));
    ASSERT_TRUE(waitUntil(
        [&] { return !monitor.isExpanding() && VoiceTasks::running() == 0 && !ClipboardQueue::shared().busy(); },
        20s));
    EXPECT_EQ(entry.submit(), c.shows);
    EXPECT_EQ(Pasteboard::general().string(), "USER CLIPBOARD");
  }
  EXPECT_EQ(reports, (std::vector<std::string>(std::size(cases), ";sig")));
}

// A snippet typed by hands into each terminal: the trigger becomes the text
// in the program, by the paste that terminal binds (Shift+Insert and the
// PRIMARY selection in xterm), also at a prompt that shows nothing (xterm's
// `read -s`), and the user's clipboard and selection come back. Where the
// terminal takes no paste the trigger is typed back, the text is left on
// the clipboard and the toast says so; where it asks first, the text comes
// once the user says paste, and the trigger comes back when they say no.
// (What is typed while the keyboard is held is KeysTypedOnFollowTheText's.)
TEST_F(DesktopSnippet, ATriggerBecomesItsTextInEveryTerminal) {
  using Program = TerminalWindow::Program;
  using Input = TerminalWindow::Input;
  AppSettings::shared().setSnippets({
      Snippet{"00000000-0000-0000-0000-0000000000B1", ";hw", "Hello, world!", false},
      Snippet{"00000000-0000-0000-0000-0000000000B2", ";em", "\U0001F642 fine", false},
      Snippet{"00000000-0000-0000-0000-0000000000B3", ";ml", "one\ntwo", false},
  });
  monitor.snippetTriggers = {";hw", ";em", ";ml"};
  ASSERT_TRUE(monitor.start());
  enum class Answer { none, paste, cancel };
  struct Case {
    const char* name;
    Program program;
    Input input;
    std::string typed;     // by hands, up to the trigger; then " cd" and Return
    std::string received;  // what the program read
    std::vector<std::string> arguments = {};
    Answer answer = Answer::none;
  };
  const Case cases[] = {
      {"xterm, a prompt", Program::xterm, Input::prompt, "ab;hw", "abHello, world! cd\n"},
      {"xterm, an emoji", Program::xterm, Input::prompt, "x;em", "x\U0001F642 fine cd\n"},
      {"xterm, a hidden prompt", Program::xterm, Input::hidden, "ab;hw", "abHello, world! cd\n"},
      {"xfce4-terminal", Program::xfce4Terminal, Input::prompt, "ab;hw", "abHello, world! cd\n"},
      {"lxterminal", Program::lxterminal, Input::prompt, "ab;hw", "abHello, world! cd\n"},
      {"qterminal", Program::qterminal, Input::prompt, "ab;hw", "abHello, world! cd\n"},
      {"an xterm that binds no paste key", Program::xterm, Input::prompt, "ab;hw", "ab;hw cd\n",
       {"-xrm", "*VT100.translations: #override Shift <Key>Insert: ignore()"}},
      {"xfce4-terminal asks, the user pastes", Program::xfce4Terminal, Input::prompt, "ab;ml", "abone\ntwo cd\n", {},
       Answer::paste},
      {"xfce4-terminal asks, the user says no", Program::xfce4Terminal, Input::prompt, "ab;ml", "ab;ml cd\n", {},
       Answer::cancel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool takesNone = !c.arguments.empty();
    // The app's own limit would hold the keyboard 1.5 s where no paste comes.
    SnippetExpander::fetchLimit() = takesNone ? 300ms : 1500ms;
    Pasteboard::general().writeString("USER CLIPBOARD");
    Pasteboard::primary().writeString("USER SELECTION");
    Toast::shared().hide();
    const std::size_t reported = reports.size();
    TerminalWindow terminal({c.program, c.input, "Snippet Terminal", c.arguments});
    ASSERT_TRUE(typeAsHands(c.typed));
    if (c.answer != Answer::none) {
      ASSERT_TRUE(waitUntil([&] { return windowTitle(activeWindow()) == "Warning: Potentially Unsafe Paste"; }, 20s))
          << "no question; the terminal got \"" << terminal.received() << "\"";
      xdotool({"key", c.answer == Answer::paste ? "Return" : "Escape"});
    }
    ASSERT_TRUE(waitUntil([&] { return reports.size() > reported && !monitor.isExpanding(); }, 20s));
    ASSERT_TRUE(waitUntil([&] { return activeWindow() == terminal.window(); }));
    ASSERT_TRUE(typeAsHands(" cd\n"));
    EXPECT_TRUE(terminal.receives(c.received)) << QByteArray::fromStdString(terminal.received()).toHex().toStdString();
    EXPECT_EQ(reports.size(), reported + 1) << "one trigger, one report";
    ASSERT_TRUE(waitUntil([&] { return !ClipboardQueue::shared().busy(); }, 20s));
    if (takesNone) {
      EXPECT_EQ(Pasteboard::general().string(), "Hello, world!") << "the text is the user's to paste";
      EXPECT_EQ(Toast::shared().model().text.toStdString(), SnippetExpander::notTakenText(";hw", "XTerm"));
    } else {
      EXPECT_EQ(Pasteboard::general().string(), "USER CLIPBOARD");
      EXPECT_EQ(Pasteboard::primary().string(), "USER SELECTION");
    }
    EXPECT_EQ(terminal.received().find('\x16'), std::string::npos) << "a Ctrl+V reached the program";
  }
}

// A terminal that stands still (SIGSTOP) while the trigger is replaced
// takes the text once it goes on: the time it stood still does not count
// against it, so the text comes once and the trigger is not typed back on
// top of it.
TEST_F(DesktopSnippet, AStoppedTerminalTakesTheTextOnceItGoesOn) {
  AppSettings::shared().setSnippets({Snippet{"00000000-0000-0000-0000-0000000000B1", ";hw", "Hello, world!", false}});
  monitor.snippetTriggers = {";hw"};
  SnippetExpander::fetchLimit() = 300ms;
  // The keyboard is held, and the terminal asked, for as long as it stands
  // still here however slow the machine: the limit tested is the paste's.
  KeyboardHold::Limits limits = KeyboardHold::limits();
  limits.hold = 20s;
  limits.answer = 15s;
  KeyboardHold::setLimits(limits);
  ASSERT_TRUE(monitor.start());
  for (const auto program : {TerminalWindow::Program::xterm, TerminalWindow::Program::qterminal}) {
    SCOPED_TRACE(TerminalWindow::name(program));
    Pasteboard::general().writeString("USER CLIPBOARD");
    TerminalWindow terminal({program, TerminalWindow::Input::prompt, "Stopped Terminal", {}});
    const std::size_t reported = reports.size();
    ASSERT_TRUE(typeAsHands("ab;hw"));
    ASSERT_EQ(::kill(terminal.pid(), SIGSTOP), 0);
    // Still for longer than an app that runs may take to fetch the text.
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitUntil([&] { return std::chrono::steady_clock::now() - stopped > 3 * SnippetExpander::fetchLimit(); }));
    ASSERT_EQ(::kill(terminal.pid(), SIGCONT), 0);
    ASSERT_TRUE(waitUntil([&] { return reports.size() > reported && !monitor.isExpanding(); }, 20s));
    ASSERT_TRUE(waitUntil([] { return !ClipboardQueue::shared().busy(); }, 20s));
    ASSERT_TRUE(typeAsHands(" cd\n"));
    EXPECT_TRUE(terminal.receives("abHello, world! cd\n")) << terminal.received();
    EXPECT_EQ(Pasteboard::general().string(), "USER CLIPBOARD");
  }
}

// Typed by hand: keys overlapping, Shift held across a run of capitals and
// let go while the last one is still down, Caps Lock tapped in the middle of
// a word, a key held into autorepeat. Every key typed after the trigger comes
// after its text once, in order and in the case it was typed in, in a GTK
// entry and a Qt field.
TEST_F(DesktopSnippet, KeysTypedByHandFollowTheTextWhole) {
  Pasteboard::general().writeString("USER CLIPBOARD");
  ASSERT_TRUE(monitor.start());
  struct Case {
    const char* typed;
    const char* shows;  // "{o}": o, repeated by the server
    bool qt = false;
  };
  const Case cases[] = {
      {"hello;sig done now", "helloCheers ;sig done now"},
      {"hi;sig quick brown fox", "hiCheers ;sig quick brown fox"},
      {"Hi;sig QUICK Brown FOX!", "HiCheers ;sig QUICK Brown FOX!"},
      {"hi;sig qu\u21EAick\u21EA brown", "hiCheers ;sig quICK brown"},
      {"hi;sig go{o}d day", "hiCheers ;sig go{o}d day"},
      {"hi;sig Quick, go{o}d qu\u21EAick\u21EA", "hiCheers ;sig Quick, go{o}d quICK", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    std::unique_ptr<ZenityEntry> entry;
    std::unique_ptr<QtFixture> fixture;
    if (c.qt) {
      fixture = std::make_unique<QtFixture>(lineFixture("Snippet Hands Qt"));
    } else {
      entry = std::make_unique<ZenityEntry>("", "Snippet Hands");
    }
    ASSERT_TRUE(waitUntil([] { return captureNow(false).focusedElement != nullptr; }, 30s));
    ASSERT_TRUE(typeByHand(c.typed));
    ASSERT_TRUE(waitUntil(
        [&] { return !monitor.isExpanding() && VoiceTasks::running() == 0 && !ClipboardQueue::shared().busy(); },
        20s));
    const std::string shown = entry ? entry->submit() : fixture->state().stringOr("line");
    EXPECT_TRUE(showsTyped(shown, c.shows)) << shown;
    EXPECT_EQ(Pasteboard::general().string(), "USER CLIPBOARD");
  }
  EXPECT_EQ(reports, (std::vector<std::string>(std::size(cases), ";sig")));
}

// An app that stops answering right after the trigger, or once the
// Backspaces that delete it are on their way (SIGSTOP), gets what was typed
// in the order it was typed: woken while the keyboard is still held, the
// text comes before the words typed after it; still asleep when the hold
// gives up, the trigger stays as typed with the words after it. Caps Lock or
// Shift still down as the held keys go in changes none of them: the keys
// typed before it keep their case, those typed after the key is up take it.
// The limits are the test's: long enough for the hand to finish in the
// first case, short in the second.
TEST_F(DesktopSnippet, AnAppThatStallsAfterTheTriggerGetsTheKeysInTheirOrder) {
  ASSERT_TRUE(monitor.start());
  struct Case {
    const char* name;
    bool wakesWhileHeld;
    const char* shows;
    KeyboardHold::Limits limits;
    // Stopped as this key goes down: the trigger's last, or the first
    // Backspace that deletes it (the paste still to come).
    KeySym stopAt = XK_g;
    const char* typed = "hello;sig done and more";
    // Typed once the expansion is over (a key left down let go first).
    const char* then = nullptr;
    // Caps Lock (LockMask) and Num Lock (Mod2Mask) set before the hand
    // types, and as its presses and releases leave them.
    unsigned locksBefore = 0;
    unsigned locksAfter = 0;
  };
  const Case cases[] = {
      {"woken while the keyboard is held", true, "helloCheers ;sig done and more", {20s, 15s}},
      {"asleep until the hold is over", false, "hello;sig done and more", {1200ms, 800ms}},
      {"stopped deleting, woken while held", true, "helloCheers ;sig done and more", {20s, 15s}, XK_BackSpace},
      {"stopped deleting, asleep until the hold is over", false, "hello;sig done and more", {1200ms, 800ms},
       XK_BackSpace},
      {"woken while held with Caps Lock down", true, "helloCheers ;sig doNE", {20s, 15s}, XK_g,
       "hello;sig do<Caps_Lock:down>", "<Caps_Lock:up>ne\u21EA"},
      {"woken while held with Caps Lock down to let it off", true, "helloCheers ;sig DOne", {20s, 15s}, XK_g,
       "hello;sig \u21EAdo<Caps_Lock:down>", "<Caps_Lock:up>ne"},
      {"woken while held with Shift down", true, "helloCheers ;sig doNe", {20s, 15s}, XK_g,
       "hello;sig do<Shift_L:down>", "N<Shift_L:up>e"},
      // Keys typed while the lock key is still down take its lock as the
      // keyboard has it then: set by the press, or still on until the
      // release lets it off.
      {"woken while held with Caps Lock down, typing on before it is up", true, "helloCheers ;sig doNE", {20s, 15s},
       XK_g, "hello;sig do<Caps_Lock:down>", "ne<Caps_Lock:up>", 0, LockMask},
      {"woken while held with Caps Lock down to let it off, typing on before it is up", true,
       "helloCheers ;sig DONE", {20s, 15s}, XK_g, "hello;sig \u21EAdo<Caps_Lock:down>", "ne<Caps_Lock:up>"},
      {"woken while held with Num Lock down to let it off, the keypad typing on", true, "helloCheers ;sig 123x",
       {20s, 15s}, XK_g, "hello;sig <KP_End><KP_Down><Num_Lock:down>", "<KP_Next><Num_Lock:up>x", Mod2Mask, 0},
      {"woken while held with Num Lock down to set it, the keypad before it", true, "helloCheers ;sig 3",
       {20s, 15s}, XK_g, "hello;sig <KP_End><Num_Lock:down>", "<KP_Next><Num_Lock:up>", 0, Mod2Mask},
  };
  // The keyboard's locks, on a connection of the test's own.
  Display* const keyboard = XOpenDisplay(nullptr);
  ASSERT_NE(keyboard, nullptr);
  const auto locks = [&] {
    XkbStateRec state{};
    XkbGetState(keyboard, XkbUseCoreKbd, &state);
    return state.locked_mods & (LockMask | Mod2Mask);
  };
  const auto setLocks = [&](unsigned set) {
    XkbLockModifiers(keyboard, XkbUseCoreKbd, LockMask | Mod2Mask, set);
    XSync(keyboard, False);
  };
  const KeyboardHold::Limits before = KeyboardHold::limits();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyboardHold::setLimits(c.limits);
    setLocks(c.locksBefore);
    ZenityEntry entry("", "Snippet Stall");
    ASSERT_TRUE(waitUntil([] { return captureNow(false).focusedElement != nullptr; }, 30s));
    bool stopped = false;
    auto watch = TypedKeys::shared().listen([&](const TypedKeys::Key& key) {
      if (!stopped && key.down && key.keysym == c.stopAt) stopped = ::kill(entry.pid(), SIGSTOP) == 0;
    });
    HandTyping hand(c.typed);
    ASSERT_TRUE(waitUntil([&] { return stopped; }, 30s));
    if (c.wakesWhileHeld) {
      ASSERT_TRUE(hand.finished());
      EXPECT_TRUE(monitor.isExpanding()) << "the expansion ended while the app slept";
    } else {
      ASSERT_TRUE(waitUntil([&] { return !monitor.isExpanding(); }, 30s));
      ASSERT_TRUE(hand.finished());
    }
    ::kill(entry.pid(), SIGCONT);
    ASSERT_TRUE(waitUntil(
        [&] { return !monitor.isExpanding() && VoiceTasks::running() == 0 && !ClipboardQueue::shared().busy(); },
        20s));
    if (c.then) {
      ASSERT_TRUE(typeByHand(c.then));
    }
    EXPECT_EQ(locks(), c.locksAfter);
    EXPECT_EQ(entry.submit(), c.shows);
  }
  setLocks(0);
  XCloseDisplay(keyboard);
  KeyboardHold::setLimits(before);
}

TEST_F(DesktopSnippet, APasswordFieldGetsNothing) {
  QtFixture fixture(lineFixture("Snippet Password"));
  ASSERT_TRUE(monitor.start());
  KeyLog log;
  ASSERT_TRUE(focusPasswordField(fixture));
  xdotool({"type", "--delay", "20", ";sig"});
  ASSERT_TRUE(log.awaitPresses(4));
  ASSERT_TRUE(waitUntil([&] { return fixture.state().stringOr("password") == ";sig"; }, 10s));
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(monitor.bufferedCharacters(), 0u);

  // Back in the line field the trigger expands, and it is the only report.
  fixture.command("focus line");
  ASSERT_TRUE(waitUntil([] { return !AccessibilityReader::shared().isSecureInputActive(); }, 20s));
  const auto before = Pasteboard::general().changeCount();
  xdotool({"type", "--delay", "20", ";sig"});
  ASSERT_TRUE(pasteDone(before));
  EXPECT_TRUE(lineShows(fixture, "Cheers ;sig")) << fixture.state().stringOr("line");
  EXPECT_EQ(reports, std::vector<std::string>{";sig"});
  EXPECT_EQ(fixture.state().stringOr("password"), ";sig");
}

TEST_F(DesktopSnippet, AnAISnippetWithoutAReadyProviderOnlySaysSo) {
  AppSettings::shared().setLocalModel("");
  QtFixture fixture(lineFixture("Snippet Not Ready"));
  ASSERT_TRUE(monitor.start());
  xdotool({"type", "--delay", "20", "x;ai"});
  ASSERT_TRUE(waitUntil([&] { return !reports.empty(); }, 15s));
  EXPECT_TRUE(Toast::shared().isShowing());
  EXPECT_EQ(Toast::shared().model().text.toStdString(), "Connect an AI provider to use \u201C;ai\u201D");
  EXPECT_EQ(Toast::shared().model().symbol, QStringLiteral("exclamationmark.circle"));
  EXPECT_TRUE(lineShows(fixture, "x")) << "the trigger stays deleted and nothing comes in";
  EXPECT_FALSE(ClipboardQueue::shared().busy());
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(DesktopSnippet, AnAISnippetTypesTheModelsAnswer) {
  test::Reply reply = test::Reply::eventStream(answerStream("Hello from the model!"));
  reply.headDelay = std::chrono::milliseconds(200);
  server.route("POST", "/v1/chat/completions", reply);
  QtFixture fixture(lineFixture("Snippet AI"));
  ASSERT_TRUE(monitor.start());
  const auto before = Pasteboard::general().changeCount();
  xdotool({"type", "--delay", "20", "Re: ;ai"});
  ASSERT_TRUE(waitUntil([&] { return !reports.empty(); }, 15s));
  EXPECT_EQ(Toast::shared().model().text.toStdString(), "Writing \u201C;ai\u201D\u2026");
  ASSERT_TRUE(pasteDone(before));
  EXPECT_TRUE(lineShows(fixture, "Re: Hello from the model!")) << fixture.state().stringOr("line");
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_NE(server.requests()[0].body.find("Write a one-line greeting"), std::string::npos);
}

}  // namespace
}  // namespace velmo::test::x11
