#include "app/look/held_keys.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QShortcutEvent>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "platform/key_repeats.h"

namespace velmo::HeldKeys {

namespace {

// How long after the server's press Qt may still hand that press on: the
// accessibility bridge gives it to the widgets once the bus has answered.
constexpr qint64 kHandOnMs = 1000;

class Watch : public QObject {
 public:
  Watch() : QObject(qApp) {
    repeats_ = KeyRepeats::watch([this](std::uint32_t keycode, bool repeated) {
      Press& press = presses_[keycode];
      press.repeated = repeated;
      press.at.start();
    });
    qApp->installEventFilter(this);
  }

  bool judge(const QKeyEvent& press) {
    learn(press);
    if (press.isAutoRepeat()) return true;
    const std::uint32_t code = press.nativeScanCode() != 0 ? press.nativeScanCode() : codeOf(press.key());
    return repeated(code);
  }

  bool lastRepeated(int key) const { return repeated(codeOf(key)); }

  std::optional<std::chrono::milliseconds> lastAge(int key) const {
    const auto found = presses_.find(codeOf(key));
    if (found == presses_.end() || !found->second.at.isValid()) return std::nullopt;
    return std::chrono::milliseconds(found->second.at.elapsed());
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Which physical key each of Qt's keys is: the shortcut check comes
    // with it, before any shortcut acts.
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)
      learn(*static_cast<QKeyEvent*>(event));
    // A button's own shortcut (Ctrl+Return on "Done") clicks it once too.
    if (event->type() == QEvent::Shortcut && qobject_cast<QAbstractButton*>(watched) != nullptr) {
      const QKeySequence& keys = static_cast<QShortcutEvent*>(event)->key();
      return !keys.isEmpty() && lastRepeated(keys[keys.count() - 1].key());
    }
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    auto* press = static_cast<QKeyEvent*>(event);
    if (!keepsRepeatsFrom(press->key(), static_cast<QWidget*>(watched))) return false;
    if ((press->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || !judge(*press)) return false;
    press->accept();
    return true;
  }

 private:
  struct Press {
    bool repeated = false;
    QElapsedTimer at;
  };

  void learn(const QKeyEvent& event) {
    if (event.nativeScanCode() != 0) codeByKey_[event.key()] = event.nativeScanCode();
  }

  std::uint32_t codeOf(int key) const {
    const auto found = codeByKey_.find(key);
    return found == codeByKey_.end() ? 0 : found->second;
  }

  // Whether the server's latest press of the key, a moment ago, was a
  // repeat.
  bool repeated(std::uint32_t code) const {
    const auto found = presses_.find(code);
    return code != 0 && found != presses_.end() && found->second.repeated && found->second.at.isValid() &&
           found->second.at.elapsed() < kHandOnMs;
  }

  std::shared_ptr<void> repeats_;
  std::unordered_map<std::uint32_t, Press> presses_;
  std::unordered_map<int, std::uint32_t> codeByKey_;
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
