// AccessibilityReader: reading other apps' interfaces through the desktop's
// accessibility bus (AT-SPI 2): the element that has the keyboard, its
// selected text and caret, whether it takes typing or hides a password, and
// the element tree of a window for the page reader and the file-manager
// selection.
//
// Threading: every call runs on the Qt GUI thread. libatspi answers through
// the default GLib main context, which Qt's event dispatcher runs there; a
// worker with a context of its own corrupts replies from GTK apps. Each call
// into another app waits at most 250 ms, and an element gives up on its app
// after the first failed call, so a frozen app costs one timeout per capture.
//
// "Trusted" means the accessibility bus is switched on
// (org.a11y.Status.IsEnabled). Qt and KDE apps read that switch only when
// they start: apps that were running before it was switched on expose
// nothing until they are restarted (GTK apps always expose themselves).
#pragma once

#include <QRectF>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

// What an element is, in the terms the app's features use. Mapped from the
// AT-SPI roles; text entries are told apart by their multi-line state.
enum class AccessibleRole {
  unknown,
  application,
  window,       // frame, window, dialog
  webArea,      // a web document (browser page, HTML view)
  document,     // a document frame, text document, spreadsheet, presentation
  heading,
  paragraph,
  group,        // section, panel, form, block quote, article, landmark, filler
  list,
  listItem,
  table,
  row,
  cell,         // table cell, column or row header
  textField,    // single-line entry
  textArea,     // multi-line entry or text view
  passwordField,
  comboBox,
  staticText,   // label, static text, caption
  button,       // push or toggle button
  menuButton,   // a button that opens a menu
  checkBox,
  radioButton,
  image,
  toolbar,
  menuBar,
  menu,
  menuItem,
  link,
  scrollArea,
  terminal,     // a terminal emulator's screen
  other,
};

// The states the app's features look at.
enum class AccessibleState : std::uint32_t {
  focused = 1u << 0,
  focusable = 1u << 1,
  editable = 1u << 2,
  selected = 1u << 3,
  selectable = 1u << 4,
  showing = 1u << 5,
  visible = 1u << 6,
  active = 1u << 7,
  multiLine = 1u << 8,
  singleLine = 1u << 9,
  managesDescendants = 1u << 10,
  // Would take input, but the app does not let it be changed now (a
  // read-only field); Qt reports it beside "editable".
  readOnly = 1u << 11,
};

struct AccessibleStates {
  std::uint32_t bits = 0;
  bool has(AccessibleState s) const { return (bits & static_cast<std::uint32_t>(s)) != 0; }
  AccessibleStates& add(AccessibleState s) {
    bits |= static_cast<std::uint32_t>(s);
    return *this;
  }
};

class AccessibleElement;
using AccessibleElementRef = std::shared_ptr<AccessibleElement>;

// One element of another app. Reading never fails loudly: a failed,
// timed-out or unsupported read gives an absent value (or an empty list),
// and callers work with what is present. Handles may go stale when the app
// changes its interface; calls on them then give absent values. The
// character U+FFFC in text() stands for an embedded child element (a link or
// block inside a web paragraph), in the order of children().
class AccessibleElement {
 public:
  virtual ~AccessibleElement() = default;

  virtual AccessibleRole role() = 0;
  virtual AccessibleStates states() = 0;
  virtual std::optional<std::string> name() = 0;
  // Children, read one at a time: a big list costs only what is read of it.
  virtual int childCount() = 0;
  // Null when the index is out of range or the read failed.
  virtual AccessibleElementRef childAt(int index) = 0;
  virtual AccessibleElementRef parent() = 0;
  // The process of the app the element belongs to (0 when unknown).
  virtual std::int64_t processIdentifier() = 0;

  // The text of an element with a text interface, at most `maxCharacters`
  // from its start; absent without one and always for a password field (its
  // text is never read).
  virtual std::optional<std::string> text(std::size_t maxCharacters = 200000) = 0;
  // The first selected range's text: the empty text when the element has a
  // text interface and nothing is selected; absent without one and for a
  // password field.
  virtual std::optional<std::string> selectedText() = 0;
  // Screen rectangle of the selection, or of the text cursor when nothing is
  // selected, in X11 root coordinates (y downwards); absent when the app
  // reports none or the zero rectangle. A bare insertion point has zero width.
  virtual std::optional<QRectF> caretBounds() = 0;
  // The first selected range, or the text cursor as an empty range, counted
  // in characters (Unicode scalar values, as AT-SPI counts) from the start of
  // text(); absent without a text interface and always for a password field.
  struct TextRange {
    long location = 0;
    long length = 0;
    friend bool operator==(const TextRange&, const TextRange&) = default;
  };
  virtual std::optional<TextRange> selectedRange() { return std::nullopt; }
  // Selects the range, or puts the text cursor at its start when it is
  // empty; false when the element has no text interface, is a password
  // field, or the app refused.
  virtual bool setSelectedRange(const TextRange&) { return false; }
  // Whether the element offers its text for writing (the editable-text interface).
  virtual bool hasEditableText() = 0;
  // The address of the document the element shows ("DocURL" or "URI" of the
  // document interface), when it reports one.
  virtual std::optional<std::string> documentURL() = 0;
  // Asks the app to move the keyboard focus to the element; false when it
  // refused or did not answer.
  virtual bool grabFocus() = 0;
  // Whether both handles name the same element of the same app.
  virtual bool isSameElement(AccessibleElement& other) = 0;

  // The first `limit` children that could be read, in order.
  std::vector<AccessibleElementRef> children(std::size_t limit = 5000);
};

class AccessibilityReader {
 public:
  virtual ~AccessibilityReader() = default;

  // Whether the accessibility bus is on (the permission this app needs to
  // read other apps). Never waits: the switch is read in the background on
  // the first call and then followed by its change signal; false until the
  // first answer.
  virtual bool isTrusted() = 0;
  // Switches the accessibility bus on (and keeps it on for later sessions,
  // through the desktop's settings). `done` runs on the GUI thread with
  // whether it worked and a sentence for the user: restartNote on success,
  // else why it failed.
  virtual void requestTrust(std::function<void(bool ok, std::string message)> done) = 0;
  // Calls `changed` (GUI thread) with the new value each time the switch is
  // seen to turn, for as long as the returned handle is kept. Starts
  // following the switch when nothing did yet.
  std::shared_ptr<void> watchTrust(std::function<void(bool trusted)> changed);

  // The app's root element on the accessibility bus, matched by process;
  // null when the app is not on the bus.
  virtual AccessibleElementRef application(std::int64_t processIdentifier) = 0;
  // The element of the app that has the keyboard focus: the last focus event
  // when it is still focused and belongs to the app, else a search of the
  // app's tree. Null when none is found.
  virtual AccessibleElementRef focusedElement(std::int64_t processIdentifier) = 0;
  // The app's active window element; when no window of the app is active
  // (another app took the front since), the one titled `titleHint`, else
  // the first one that is showing. Null when the app has none.
  virtual AccessibleElementRef focusedWindow(std::int64_t processIdentifier, std::string_view titleHint) = 0;
  // Whether the element that has the keyboard focus anywhere on the desktop
  // is a password field, from the focus events seen so far (no call into
  // another app). The typed-key monitor and the copy fallback stay away from
  // such fields.
  virtual bool isSecureInputActive() = 0;

  // How many of this process's own elements the reader keeps in memory (the
  // accessibility library's cache of them); for tests and diagnostics.
  virtual std::size_t ownElementsKept() { return 0; }

  // The reader of the app: AT-SPI unless replaced.
  static AccessibilityReader& shared();
  // Puts another reader in place (tests); gives the one it replaces.
  static std::shared_ptr<AccessibilityReader> use(std::shared_ptr<AccessibilityReader> reader);

  // A selection's text as apps read it: without the U+FFFC that stand for
  // embedded objects (browsers put one for each link or image inside the
  // selection; the object's own text is not in it). A selection of nothing
  // but such objects (and white space) is no text at all: absent, so the
  // copy fallback can still fetch the real text.
  static std::optional<std::string> selectionText(std::string raw);

  // Said to the user after the permission was switched on.
  static constexpr std::string_view restartNote =
      "Accessibility is on. Apps that were already open before (Qt and KDE apps among them) show their "
      "text to Velmo only after you quit and reopen them once.";
 protected:
  // Tells the watchers the switch turned.
  void trustChanged(bool trusted);

 private:
  std::vector<std::weak_ptr<std::function<void(bool)>>> trustWatchers_;
};

// The AT-SPI reader (libatspi, on the GUI thread).
std::shared_ptr<AccessibilityReader> makeAtspiAccessibilityReader();

// An element kept in memory (tests and fixtures): every field is whatever
// the test sets; children are held strongly, the parent weakly.
class InMemoryElement : public AccessibleElement, public std::enable_shared_from_this<InMemoryElement> {
 public:
  static std::shared_ptr<InMemoryElement> make(AccessibleRole role, std::optional<std::string> name = std::nullopt);
  // Appends a child and sets its parent; gives the child.
  std::shared_ptr<InMemoryElement> add(std::shared_ptr<InMemoryElement> child);

  AccessibleRole role() override;
  AccessibleStates states() override { return stateSet; }
  std::optional<std::string> name() override { return nameValue; }
  int childCount() override { return static_cast<int>(childElements.size()); }
  AccessibleElementRef childAt(int index) override;
  AccessibleElementRef parent() override { return parentElement.lock(); }
  std::int64_t processIdentifier() override { return pid; }
  std::optional<std::string> text(std::size_t maxCharacters = 200000) override;
  std::optional<std::string> selectedText() override;
  std::optional<QRectF> caretBounds() override { return caret; }
  std::optional<TextRange> selectedRange() override;
  bool setSelectedRange(const TextRange& range) override;
  bool hasEditableText() override { return editableText; }
  std::optional<std::string> documentURL() override { return document; }
  bool grabFocus() override;
  bool isSameElement(AccessibleElement& other) override { return &other == this; }

  AccessibleRole roleValue = AccessibleRole::unknown;
  AccessibleStates stateSet;
  std::optional<std::string> nameValue;
  std::vector<std::shared_ptr<InMemoryElement>> childElements;
  std::weak_ptr<InMemoryElement> parentElement;
  std::int64_t pid = 0;
  std::optional<std::string> textValue;
  std::optional<std::string> selection;
  std::optional<TextRange> range;  // selectedRange(), absent for a password field
  std::optional<QRectF> caret;
  bool editableText = false;
  std::optional<std::string> document;
  bool acceptsFocus = true;
  // What a focus request does to the selection (a GTK entry selects its
  // whole text when it is given the focus); none: nothing.
  std::optional<TextRange> rangeOnFocus;
  // Counts of calls, for tests that check what was (not) read.
  int roleReads = 0;
  int focusRequests = 0;
  int rangeChanges = 0;
  int textReads = 0;
};

// A reader kept in memory (tests): trust, apps and the focused element are
// whatever the test sets.
class InMemoryAccessibilityReader : public AccessibilityReader {
 public:
  bool isTrusted() override { return trusted; }
  // Turns the switch as the desktop would, telling the watchers.
  void setTrusted(bool value);
  void requestTrust(std::function<void(bool ok, std::string message)> done) override;
  AccessibleElementRef application(std::int64_t pid) override;
  AccessibleElementRef focusedElement(std::int64_t pid) override;
  AccessibleElementRef focusedWindow(std::int64_t pid, std::string_view titleHint) override;
  bool isSecureInputActive() override { return secureInput; }

  bool trusted = true;
  bool secureInput = false;
  std::int64_t pid = 0;  // the one app this reader knows
  std::shared_ptr<InMemoryElement> app;
  std::shared_ptr<InMemoryElement> focused;
  std::shared_ptr<InMemoryElement> window;
};

}  // namespace velmo
