// TriggerMonitor: notices when the last characters the user typed, in any
// app, spell one of the typed triggers: the open triggers ("**" unless the
// user changed them), which summon the orb, and the snippet triggers, which
// expand into text. It deletes the trigger from the field with Backspace
// presses of its own, then tells its owner (onTrigger / onSnippet).
//
// It only listens (TypedKeys): every key and click reaches its app as it
// was. It keeps the last 32 characters typed in memory and nowhere else:
// the buffer is never logged, written or shown. Nothing is kept while a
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
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/accessibility_reader.h"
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
    // One Backspace press (key down and up, no modifiers) as the app's own key.
    std::function<void()> pressBackspace;
    // Runs `work` on the GUI thread after `delay`.
    std::function<void(std::chrono::milliseconds delay, std::function<void()> work)> after;

    static Services standard();
  };

  static constexpr std::size_t bufferLimit = 32;
  // From the typed trigger to checking the field, and from the Backspace
  // presses to reporting.
  static constexpr std::chrono::milliseconds confirmDelay{60};
  static constexpr std::chrono::milliseconds reportDelay{80};
  static constexpr std::string_view stillThereLine = "the trigger text is still in the field after deleting it.";

  explicit TriggerMonitor(Services services = Services::standard(), QObject* parent = nullptr);
  ~TriggerMonitor() override;

  // Called after an open trigger was typed and deleted.
  std::function<void()> onTrigger;
  // Called with the trigger after a snippet trigger was typed and deleted.
  std::function<void(const std::string&)> onSnippet;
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

 protected:
  bool running_ = false;

 private:
  void confirmAndDelete(const std::string& trigger, bool isSnippet);
  void later(std::chrono::milliseconds delay, std::function<void()> work);

  Services services_;
  std::unique_ptr<TypedKeys::Subscription> tap_;
  // The recently typed characters: private, never logged or written.
  std::string typed_;
};

}  // namespace velmo
