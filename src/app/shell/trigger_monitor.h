// TriggerMonitor: notices when the last characters the user typed, in any
// app, spell one of the typed triggers: the open triggers ("**" unless the
// user changed them), which summon the orb, and the snippet triggers, which
// expand into text. It deletes the trigger from the field with Backspace
// presses of its own, then tells its owner (onTrigger / onSnippet).
//
// It listens (TypedKeys), and from the moment a trigger is typed until its
// text is in place it holds the keyboard (KeyboardHold): what the user types
// meanwhile reaches the app after the snippet's text, in order, at any
// typing speed. Keys that reached the app after the trigger before the hold
// began are deleted with it and typed again after the text. A key there
// that moved the caret or deleted (an arrow, Return, Backspace, a click)
// means the user moved on: the trigger stays. So does it in an app that does
// not answer while the keyboard is held (it hangs): what it is sent now it
// takes up only when it wakes, after the keys the hold lets go at its
// limit, so nothing is sent and the keys follow the trigger as typed. When
// the app does not take the snippet's text, the trigger is typed back as the
// user typed it.
// Triggers typed while one is being expanded wait their turn.
//
// It keeps the last 32 characters typed in memory and nowhere else: the
// buffer is never logged, written or shown. Nothing is kept while a
// password field has the keyboard or another client holds the keyboard (a
// lock screen, a password prompt): the buffer is emptied and no trigger is
// matched, deleted or reported there.
//
// The owner (the app's launch) fills the trigger lists from the settings and
// starts and stops the monitor; start() needs the accessibility bus, without
// which password fields cannot be told. GUI thread.
#pragma once

#include <QObject>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/snippet.h"
#include "platform/accessibility_reader.h"
#include "platform/keyboard_hold.h"
#include "platform/typed_keys.h"

namespace velmo {

// The text field that has the keyboard in the frontmost app, as the
// accessibility layer reads it.
struct FocusedField {
  AccessibleElementRef element;
  std::string value;
  // The selection, or the text cursor as an empty range, in characters
  // (Unicode scalar values) of `value`.
  AccessibleElement::TextRange selection;

  // The focused element of the frontmost app when its text and selection
  // can be read; nothing otherwise (no app in front, no focused element, a
  // password field, an element without text).
  static std::optional<FocusedField> current();

  // Whether the text before the cursor ends with `suffix` (whole characters,
  // canonically equal). Nothing when that cannot be told: something is
  // selected or the cursor lies outside the text.
  std::optional<bool> textBeforeCaretEndsWith(std::string_view suffix) const;
};

class TriggerMonitor : public QObject {
  Q_OBJECT

 public:
  // What the monitor uses of the desktop; standard() gives the real ones,
  // tests put their own in.
  struct Services {
    // Starts delivering the desktop's keys and clicks; null when refused.
    std::function<std::unique_ptr<TypedKeys::Subscription>(TypedKeys::KeyHandler, TypedKeys::ButtonHandler)> listen;
    // The accessibility bus is on (password fields can be told).
    std::function<bool()> accessibilityTrusted;
    // Looks at the focused element once, so a password field that already
    // has the keyboard is known before the first key.
    std::function<void()> primeFocus;
    // A password field has the keyboard.
    std::function<bool()> secureInput;
    // Another client holds the keyboard.
    std::function<bool()> keyboardGrabbed;
    std::function<std::optional<FocusedField>()> focusedField;
    // Backspace presses (key down and up, no modifiers) as the app's own keys.
    std::function<void(std::size_t count)> pressBackspaces;
    // Holds the keyboard for an expansion; null (or no function) when it
    // cannot be held.
    std::function<std::unique_ptr<KeyboardHold>()> holdKeys;
    // Runs `work` on the GUI thread after `delay`.
    std::function<void(std::chrono::milliseconds delay, std::function<void()> work)> after;

    static Services standard();
  };

  static constexpr std::size_t bufferLimit = 32;
  // From the typed trigger to checking the field, and from the Backspace
  // presses to reporting.
  static constexpr std::chrono::milliseconds confirmDelay{60};
  static constexpr std::chrono::milliseconds reportDelay{80};
  // While the keyboard is held, the field is looked at again every
  // `pollInterval`: until it shows the trigger (a busy app takes a while),
  // at most `confirmChecks` times, and after the text was fetched until it
  // shows that (its caret moved), at most `landChecks` times.
  static constexpr std::chrono::milliseconds pollInterval{20};
  static constexpr int confirmChecks = 30;
  static constexpr int landChecks = 30;
  // How long the owner may take to report an expansion done (the keyboard
  // is held meanwhile).
  static constexpr std::chrono::milliseconds defaultExpandLimit{2000};
  // Triggers waiting their turn, at most.
  static constexpr std::size_t queueLimit = 8;
  static constexpr std::string_view stillThereLine = "the trigger text is still in the field after deleting it.";
  static constexpr std::string_view notTypedBackLine = "couldn't type the trigger back into the field.";

  explicit TriggerMonitor(Services services = Services::standard(), QObject* parent = nullptr);
  ~TriggerMonitor() override;

  // Called after an open trigger was typed and deleted.
  std::function<void()> onTrigger;
  // How a snippet trigger's expansion went, as its owner reports it.
  using Expanded = SnippetExpansion;
  // Called with the trigger after a snippet trigger was typed and deleted.
  // The owner calls `expanded` once with how it went (after asking, once
  // more): the keys typed meanwhile follow then.
  std::function<void(const std::string& trigger, std::function<void(Expanded)> expanded)> onSnippet;
  // How long the owner may take to report; past it the trigger stays
  // deleted and the keys typed meanwhile follow.
  std::chrono::milliseconds expandLimit = defaultExpandLimit;
  // The open triggers, in order; watched only while opensWithTriggers.
  std::vector<std::string> triggers{"**"};
  bool opensWithTriggers = true;
  std::vector<std::string> snippetTriggers;

  // Starts listening; true when listening afterwards. False without the
  // accessibility bus or without raw key events (no X11 desktop): the owner
  // tries again later.
  virtual bool start();
  // Stops listening and empties the buffer; harmless when not running.
  virtual void stop();
  bool isRunning() const { return running_; }

  // One key or click as the key source delivers it.
  void handleKey(const TypedKeys::Key& key);
  void handleButton(int button);

  // How many characters the buffer holds (never what they are).
  std::size_t bufferedCharacters() const;
  // Whether a trigger is being expanded or waits its turn.
  bool isExpanding() const { return !expansions_.empty(); }

 protected:
  bool running_ = false;

 private:
  // One typed trigger on its way to being replaced.
  struct Expansion {
    std::uint64_t id = 0;
    std::string trigger;
    bool isSnippet = false;
    std::unique_ptr<KeyboardHold> hold;
    // Keys that reached the app after the trigger, before the keyboard was
    // held, and the text they typed.
    std::vector<TypedKeys::Key> after;
    std::string afterText;
    // A key after the trigger typed something other than plain text.
    bool movedOn = false;
    // The trigger was deleted: later keys are not `after` any more.
    bool deleted = false;
    // The app in front answered while the keyboard was held.
    bool answered = false;
    // The app was asked again once the Backspaces were sent.
    bool askedAfterDeleting = false;
    // The field right after deleting, when it could be read.
    std::optional<std::string> valueAfterDeleting;
    long caretAfterDeleting = -1;
    bool reported = false;
    // The keys that typed the trigger, to type it back when the app does
    // not take the text; empty when they are not known.
    std::vector<KeyboardHold::Key> triggerKeys;
    // The app asks the user; the keyboard was let go for the answer.
    bool asking = false;
  };
  // A key the buffer holds, and how many of its characters it added.
  struct BufferedKey {
    KeyboardHold::Key key;
    std::size_t characters = 0;
  };

  void noteAfterTrigger(const TypedKeys::Key& key);
  void begin();
  void confirm(std::uint64_t id, int check);
  void remove(std::uint64_t id);
  void report(std::uint64_t id);
  void expanded(std::uint64_t id, Expanded how, int check);
  // Ends the front expansion's hold, typing back what was deleted for
  // nothing (the keys typed after the trigger, and with `typeTriggerBack`
  // the trigger), then runs `then` and starts the next.
  void finish(std::uint64_t id, std::function<void()> then = {}, bool typeTriggerBack = false);
  // Types keys into the app before the keys a hold holds, through the
  // expansion's hold or one taken for them.
  void typeBack(Expansion& e, std::vector<KeyboardHold::Key> keys);
  // The keys that typed the last `characters` characters of the buffer;
  // empty when they do not add up to exactly that.
  std::vector<KeyboardHold::Key> lastKeys(std::size_t characters) const;
  void clearBuffer();
  Expansion* front(std::uint64_t id);
  void later(std::chrono::milliseconds delay, std::function<void()> work);

  Services services_;
  std::unique_ptr<TypedKeys::Subscription> tap_;
  // The recently typed characters: private, never logged or written.
  std::string typed_;
  // The keys that typed them, as the key source reported them.
  std::deque<BufferedKey> typedKeys_;
  // Keys typed back that the key source still has to report: they are no
  // typing of the user's.
  std::deque<unsigned> typedBack_;
  std::deque<std::unique_ptr<Expansion>> expansions_;
  std::uint64_t nextID_ = 1;
};

}  // namespace velmo
