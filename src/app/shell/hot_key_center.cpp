#include "app/shell/hot_key_center.h"

#include <QMetaObject>
#include <algorithm>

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
  retry_.setSingleShot(true);
  connect(&retry_, &QTimer::timeout, this, [this] {
    if (!isSuspended) retryTaken(true);
  });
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
    if (registerAt(i)) continue;
    const Shortcut& shortcut = shortcuts_[i];
    logLine("couldn't register " + shortcut.label() + " (" + std::to_string(failureStatus_[shortcut.id]) +
            "); another app may use it.");
  }
  if (failed_ != before) emit failedChanged();
  retryDelay_ = firstRetryDelay;
  retryTaken(false);
}

bool HotKeyCenter::registerAt(std::size_t index) {
  const Shortcut& shortcut = shortcuts_[index];
  const int number = static_cast<int>(index) + 1;
  const auto keys = combination(shortcut);
  const int status = keys ? hotkeys_.grab(number, *keys) : GlobalHotkeys::noSuchKey;
  if (status != GlobalHotkeys::grabbed) {
    failed_.insert(shortcut.id);
    failureStatus_[shortcut.id] = status;
    return false;
  }
  failed_.erase(shortcut.id);
  failureStatus_.erase(shortcut.id);
  registered_[number] = shortcut;
  // What is typed right after the open shortcut belongs to the orb it opens.
  hotkeys_.setHoldsKeyboard(number, shortcut.action.kind == Shortcut::Action::Kind::open);
  return true;
}

void HotKeyCenter::retryTaken(bool now) {
  // Only what another client holds can come free; a twin of a shortcut of
  // this list stays refused for as long as the list holds both.
  bool changed = false, waiting = false;
  for (std::size_t i = 0; i < shortcuts_.size(); ++i) {
    const Shortcut& shortcut = shortcuts_[i];
    const auto status = failureStatus_.find(shortcut.id);
    if (status == failureStatus_.end() || status->second != GlobalHotkeys::taken) continue;
    const auto keys = combination(shortcut);
    const bool twin = std::any_of(registered_.begin(), registered_.end(),
                                  [&](const auto& entry) { return combination(entry.second) == keys; });
    if (twin) continue;
    if (now && registerAt(i)) {
      logLine("registered " + shortcut.label() + " once its holder let it go.");
      changed = true;
      continue;
    }
    waiting = true;
  }
  if (changed) emit failedChanged();
  if (!waiting) return;
  if (now) retryDelay_ = std::min(retryDelay_ * 2, retryDelayLimit);
  retry_.start(retryDelay_);
}

void HotKeyCenter::unregisterAll() {
  retry_.stop();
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
