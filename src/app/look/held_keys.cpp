#include "app/look/held_keys.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QShortcutEvent>
#include <QWidget>
#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <utility>

#include "platform/key_repeats.h"

namespace velmo::HeldKeys {

namespace {

// How long after the server's press Qt may still hand that press on: the
// accessibility bridge gives it to the widgets once the bus has answered.
constexpr qint64 kHandOnMs = 1000;
// The server's presses of a key kept to be told apart once Qt hands them
// on: how many and for how long. Qt hands a press on only once it has read
// every event queued before it, and the bridge once the bus has answered,
// so on a busy machine the first press of a hold reaches a widget after the
// server has repeated it already. 512 presses are some 20 s of a held key.
constexpr std::size_t kKept = 512;
constexpr qint64 kKeptMs = 5000;

class Watch : public QObject {
 public:
  Watch() : QObject(qApp) {
    repeats_ = KeyRepeats::watch([this](const KeyRepeats::Press& press) {
      std::deque<Press>& list = presses_[press.keycode];
      while (!list.empty() && (list.size() >= kKept || list.front().at.elapsed() > kKeptMs)) list.pop_front();
      // A grabbed press reaches no widget: no copy of it comes.
      list.push_back({press.time, press.repeated, press.grabbed, {}});
      list.back().at.start();
    });
    qApp->installEventFilter(this);
  }

  bool judge(const QKeyEvent& press) {
    learn(press);
    const Press* own = serverPress(press);
    if (press.isAutoRepeat()) return true;
    return own != nullptr ? own->repeated : repeated(codeOf(press));
  }

  bool lastRepeated(int key) const { return repeated(codeOf(key)); }

  std::optional<std::chrono::milliseconds> lastAge(int key) const {
    const auto found = presses_.find(codeOf(key));
    if (found == presses_.end() || found->second.empty()) return std::nullopt;
    return std::chrono::milliseconds(found->second.back().at.elapsed());
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Which physical key each of Qt's keys is: the shortcut check comes
    // with it, before any shortcut acts.
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)
      learn(*static_cast<QKeyEvent*>(event));
    // Every press is matched with the server's, whatever becomes of it, so
    // that the presses after it are matched with theirs.
    if (event->type() == QEvent::KeyPress) serverPress(*static_cast<QKeyEvent*>(event));
    // A press a shortcut takes never becomes a key press, so no copy of it
    // comes: the shortcut check just before the shortcut names it.
    if (event->type() == QEvent::ShortcutOverride) {
      const auto* check = static_cast<QKeyEvent*>(event);
      checked_ = {codeOf(*check), std::uint32_t(check->timestamp())};
    }
    if (event->type() == QEvent::Shortcut) taken(std::exchange(checked_, {}));
    // A button's own shortcut (Ctrl+Return on "Done") clicks it once too.
    if (event->type() == QEvent::Shortcut && qobject_cast<QAbstractButton*>(watched) != nullptr) {
      const QKeySequence& keys = static_cast<QShortcutEvent*>(event)->key();
      return !keys.isEmpty() && lastRepeated(keys[keys.count() - 1].key());
    }
    // Where each hold begins, from the shortcut check on; the check itself
    // is let through (a shortcut asks lastPressRepeated).
    if (event->type() == QEvent::ShortcutOverride && watched->isWidgetType())
      keptWhereHeld(*static_cast<QKeyEvent*>(event));
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    auto* press = static_cast<QKeyEvent*>(event);
    if (keptWhereHeld(*press)) {
      press->accept();
      return true;
    }
    if (!keepsRepeatsFrom(press->key(), static_cast<QWidget*>(watched))) return false;
    if ((press->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || !judge(*press)) return false;
    press->accept();
    return true;
  }

 private:
  struct Press {
    std::uint32_t time = 0;  // the server's
    bool repeated = false;
    // No press without its time is to take it: one did, or a grab or a
    // shortcut took it.
    bool handedOn = false;
    QElapsedTimer at;
  };

  // A key that acts where it is pressed acts where its hold began: once
  // the keyboard has moved on from there (Return opened a note and the
  // note's text took the keyboard), the repeats of the hold are kept from
  // wherever it went, so a held Return types no line breaks into what it
  // opened. Each fresh press notes where the keyboard is.
  bool keptWhereHeld(const QKeyEvent& press) {
    switch (press.key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
      case Qt::Key_Space:
      case Qt::Key_Select:
      case Qt::Key_Delete:
      case Qt::Key_Backspace:
        break;
      default:
        return false;
    }
    const std::uint32_t code = codeOf(press);
    if (code == 0) return false;
    QWidget* focus = QApplication::focusWidget();
    if (!judge(press)) {
      heldFrom_[code] = focus;
      return false;
    }
    const auto held = heldFrom_.find(code);
    return held != heldFrom_.end() && held->second.data() != focus;
  }

  void learn(const QKeyEvent& event) {
    if (event.nativeScanCode() != 0) codeByKey_[event.key()] = event.nativeScanCode();
  }

  std::uint32_t codeOf(const QKeyEvent& event) const {
    return event.nativeScanCode() != 0 ? event.nativeScanCode() : codeOf(event.key());
  }

  std::uint32_t codeOf(int key) const {
    const auto found = codeByKey_.find(key);
    return found == codeByKey_.end() ? 0 : found->second;
  }

  // The server's press that Qt's press is: the one of its time; for a
  // press without the server's time (the accessibility bridge's copy), the
  // oldest not yet handed on, as Qt and the bridge hand presses on in the
  // server's order. A copy is given the time found, so that asking about it
  // again (the filter, then the widget) finds the same. A shortcut check
  // only looks: its press comes after it. None when the server's presses
  // are not read or the press is not one of them.
  const Press* serverPress(const QKeyEvent& press) {
    const std::uint32_t code = codeOf(press);
    const auto found = presses_.find(code);
    if (code == 0 || found == presses_.end()) return nullptr;
    std::deque<Press>& list = found->second;
    if (press.timestamp() != 0) {
      const auto own = std::find_if(list.rbegin(), list.rend(),
                                    [&](const Press& p) { return p.time == std::uint32_t(press.timestamp()); });
      return own == list.rend() ? nullptr : &*own;
    }
    // A press made in the app (no key code of the server's) is none of them.
    if (press.type() != QEvent::KeyPress || press.nativeScanCode() == 0) return nullptr;
    const auto next = std::find_if(list.begin(), list.end(), [](const Press& p) { return !p.handedOn; });
    if (next == list.end()) return nullptr;
    next->handedOn = true;
    const_cast<QKeyEvent&>(press).setTimestamp(next->time);
    return &*next;
  }

  // Marks the server's press of this key and time as handed on.
  void taken(const std::pair<std::uint32_t, std::uint32_t>& codeAndTime) {
    const auto& [code, time] = codeAndTime;
    const auto found = presses_.find(code);
    if (code == 0 || time == 0 || found == presses_.end()) return;
    for (Press& p : found->second)
      if (p.time == time) p.handedOn = true;
  }

  // Whether the server's latest press of the key, a moment ago, was a
  // repeat.
  bool repeated(std::uint32_t code) const {
    const auto found = presses_.find(code);
    return code != 0 && found != presses_.end() && !found->second.empty() && found->second.back().repeated &&
           found->second.back().at.elapsed() < kHandOnMs;
  }

  std::shared_ptr<void> repeats_;
  std::unordered_map<std::uint32_t, std::deque<Press>> presses_;
  std::unordered_map<int, std::uint32_t> codeByKey_;
  // Where the keyboard was at each key's latest fresh press.
  std::unordered_map<std::uint32_t, QPointer<QWidget>> heldFrom_;
  // The key code and server time of the last shortcut check.
  std::pair<std::uint32_t, std::uint32_t> checked_;
};

Watch& shared() {
  static QPointer<Watch> watch;
  if (!watch) watch = new Watch;
  return *watch;
}

}  // namespace

bool keepsRepeatsFrom(int key, const QWidget* receiver) {
  if (receiver == nullptr) return false;
  // A field types what it is given; a read-only text view scrolls with it.
  const bool text = receiver->testAttribute(Qt::WA_InputMethodEnabled) || receiver->inherits("QLineEdit") ||
                    receiver->inherits("QTextEdit") || receiver->inherits("QPlainTextEdit") ||
                    receiver->inherits("QAbstractSpinBox");
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return !text || qobject_cast<const QLineEdit*>(receiver) != nullptr;
    case Qt::Key_Space:
    case Qt::Key_Select:
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
      return !text;
    default:
      return false;
  }
}

bool isRepeat(const QKeyEvent& press) { return shared().judge(press); }

bool lastPressRepeated(int key) { return shared().lastRepeated(key); }

std::optional<std::chrono::milliseconds> lastPressAge(int key) { return shared().lastAge(key); }

void watch() { shared(); }

}  // namespace velmo::HeldKeys
