// HotKeyCenter: the user's global shortcuts, registered with the desktop so
// that they fire whatever app is in front, and their presses and releases
// handed to the owner with the Shortcut that fired.
//
// Each shortcut of the list is grabbed under its position plus one (1 for the
// first). A combination the desktop refuses (another app holds it, the
// keyboard has no such key, there is no X11 display) is left out, its id goes
// into failed(), and a log line names it; the others are registered anyway.
// One held by another client is tried again, ever less often, until it is
// grabbed: a second copy of the app that is still exiting, or a program
// that takes the key for a moment, lets it go soon after.
// The shortcut recorder suspends the centre while it listens, so that no
// hotkey fires meanwhile. The open shortcut's press holds the keyboard
// (GlobalHotkeys::setHoldsKeyboard): what is typed after it waits for the orb,
// which lets it go once it has the keyboard.
//
// GUI thread only. A press or release is looked up when its queued call runs,
// so an event that comes just before a new list is registered is delivered
// with the shortcut that holds its number in the new list, or dropped.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/model/shortcut.h"
#include "platform/global_hotkeys.h"

namespace velmo {

class HotKeyCenter : public QObject {
  Q_OBJECT

 public:
  // The centre of the app, on GlobalHotkeys::shared().
  static HotKeyCenter& shared();
  // A centre on the given layer (kept alive by the caller).
  explicit HotKeyCenter(GlobalHotkeys& hotkeys, QObject* parent = nullptr);
  ~HotKeyCenter() override;

  // Called on the GUI thread with the shortcut that went down or came up.
  std::function<void(const Shortcut&)> onPress;
  std::function<void(const Shortcut&)> onRelease;
  // While true, registerShortcuts() keeps the list but registers nothing.
  bool isSuspended = false;

  // Ids of the shortcuts whose last registration failed.
  const std::set<std::string>& failed() const { return failed_; }
  // The last list given to registerShortcuts().
  const std::vector<Shortcut>& shortcuts() const { return shortcuts_; }
  // What is registered now, by hotkey number.
  const std::map<int, Shortcut>& registered() const { return registered_; }
  // The outcome of the last failed registration of a shortcut, by id
  // (GlobalHotkeys' codes).
  const std::map<std::string, int>& failureStatus() const { return failureStatus_; }

  // Replaces the registered set with the list.
  void registerShortcuts(const std::vector<Shortcut>& shortcuts);
  // Unregisters every hotkey; the list and failed() are kept.
  void unregisterAll();

  // The first wait before a shortcut another client holds is tried again;
  // each later wait is twice the last, up to retryDelayLimit.
  std::chrono::milliseconds firstRetryDelay{250};
  static constexpr std::chrono::milliseconds retryDelayLimit{30000};

  // The key combination a shortcut grabs: its key's symbol and the
  // modifiers as this desktop names them; nothing for a key code with no key.
  static std::optional<GlobalHotkeys::Combination> combination(const Shortcut& shortcut);

 signals:
  // failed() has a new value.
  void failedChanged();

 private:
  void deliver(int number, bool pressed);
  // Grabs the shortcut at `index` of the list; records a failure.
  bool registerAt(std::size_t index);
  // Tries again what another client held (`now`), or only logs it, and
  // waits for the next try while any is still held.
  void retryTaken(bool now);

  QTimer retry_;
  std::chrono::milliseconds retryDelay_{0};

  GlobalHotkeys& hotkeys_;
  std::set<std::string> failed_;
  std::map<std::string, int> failureStatus_;
  std::vector<Shortcut> shortcuts_;
  std::map<int, Shortcut> registered_;
};

}  // namespace velmo
