#include "app/shell/trigger_monitor.h"

#include <gtest/gtest.h>
#include <X11/keysym.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/text.h"
#include "qt/wait_until.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using namespace std::chrono_literals;

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  return testing::waitUntil(done, limit);
}

// One step the user takes.
struct Step {
  enum Kind { type, key, click, ownKey };
  Kind kind = type;
  std::string text;              // typed text (one key per character)
  unsigned long keysym = 0;      // a key without text
  std::uint32_t modifiers = 0;   // held while typing `text`
  bool toOwnWindow = false;
};

Step typed(std::string text, std::uint32_t modifiers = 0) {
  Step step;
  step.text = std::move(text);
  step.modifiers = modifiers;
  return step;
}
Step key(unsigned long keysym) {
  Step step;
  step.kind = Step::key;
  step.keysym = keysym;
  return step;
}
Step click() {
  Step step;
  step.kind = Step::click;
  return step;
}
Step ownBackspace() {
  Step step = key(XK_BackSpace);
  step.kind = Step::ownKey;
  return step;
}
Step intoOwnWindow(std::string text) {
  Step step = typed(std::move(text));
  step.toOwnWindow = true;
  return step;
}

struct FakeDesktop;

// The keyboard held as the X11 hold holds it: once `leaks` more keys have
// reached the app, the user's keys come here instead, and ending types them
// into the field, after the keys given to typeFirst. The monitor sees those
// typed keys later, as the user's, as TypedKeys reports them.
class FakeHold : public KeyboardHold {
 public:
  FakeHold(FakeDesktop& desktop, int leaks) : desktop_(desktop), leaks_(leaks) {}
  ~FakeHold() override { release(); }
  void typeFirst(std::vector<Key> keys) override { first_.insert(first_.end(), keys.begin(), keys.end()); }
  void whenAnswering(std::function<void(bool)> answered) override;
  void end(std::function<void()> done) override {
    release();
    if (done) done();
  }
  bool holding() const override { return !ended_; }
  // Whether the next key the user types is held.
  bool takes() {
    if (ended_) return false;
    if (leaks_ > 0) {
      --leaks_;
      return false;
    }
    return true;
  }
  void hold(Key key) { held_.push_back(key); }

 private:
  void release();
  FakeDesktop& desktop_;
  int leaks_;
  bool ended_ = false;
  std::vector<Key> first_, held_;
};

// A text field of an app, with a caret at its end, that the Backspace
// presses edit; the monitor reads it through its services. Delayed work
// waits in `pending` until the test runs it, so what did not happen is
// known for certain.
struct FakeDesktop {
  std::string field;
  bool readable = true;
  // A hold is offered; keys that still reach the app after the trigger
  // before it takes the keyboard.
  bool holds = false;
  int leaksBeforeHold = 0;
  // The app answers while the keyboard is held (it does not hang).
  bool answers = true;
  // How many times it answers (all of them when negative), and what the
  // field showed at each ask.
  int answersLeft = -1;
  std::vector<std::string> askedAt;
  FakeHold* hold = nullptr;
  int holdsTaken = 0;
  TriggerMonitor* monitor = nullptr;  // gets the keys a hold types
  // Key codes stand for the characters typed (and Backspace).
  std::vector<std::string> characters;
  static constexpr unsigned backspaceCode = 22;
  unsigned codeOf(const std::string& character) {
    for (std::size_t i = 0; i < characters.size(); ++i)
      if (characters[i] == character) return static_cast<unsigned>(100 + i);
    characters.push_back(character);
    return static_cast<unsigned>(100 + characters.size() - 1);
  }
  // What a key does to the field.
  void apply(unsigned keycode) {
    if (keycode == backspaceCode) {
      if (!field.empty()) field = text::graphemePrefix(field, text::graphemeCount(field) - 1);
    } else {
      field += characters.at(keycode - 100);
    }
  }
  long selectionLength = 0;  // characters selected at the end of the field
  bool secure = false;
  bool grabbed = false;
  // The app ignores Backspace (the trigger stays in the field).
  bool ignoresBackspace = false;
  int backspaces = 0;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> pending;
  std::vector<std::chrono::milliseconds> delays;

  TriggerMonitor::Services services() {
    TriggerMonitor::Services s;
    s.listen = [](TypedKeys::KeyHandler, TypedKeys::ButtonHandler) { return nullptr; };
    s.accessibilityTrusted = [] { return true; };
    s.secureInput = [this] { return secure; };
    s.keyboardGrabbed = [this] { return grabbed; };
    s.focusedField = [this]() -> std::optional<FocusedField> {
      if (!readable) return std::nullopt;
      const auto length = static_cast<long>(text::toUTF32(field).size());
      return FocusedField{nullptr, field, {length - selectionLength, selectionLength}};
    };
    s.pressBackspaces = [this](std::size_t count) {
      for (std::size_t i = 0; i < count; ++i) {
        ++backspaces;
        if (!ignoresBackspace && !field.empty()) field = text::graphemePrefix(field, text::graphemeCount(field) - 1);
      }
    };
    s.after = [this](std::chrono::milliseconds delay, std::function<void()> work) {
      delays.push_back(delay);
      pending.emplace_back(delay, std::move(work));
    };
    s.holdKeys = [this]() -> std::unique_ptr<KeyboardHold> {
      if (!holds) return nullptr;
      ++holdsTaken;
      auto made = std::make_unique<FakeHold>(*this, leaksBeforeHold);
      hold = made.get();
      return made;
    };
    return s;
  }

  // Runs the delayed work in order, including work it schedules.
  void settle() {
    while (!pending.empty()) {
      auto work = std::move(pending.front().second);
      pending.erase(pending.begin());
      work();
    }
  }
};

void FakeHold::whenAnswering(std::function<void(bool)> answered) {
  // Asked, it answers a moment later, or the wait runs out.
  desktop_.askedAt.push_back(desktop_.field);
  const bool answers = desktop_.answers && desktop_.answersLeft != 0;
  if (desktop_.answersLeft > 0) --desktop_.answersLeft;
  desktop_.pending.emplace_back(std::chrono::milliseconds(0), [answered, answers] { answered(answers); });
}

void FakeHold::release() {
  if (ended_) return;
  ended_ = true;
  if (desktop_.hold == this) desktop_.hold = nullptr;
  std::vector<Key> keys = first_;
  keys.insert(keys.end(), held_.begin(), held_.end());
  for (const Key& key : keys) desktop_.apply(key.keycode);
  // The monitor hears of them from the key source, a little later.
  FakeDesktop* desktop = &desktop_;
  desktop_.pending.emplace_back(std::chrono::milliseconds(0), [desktop, keys] {
    if (desktop->monitor == nullptr) return;
    for (const Key& key : keys) {
      TypedKeys::Key k;
      k.keycode = key.keycode;
      if (key.keycode == FakeDesktop::backspaceCode) {
        k.keysym = XK_BackSpace;
      } else {
        k.text = desktop->characters.at(key.keycode - 100);
        k.keysym = text::toUTF32(k.text).front();
      }
      desktop->monitor->handleKey(k);
    }
  });
}

// Feeds the steps to the monitor as the key source would, and lets the
// field take the typed characters as the app would (or a hold, while it
// holds the keyboard).
void play(TriggerMonitor& monitor, FakeDesktop& desktop, const std::vector<Step>& steps) {
  desktop.monitor = &monitor;
  for (const Step& step : steps) {
    switch (step.kind) {
      case Step::click:
        monitor.handleButton(1);
        break;
      case Step::key:
      case Step::ownKey: {
        TypedKeys::Key k;
        k.keysym = step.keysym;
        k.synthetic = step.kind == Step::ownKey;
        const bool held = step.kind == Step::key && desktop.hold != nullptr && desktop.hold->takes();
        if (held) {
          k.keycode = FakeDesktop::backspaceCode;
          k.grabbed = true;
          k.keysym = 0;
          desktop.hold->hold({k.keycode, 0});
        }
        monitor.handleKey(k);
        // (The field's own answer to the app's key is not what is tested.)
        if (!held && step.kind == Step::key && step.keysym == XK_BackSpace && !desktop.field.empty())
          desktop.field = text::graphemePrefix(desktop.field, text::graphemeCount(desktop.field) - 1);
        break;
      }
      case Step::type:
        for (const std::string& character : text::graphemes(step.text)) {
          TypedKeys::Key k;
          k.keycode = desktop.codeOf(character);
          k.keysym = text::toUTF32(character).front();
          k.text = character;
          k.modifiers = step.modifiers;
          k.toOwnWindow = step.toOwnWindow;
          k.secure = desktop.secure;
          k.grabbed = desktop.grabbed;
          const bool held = desktop.hold != nullptr && desktop.hold->takes();
          if (held) {
            k.grabbed = true;
            desktop.hold->hold({k.keycode, 0});
          }
          if (k.withheld()) {
            k.keysym = 0;
            k.text.clear();
          }
          monitor.handleKey(k);
          if (held) continue;
          // The release comes too and changes nothing.
          k.down = false;
          k.text.clear();
          monitor.handleKey(k);
          if ((step.modifiers & (TypedKeys::control | TypedKeys::super | TypedKeys::alt)) == 0)
            desktop.field += character;
        }
        break;
    }
  }
}

struct Outcome {
  int opened = 0;
  std::vector<std::string> snippets;
};

Outcome run(TriggerMonitor& monitor, FakeDesktop& desktop, const std::vector<Step>& steps) {
  Outcome outcome;
  monitor.onTrigger = [&] { ++outcome.opened; };
  monitor.onSnippet = [&](const std::string& trigger, std::function<void(TriggerMonitor::Expanded)> expanded) {
    outcome.snippets.push_back(trigger);
    expanded(TriggerMonitor::Expanded::nothing);
  };
  play(monitor, desktop, steps);
  desktop.settle();
  monitor.onTrigger = {};
  monitor.onSnippet = {};
  return outcome;
}

struct Case {
  const char* name;
  std::vector<Step> steps;
  int opened;                         // onTrigger calls
  std::vector<std::string> snippets;  // onSnippet calls
  std::string fieldAfter;             // the field when all is done
  std::vector<std::string> triggers = {"**"};
  std::vector<std::string> snippetTriggers = {";sig", "x", "a**"};
  bool opensWithTriggers = true;
};

TEST(TriggerMonitor, MatchesTheLastTypedCharacters) {
  const std::string word40(40, 'w');
  const std::vector<Case> cases = {
      {"a letter, then the trigger", {typed("a**")}, 1, {}, "a"},
      {"Backspace takes the first asterisk out of the buffer", {typed("*"), key(XK_BackSpace), typed("**")}, 1, {}, ""},
      {"an arrow key in between", {typed("*"), key(XK_Left), typed("*")}, 0, {}, "**"},
      {"Return, Tab, Escape, Home, Page Down and Delete in between",
       {typed("*"), key(XK_Return), typed("*"), key(XK_Tab), typed("*"), key(XK_Escape), typed("*"), key(XK_Home),
        typed("*"), key(XK_Page_Down), typed("*"), key(XK_Delete), typed("*")},
       0, {}, "*******"},
      {"Ctrl held on the second asterisk", {typed("*"), typed("*", TypedKeys::control)}, 0, {}, "*"},
      {"Super held on the second asterisk", {typed("*"), typed("*", TypedKeys::super)}, 0, {}, "*"},
      {"Alt held on the second asterisk", {typed("*"), typed("*", TypedKeys::alt)}, 0, {}, "*"},
      {"Shift alone changes nothing", {typed("*", TypedKeys::shift), typed("*", TypedKeys::shift)}, 1, {}, ""},
      {"a click in between", {typed("*"), click(), typed("*")}, 0, {}, "**"},
      {"open triggers off: the snippet still matches", {typed("**;sig")}, 0, {";sig"}, "**", {"**"},
       {";sig"}, false},
      {"a snippet trigger of one character never matches", {typed("xx x")}, 0, {}, "xx x"},
      {"the open trigger wins over a snippet trigger ending the same way", {typed("a**")}, 1, {}, "a"},
      {"a 40-character word, then the trigger", {typed(word40 + "**")}, 1, {}, word40},
      {"the app's own Backspace leaves the buffer alone", {typed("*"), ownBackspace(), typed("*")}, 1, {}, ""},
      {"an emoji trigger deletes one Backspace per character", {typed("hi\U0001F642\U0001F642")}, 1, {}, "hi",
       {"\U0001F642\U0001F642"}},
      {"a trigger across a long run of other keys", {typed("note to self: ;sig")}, 0, {";sig"}, "note to self: "},
      {"the second of two open triggers", {typed("//v")}, 1, {}, "", {"**", "//v"}},
      {"typed into this app's own window", {intoOwnWindow("a**")}, 0, {}, "a**"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop desktop;
    TriggerMonitor monitor(desktop.services());
    monitor.triggers = c.triggers;
    monitor.snippetTriggers = c.snippetTriggers;
    monitor.opensWithTriggers = c.opensWithTriggers;
    const Outcome outcome = run(monitor, desktop, c.steps);
    EXPECT_EQ(outcome.opened, c.opened);
    EXPECT_EQ(outcome.snippets, c.snippets);
    EXPECT_EQ(desktop.field, c.fieldAfter);
  }
}

// Typing on faster than the monitor works: keys typed after the trigger
// while the keyboard is held wait for the snippet's text; keys that reached
// the app before the hold began are deleted with the trigger and typed again
// after the text.
TEST(TriggerMonitor, KeysTypedDuringAnExpansionFollowItsText) {
  struct SpeedCase {
    const char* name;
    std::vector<Step> steps;
    int leaks;  // keys after the trigger that reach the app before the hold
    std::string fieldAfter;
    std::vector<std::string> snippets;
    bool holds = true;
    int opened = 0;
    bool answers = true;
  };
  const std::vector<SpeedCase> cases = {
      {"all held", {typed("hello;sig done")}, 0, "hello[sig] done", {";sig"}},
      {"two reached the app first", {typed("hello;sig done")}, 2, "hello[sig] done", {";sig"}},
      {"all reached the app first", {typed("hello;sig done")}, 20, "hello[sig] done", {";sig"}},
      {"Backspace reached the app: the user moved on",
       {typed("hello;sig"), key(XK_BackSpace), typed("x")}, 1, "hello;six", {}},
      {"a click: the user moved on", {typed("a;sig"), click(), typed("b")}, 0, "a;sigb", {}},
      {"held Backspace edits after the text", {typed("a;sigxy"), key(XK_BackSpace)}, 0, "a[sig]x", {";sig"}},
      {"no hold, nothing after", {typed("hello;sig")}, 0, "hello[sig]", {";sig"}, false},
      {"no hold and a key after: the trigger stays", {typed("hello;sig d")}, 0, "hello;sig d", {}, false},
      {"a second trigger typed during the first", {typed("a;sig;sigb")}, 0, "a[sig][sig]b", {";sig", ";sig"}},
      {"an open trigger", {typed("x**yz")}, 1, "xyz", {}, true, 1},
      {"the app hangs: nothing is sent, the keys follow the trigger", {typed("hello;sig done")}, 0,
       "hello;sig done", {}, true, 0, false},
      {"the app hangs, keys had reached it", {typed("hello;sig done")}, 2, "hello;sig done", {}, true, 0, false},
  };
  for (const SpeedCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop desktop;
    desktop.holds = c.holds;
    desktop.leaksBeforeHold = c.leaks;
    desktop.answers = c.answers;
    TriggerMonitor monitor(desktop.services());
    monitor.snippetTriggers = {";sig"};
    std::vector<std::string> snippets;
    int opened = 0;
    monitor.onTrigger = [&] { ++opened; };
    monitor.onSnippet = [&](const std::string& trigger, std::function<void(TriggerMonitor::Expanded)> expanded) {
      snippets.push_back(trigger);
      // The app has fetched the text and shows it a moment later.
      desktop.pending.emplace_back(0ms, [&desktop, trigger] { desktop.field += "[" + trigger.substr(1) + "]"; });
      expanded(TriggerMonitor::Expanded::pasted);
    };
    play(monitor, desktop, c.steps);
    desktop.settle();
    EXPECT_EQ(desktop.field, c.fieldAfter);
    EXPECT_EQ(snippets, c.snippets);
    EXPECT_EQ(opened, c.opened);
    EXPECT_FALSE(monitor.isExpanding());
    EXPECT_EQ(desktop.hold, nullptr) << "no hold outlives its expansion";
  }
}

// The app did not take the snippet's text (a terminal that binds no such
// paste), or the user said no to its question: the trigger is typed back as
// it was typed, before the keys that followed it, and typing it back fires
// nothing. While the app asks, the keyboard is let go for the answer.
TEST(TriggerMonitor, ATriggerTheAppDidNotTakeIsTypedBack) {
  using Expanded = TriggerMonitor::Expanded;
  struct BackCase {
    const char* name;
    std::vector<Step> steps;
    int leaks;
    std::vector<Expanded> reports;  // the owner's, in order
    std::string fieldAfter;
    std::string trigger = ";sig";
  };
  const std::string smile = "\U0001F642\U0001F642";
  const std::vector<BackCase> cases = {
      {"not taken", {typed("hello;sig")}, 0, {Expanded::notTaken}, "hello;sig"},
      {"not taken, keys held after it", {typed("hello;sig done")}, 0, {Expanded::notTaken}, "hello;sig done"},
      {"not taken, keys reached the app first", {typed("hello;sig done")}, 2, {Expanded::notTaken}, "hello;sig done"},
      {"an emoji trigger", {typed("hi" + smile + "!")}, 0, {Expanded::notTaken}, "hi" + smile + "!", smile},
      {"the app asks, the user pastes", {typed("a;sigb")}, 0, {Expanded::asking, Expanded::pasted}, "ab[sig]"},
      {"the app asks, the user says no", {typed("a;sigb")}, 0, {Expanded::asking, Expanded::notTaken}, "ab;sig"},
      {"nothing goes there: the trigger stays deleted", {typed("a;sig")}, 0, {Expanded::nothing}, "a"},
  };
  for (const BackCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop desktop;
    desktop.holds = true;
    desktop.leaksBeforeHold = c.leaks;
    TriggerMonitor monitor(desktop.services());
    monitor.snippetTriggers = {c.trigger};
    std::vector<std::string> snippets;
    int holdsWhileAsking = -1;
    monitor.onSnippet = [&](const std::string& trigger, std::function<void(Expanded)> expanded) {
      snippets.push_back(trigger);
      // The first report comes at once, the answer to a question later.
      for (std::size_t i = 0; i < c.reports.size(); ++i) {
        auto report = [&desktop, &holdsWhileAsking, expanded, how = c.reports[i], trigger] {
          if (how == Expanded::pasted) desktop.field += "[" + trigger.substr(1) + "]";
          expanded(how);
          if (how == Expanded::asking) holdsWhileAsking = desktop.hold != nullptr;
        };
        if (i == 0) {
          report();
        } else {
          desktop.pending.emplace_back(0ms, report);
        }
      }
    };
    play(monitor, desktop, c.steps);
    desktop.settle();
    EXPECT_EQ(desktop.field, c.fieldAfter);
    EXPECT_EQ(snippets, std::vector<std::string>{c.trigger}) << "typing the trigger back fires nothing";
    EXPECT_FALSE(monitor.isExpanding());
    EXPECT_EQ(desktop.hold, nullptr);
    if (c.reports.front() == Expanded::asking) {
      EXPECT_EQ(holdsWhileAsking, 0) << "the keyboard is let go for the answer";
    }
  }
}

// The paste waits until the app has shown it is past the Backspaces (an app
// that wakes to both may take them out of order); one that does not answer
// then gets its trigger typed back instead of a paste it would take up late.
TEST(TriggerMonitor, TheTextComesOnceTheAppIsPastTheBackspaces) {
  for (const int answersLeft : {-1, 1}) {
    const bool hangs = answersLeft > 0;
    SCOPED_TRACE(hangs ? "hangs after the Backspaces" : "answers after the Backspaces");
    FakeDesktop desktop;
    desktop.holds = true;
    desktop.answersLeft = answersLeft;
    TriggerMonitor monitor(desktop.services());
    monitor.snippetTriggers = {";sig"};
    std::vector<std::string> askedBeforeText;
    monitor.onSnippet = [&](const std::string& trigger, std::function<void(TriggerMonitor::Expanded)> expanded) {
      askedBeforeText = desktop.askedAt;
      desktop.field += "[" + trigger.substr(1) + "]";
      expanded(TriggerMonitor::Expanded::pasted);
    };
    play(monitor, desktop, {typed("hello;sig")});
    desktop.settle();
    EXPECT_EQ(desktop.askedAt, (std::vector<std::string>{"hello;sig", "hello"}));
    EXPECT_EQ(askedBeforeText, hangs ? std::vector<std::string>{} : desktop.askedAt);
    EXPECT_EQ(desktop.field, hangs ? "hello;sig" : "hello[sig]");
    EXPECT_FALSE(monitor.isExpanding());
  }
}

TEST(TriggerMonitor, AHoldEndsWithoutTheOwnersReportAndWithTheMonitor) {
  for (const bool stopping : {false, true}) {
    SCOPED_TRACE(stopping ? "stopped while holding" : "the owner never reports");
    FakeDesktop desktop;
    desktop.holds = true;
    auto monitor = std::make_unique<TriggerMonitor>(desktop.services());
    monitor->snippetTriggers = {";sig"};
    std::function<void(TriggerMonitor::Expanded)> kept;
    monitor->onSnippet = [&](const std::string&, std::function<void(TriggerMonitor::Expanded)> expanded) { kept = std::move(expanded); };
    play(*monitor, desktop, {typed("a;sigbc")});
    ASSERT_NE(desktop.hold, nullptr);
    if (stopping) {
      monitor->stop();
    } else {
      desktop.settle();
      EXPECT_TRUE(kept) << "reported to the owner";
      EXPECT_NE(std::find(desktop.delays.begin(), desktop.delays.end(), TriggerMonitor::defaultExpandLimit),
                desktop.delays.end());
    }
    EXPECT_EQ(desktop.hold, nullptr);
    EXPECT_EQ(desktop.field, stopping ? "a;sigbc" : "abc") << "the held keys are typed";
    EXPECT_FALSE(monitor->isExpanding());
    // A report after that changes nothing.
    if (kept) kept(TriggerMonitor::Expanded::pasted);
    desktop.settle();
    desktop.monitor = nullptr;
    monitor.reset();
    desktop.settle();
    EXPECT_EQ(desktop.field, stopping ? "a;sigbc" : "abc");
  }
}

TEST(TriggerMonitor, ASlowFieldIsAskedAgainWhileTheKeyboardIsHeld) {
  for (const bool holds : {true, false}) {
    SCOPED_TRACE(holds ? "held" : "not held");
    FakeDesktop desktop;
    desktop.holds = holds;
    auto services = desktop.services();
    // The app shows the trigger's last key only from the fourth look on.
    int looks = 0;
    services.focusedField = [&]() -> std::optional<FocusedField> {
      ++looks;
      std::string shown = desktop.field;
      if (looks < 4 && !shown.empty()) shown = text::graphemePrefix(shown, text::graphemeCount(shown) - 1);
      return FocusedField{nullptr, shown, {static_cast<long>(text::toUTF32(shown).size()), 0}};
    };
    TriggerMonitor monitor(services);
    int opened = 0;
    monitor.onTrigger = [&] { ++opened; };
    play(monitor, desktop, {typed("a**")});
    desktop.settle();
    EXPECT_EQ(opened, holds ? 1 : 0);
    EXPECT_EQ(desktop.field, holds ? "a" : "a**");
  }
}

TEST(TriggerMonitor, BufferKeepsTheLast32Characters) {
  FakeDesktop desktop;
  TriggerMonitor monitor(desktop.services());
  play(monitor, desktop, {typed(std::string(40, 'a'))});
  EXPECT_EQ(monitor.bufferedCharacters(), 32u);
  play(monitor, desktop, {typed("\U0001F642")});
  EXPECT_EQ(monitor.bufferedCharacters(), 32u);
  monitor.stop();
  EXPECT_EQ(monitor.bufferedCharacters(), 0u);
}

TEST(TriggerMonitor, PasswordFieldsAndGrabsKeepNothing) {
  for (const bool grab : {false, true}) {
    SCOPED_TRACE(grab ? "another client grabs the keyboard" : "a password field");
    FakeDesktop desktop;
    TriggerMonitor monitor(desktop.services());
    play(monitor, desktop, {typed("se")});
    EXPECT_EQ(monitor.bufferedCharacters(), 2u);
    (grab ? desktop.grabbed : desktop.secure) = true;
    play(monitor, desktop, {typed("cret*")});
    EXPECT_EQ(monitor.bufferedCharacters(), 0u) << "nothing typed there stays in the buffer";
    const Outcome outcome = run(monitor, desktop, {typed("*")});
    EXPECT_EQ(outcome.opened, 0);
    EXPECT_EQ(desktop.backspaces, 0);
    EXPECT_TRUE(desktop.delays.empty()) << "nothing was even scheduled";
    EXPECT_EQ(monitor.bufferedCharacters(), 0u);
  }
}

TEST(TriggerMonitor, ConfirmationLooksAtTheField) {
  struct ConfirmCase {
    const char* name;
    std::function<void(FakeDesktop&)> between;  // after the trigger, before confirming
    bool readable;
    int backspaces;
    int opened;
  };
  const std::vector<ConfirmCase> cases = {
      {"the field still ends with the trigger", {}, true, 2, 1},
      {"the user moved on", [](FakeDesktop& d) { d.field += " more"; }, true, 0, 0},
      {"a selection: Backspaces anyway", [](FakeDesktop& d) { d.selectionLength = 1; }, true, 2, 1},
      {"the field cannot be read: Backspaces anyway", {}, false, 2, 1},
      {"a password field by then", [](FakeDesktop& d) { d.secure = true; }, true, 0, 0},
      {"a grab by then", [](FakeDesktop& d) { d.grabbed = true; }, true, 0, 0},
  };
  for (const ConfirmCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop desktop;
    desktop.readable = c.readable;
    TriggerMonitor monitor(desktop.services());
    int opened = 0;
    monitor.onTrigger = [&] { ++opened; };
    play(monitor, desktop, {typed("ab**")});
    if (c.between) c.between(desktop);
    desktop.settle();
    EXPECT_EQ(desktop.backspaces, c.backspaces);
    EXPECT_EQ(opened, c.opened);
  }
}

TEST(TriggerMonitor, WaitsBeforeConfirmingAndBeforeReporting) {
  FakeDesktop desktop;
  TriggerMonitor monitor(desktop.services());
  int opened = 0;
  monitor.onTrigger = [&] { ++opened; };
  play(monitor, desktop, {typed("a**")});
  EXPECT_EQ(desktop.backspaces, 0) << "nothing happens inside the key handler";
  ASSERT_EQ(desktop.pending.size(), 1u);
  EXPECT_EQ(desktop.pending.front().first, std::chrono::milliseconds(60));
  auto confirm = std::move(desktop.pending.front().second);
  desktop.pending.clear();
  confirm();
  EXPECT_EQ(desktop.backspaces, 2);
  EXPECT_EQ(opened, 0);
  ASSERT_EQ(desktop.pending.size(), 1u);
  EXPECT_EQ(desktop.pending.front().first, std::chrono::milliseconds(80));
  desktop.settle();
  EXPECT_EQ(opened, 1);
}

TEST(TriggerMonitor, TriggerStillThereIsLoggedAndReported) {
  FakeDesktop desktop;
  desktop.ignoresBackspace = true;
  auto services = desktop.services();
  services.after = nullptr;  // real timers
  TriggerMonitor monitor(services);
  int opened = 0;
  monitor.onTrigger = [&] { ++opened; };
  ::testing::internal::CaptureStderr();
  play(monitor, desktop, {typed("a**")});
  const bool reported = waitUntil([&] { return opened == 1; });
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(reported);
  EXPECT_EQ(desktop.backspaces, 2);
  EXPECT_NE(log.find("Velmo: the trigger text is still in the field after deleting it.\n"), std::string::npos);
  EXPECT_EQ(log.find("a**"), std::string::npos) << "the typed text is never logged";
}

TEST(TriggerMonitor, WorkAfterTheMonitorIsGoneIsDropped) {
  FakeDesktop desktop;
  int opened = 0;
  {
    TriggerMonitor monitor(desktop.services());
    monitor.onTrigger = [&] { ++opened; };
    play(monitor, desktop, {typed("a**")});
    ASSERT_EQ(desktop.pending.size(), 1u);
  }
  desktop.settle();
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(desktop.backspaces, 0);

  // Gone between deleting and reporting.
  auto monitor = std::make_unique<TriggerMonitor>(desktop.services());
  monitor->onTrigger = [&] { ++opened; };
  play(*monitor, desktop, {typed("b**")});
  auto confirm = std::move(desktop.pending.front().second);
  desktop.pending.clear();
  confirm();
  EXPECT_EQ(desktop.backspaces, 2);
  monitor.reset();
  desktop.settle();
  EXPECT_EQ(opened, 0);
}

TEST(TriggerMonitor, StartNeedsAccessibilityAndKeys) {
  FakeDesktop desktop;
  int primed = 0;
  {
    auto services = desktop.services();
    services.accessibilityTrusted = [] { return false; };
    services.primeFocus = [&] { ++primed; };
    TriggerMonitor monitor(services);
    EXPECT_FALSE(monitor.start()) << "without the accessibility bus, password fields could not be told";
    EXPECT_FALSE(monitor.isRunning());
  }
  {
    auto services = desktop.services();
    services.primeFocus = [&] { ++primed; };
    TriggerMonitor monitor(services);
    EXPECT_FALSE(monitor.start()) << "no raw key events";
  }
  EXPECT_EQ(primed, 0);
  {
    auto services = desktop.services();
    int listens = 0;
    services.listen = [&](TypedKeys::KeyHandler onKey, TypedKeys::ButtonHandler onButton) {
      ++listens;
      return TypedKeys().listen(std::move(onKey), std::move(onButton));
    };
    services.primeFocus = [&] { ++primed; };
    TriggerMonitor monitor(services);
    // The offscreen test platform has no X11 desktop: refused, tried again later.
    EXPECT_FALSE(monitor.start());
    EXPECT_FALSE(monitor.start());
    EXPECT_EQ(listens, 2);
  }
}

TEST(FocusedField, TextBeforeTheCaret) {
  struct FieldCase {
    const char* name;
    std::string value;
    AccessibleElement::TextRange selection;
    std::optional<bool> endsWithTrigger;
  };
  const std::vector<FieldCase> cases = {
      {"caret after the trigger", "say **", {6, 0}, true},
      {"caret before the trigger", "say ** now", {4, 0}, false},
      {"caret in the middle of more text", "say ** now", {10, 0}, false},
      {"a selection", "say **", {4, 2}, std::nullopt},
      {"a caret past the end", "say **", {7, 0}, std::nullopt},
      {"a negative caret", "say **", {-1, 0}, std::nullopt},
      {"characters beyond ASCII count as one each", "d\u00e9j\u00e0 \U0001F642**", {8, 0}, true},
      {"an empty field", "", {0, 0}, false},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    FocusedField field{nullptr, c.value, c.selection};
    EXPECT_EQ(field.textBeforeCaretEndsWith("**"), c.endsWithTrigger);
  }
  // Canonically equal forms match: "é" typed composed, trigger decomposed.
  EXPECT_EQ((FocusedField{nullptr, "x\u00e9\u00e9", {3, 0}}.textBeforeCaretEndsWith("e\u0301e\u0301")), true);
}

}  // namespace
}  // namespace velmo
