#include "app/shell/hot_key_center.h"

#include <QMetaObject>

#include "core/log.h"
#include "platform/mac_key_codes.h"

namespace velmo {

HotKeyCenter& HotKeyCenter::shared() {
  static HotKeyCenter* center = new HotKeyCenter(GlobalHotkeys::shared());
  return *center;
}

HotKeyCenter::HotKeyCenter(GlobalHotkeys& hotkeys, QObject* parent) : QObject(parent), hotkeys_(hotkeys) {
  // The layer's signals only hand the number over; which shortcut it is
  // is decided when the queued call runs.
  connect(&hotkeys_, &GlobalHotkeys::pressed, this, [this](int number) { deliver(number, true); });
  connect(&hotkeys_, &GlobalHotkeys::released, this, [this](int number) { deliver(number, false); });
}

HotKeyCenter::~HotKeyCenter() = default;

std::optional<GlobalHotkeys::Combination> HotKeyCenter::combination(const Shortcut& shortcut) {
  if (shortcut.keyCode > 0xffff) return std::nullopt;
  const auto keysym = MacKeyCodes::keysym(static_cast<int>(shortcut.keyCode));
  if (!keysym) return std::nullopt;
  GlobalHotkeys::Combination result{*keysym, 0};
  if (shortcut.modifiers & Shortcut::command) result.modifiers |= GlobalHotkeys::ctrl;
  if (shortcut.modifiers & Shortcut::option) result.modifiers |= GlobalHotkeys::alt;
  if (shortcut.modifiers & Shortcut::shift) result.modifiers |= GlobalHotkeys::shift;
  if (shortcut.modifiers & Shortcut::control) result.modifiers |= GlobalHotkeys::super;
  return result;
}

void HotKeyCenter::registerShortcuts(const std::vector<Shortcut>& shortcuts) {
  shortcuts_ = shortcuts;
  unregisterAll();
  if (isSuspended) return;

  const std::set<std::string> before = failed_;
  failed_.clear();
  failureStatus_.clear();
  for (std::size_t i = 0; i < shortcuts_.size(); ++i) {
    const Shortcut& shortcut = shortcuts_[i];
    const int number = static_cast<int>(i) + 1;
    const auto keys = combination(shortcut);
    const int status = keys ? hotkeys_.grab(number, *keys) : GlobalHotkeys::noSuchKey;
    if (status != GlobalHotkeys::grabbed) {
      failed_.insert(shortcut.id);
      failureStatus_[shortcut.id] = status;
      logLine("couldn't register " + shortcut.label() + " (" + std::to_string(status) + "); another app may use it.");
      continue;
    }
    registered_[number] = shortcut;
  }
  if (failed_ != before) emit failedChanged();
}

void HotKeyCenter::unregisterAll() {
  for (const auto& [number, shortcut] : registered_) hotkeys_.ungrab(number);
  registered_.clear();
}

void HotKeyCenter::deliver(int number, bool pressed) {
  QMetaObject::invokeMethod(
      this,
      [this, number, pressed] {
        auto it = registered_.find(number);
        if (it == registered_.end()) return;
        // A copy: the handler may register a new list.
        const Shortcut shortcut = it->second;
        if (pressed && onPress) onPress(shortcut);
        if (!pressed && onRelease) onRelease(shortcut);
      },
      Qt::QueuedConnection);
}

}  // namespace velmo
