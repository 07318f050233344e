// TypedKeys: the keys pressed and released anywhere on the desktop, whatever
// app has the keyboard, and the pointer buttons pressed there. It only
// listens: no key is held up, changed or taken away from its app.
//
// Backing: XInput2 raw key and button events of all master devices on a
// private Xlib connection, read on the GUI thread (a socket notifier), so
// handlers run on the GUI thread, in the order the keys went. The text of a
// key comes from the keyboard's own state at that moment (layout group,
// Shift, Caps Lock, AltGr), which the X server reports in the same stream.
// Dead keys, compose sequences and input methods are not seen at this level:
// such keys type nothing here.
//
// Two gates keep what the user types in private places away from every
// listener. While the focused element is a password field (AccessibilityReader
// ::isSecureInputActive) or another client holds the keyboard grab (a lock
// screen, a password prompt, an open menu), each key arrives with `secure`
// or `grabbed` set and without its text and, except for modifier keys, its
// symbol: a listener still sees that a key went and can watch a modifier key,
// but never learns what was typed. A grab that was already active before the
// layer started listening is seen only from the next focus change on.
//
// Keys this process sent itself (KeySender, written down in SentKeyLog)
// come with `synthetic` set. Only keys from the X server's XTest devices can
// be ours; the keys other programs send through XTest (xdotool, a password
// manager's auto-type) count as the user's.
//
// Users: the typed-trigger monitor (key presses and mouse clicks) and the
// dictation key (presses and releases of one modifier key).
//
//   auto keys = TypedKeys::shared().listen(
//       [](const TypedKeys::Key& key) { if (key.down && !key.text.empty()) ...; },
//       [](int button) { ... });
//   // listening until `keys` is destroyed
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

class QSocketNotifier;

namespace velmo {

class TypedKeys : public QObject {
  Q_OBJECT

 public:
  // Modifiers held (or locked, for Caps Lock) when a key went. `control` is
  // the Ctrl key and `super` the Super (logo) key.
  enum Modifier : std::uint32_t {
    shift = 1u << 0,
    control = 1u << 1,
    alt = 1u << 2,
    super = 1u << 3,
    altGr = 1u << 4,
    capsLock = 1u << 5,
  };

  struct Key {
    bool down = true;      // press, or release
    unsigned keycode = 0;  // the X11 key code
    // The key symbol with the modifiers and layout group of that moment
    // (XK_asterisk, XK_BackSpace, XK_Alt_R…); 0 when withheld or none.
    unsigned long keysym = 0;
    // The character of the key's symbol, UTF-8; only on a press, empty for
    // keys that stand for none (modifiers, arrows, Return, Backspace,
    // Escape…) and when withheld. With Ctrl, Alt or Super held most apps type
    // nothing: see `modifiers`.
    std::string text;
    std::uint32_t modifiers = 0;  // Modifier bits
    // The X core state the key went with (modifier masks and layout group),
    // to type the same key again.
    unsigned state = 0;
    bool isModifier = false;      // Shift, Ctrl, Alt, Super, AltGr, Caps Lock…
    bool synthetic = false;       // sent by this process
    bool secure = false;          // a password field had the focus
    bool grabbed = false;         // another client held the keyboard, or a KeyboardHold of this process took the key
    bool toOwnWindow = false;     // a window of this process had the keyboard

    bool withheld() const { return secure || grabbed; }
  };

  using KeyHandler = std::function<void(const Key&)>;
  // The pointer button pressed: 1 left, 2 middle, 3 right (4 to 7 are wheel steps).
  using ButtonHandler = std::function<void(int button)>;

  // Listening for as long as it lives; destroy it on the GUI thread.
  class Subscription {
   public:
    ~Subscription();
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

   private:
    friend class TypedKeys;
    Subscription(TypedKeys* keys, int id) : keys_(keys), id_(id) {}
    TypedKeys* keys_;
    int id_;
  };

  // The app's one layer (GUI thread).
  static TypedKeys& shared();

  TypedKeys();
  ~TypedKeys() override;

  // Adds a listener and starts listening when none was. Null when the
  // desktop offers no raw key events: no X11 display, the app on another Qt
  // platform (Wayland, offscreen), or an X server without XInput 2.2.
  std::unique_ptr<Subscription> listen(KeyHandler onKey, ButtonHandler onButton = {});
  // Whether the connection is open (some listener is subscribed).
  bool isListening() const { return connection_ != nullptr; }

  // Whether another client holds the keyboard now, as far as the focus
  // events seen since listening began tell. False while not listening, and
  // while this process's own KeyboardHold is in force (keys still come
  // with `grabbed` set then: they do not reach the app).
  bool isKeyboardGrabbed() const;

 private:
  struct Connection;
  struct Listener {
    KeyHandler onKey;
    ButtonHandler onButton;
  };

  bool open();
  void close();
  void drain();
  void remove(int id);
  void deliver(const Key& key);
  void deliver(int button);

  std::unique_ptr<Connection> connection_;
  std::unique_ptr<QSocketNotifier> notifier_;
  QMetaObject::Connection aboutToBlock_;
  std::map<int, Listener> listeners_;
  int nextID_ = 1;
  bool grabbed_ = false;
};

}  // namespace velmo
