// The keyboard as a user works the app with it in the desktop tests: a key
// held down, Tab walked round a window, and what a window offers the
// keyboard and the eye.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTextEdit>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "x11/x11_session.h"

namespace velmo::test::x11 {

// Holds a key (with a modifier) down for `seconds` as a user does, then lets
// it up; the X server repeats it meanwhile (after 660 ms, then every 40 ms).
// This thread serves Qt events while the key is held. xdotool's exit status.
inline int holdKey(const std::string& key, const std::string& seconds, const std::string& modifier = {}) {
  auto holding = std::async(std::launch::async, [key, seconds, modifier] {
    // A modifier goes down first and comes up last, as a hand does it.
    if (!modifier.empty())
      return run({"xdotool", "keydown", modifier, "keydown", key, "sleep", seconds, "keyup", key, "keyup", modifier},
                 30s);
    return run({"xdotool", "keydown", key, "sleep", seconds, "keyup", key}, 30s);
  });
  waitUntil([&] { return holding.wait_for(0s) == std::future_status::ready; }, 30s);
  return holding.get().status;
}

// As holdKey, with the app busy as the key goes down, as on a loaded
// machine: this thread (the app's) serves no event for the hold's first
// second, so the server's repeats are queued behind the first press when
// the app reads them; then the key stays down for `seconds` more.
inline int holdKeyWhileBusy(const std::string& key, const std::string& seconds) {
  const int down = run({"xdotool", "keydown", key, "sleep", "1"}, 30s).status;
  auto up = std::async(std::launch::async, [key, seconds] { return run({"xdotool", "sleep", seconds, "keyup", key}, 30s); });
  waitUntil([&] { return up.wait_for(0s) == std::future_status::ready; }, 30s);
  const int status = up.get().status;
  return down != 0 ? down : status;
}

// Presses a key nothing acts on (Pause) and waits until the window with the
// keyboard has had it come up: every key sent before it has been handled by
// then, also the keys a shortcut took. (The window, not the app: the
// accessibility bridge holds keys back on their way from the app to its
// windows.)
inline ::testing::AssertionResult keysHandled() {
  struct Marker : QObject {
    bool seen = false;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::KeyRelease && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Pause) seen = true;
      return false;
    }
  } marker;
  // (A menu that just closed gives the keyboard back to its window.)
  QPointer<QWindow> window;
  waitUntil([&] {
    window = QGuiApplication::focusWindow();
    return window && window->type() != Qt::Popup;
  });
  if (!window) return ::testing::AssertionFailure() << "no window of the app has the keyboard";
  window->installEventFilter(&marker);
  const bool pressed = run({"xdotool", "key", "Pause"}).status == 0;
  // The longest this thread went without looking, for the message: a wait
  // lost to a thread held up says so.
  QElapsedTimer sinceLook;
  sinceLook.start();
  qint64 longestGap = 0;
  const bool seen = pressed && waitUntil([&] {
    longestGap = std::max(longestGap, sinceLook.restart());
    return marker.seen;
  });
  if (window) window->removeEventFilter(&marker);
  if (!pressed) return ::testing::AssertionFailure() << "xdotool failed";
  if (!seen)
    return ::testing::AssertionFailure() << "the keys never came (this thread went up to " << longestGap
                                         << " ms without looking)";
  return ::testing::AssertionSuccess();
}

// Counts the presses of a key (a Qt::Key) the app gets while it lives,
// those a shortcut takes included.
class KeyPresses : public QObject {
 public:
  explicit KeyPresses(int key) : key_(key) { qApp->installEventFilter(this); }
  ~KeyPresses() override { qApp->removeEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The shortcut check comes first with every press, to the focus.
    if (event->type() == QEvent::ShortcutOverride && watched == QGuiApplication::focusObject() &&
        static_cast<QKeyEvent*>(event)->key() == key_)
      ++count;
    return false;
  }

 private:
  int key_;
};

// A widget's class, name and text, for messages.
inline std::string named(const QWidget* w) {
  if (w == nullptr) return "nothing";
  std::string out = w->metaObject()->className();
  if (const auto* button = qobject_cast<const QAbstractButton*>(w); button && !button->text().isEmpty())
    out += " \"" + button->text().toStdString() + "\"";
  else if (!w->accessibleName().isEmpty())
    out += " \"" + w->accessibleName().toStdString() + "\"";
  return out;
}

// The widgets Tab gives the keyboard to in the active window, pressed as
// the user presses it (xdotool), from the window's first stop on, until the
// first comes round again.
inline std::vector<QWidget*> tabWalk(QWidget* window, int most = 120) {
  if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
  std::vector<QWidget*> stops;
  QWidget* last = nullptr;
  for (int i = 0; i < most; ++i) {
    if (run({"xdotool", "key", "Tab"}).status != 0) break;
    if (!waitUntil([&] { return QApplication::focusWidget() != nullptr && QApplication::focusWidget() != last; }, 5s))
      break;
    last = QApplication::focusWidget();
    if (!stops.empty() && last == stops.front()) break;
    EXPECT_TRUE(window->isAncestorOf(last)) << named(last) << " outside the window";
    stops.push_back(last);
  }
  return stops;
}

// The controls of a window that a user sees: buttons, fields and sliders
// that are shown and enabled.
inline std::vector<QWidget*> shownControls(QWidget* window) {
  std::vector<QWidget*> controls;
  for (QWidget* w : window->findChildren<QWidget*>()) {
    // (A scroll bar is the mouse's: the keyboard scrolls its area.)
    const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                         qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QTextEdit*>(w) ||
                         (qobject_cast<QAbstractSlider*>(w) && !qobject_cast<QScrollBar*>(w));
    if (control && w->isVisible() && w->isEnabled() && w->focusProxy() == nullptr) controls.push_back(w);
  }
  return controls;
}

// Where a widget stands in its window as if no scroll area in between were
// scrolled.
inline QRect unscrolled(const QWidget* window, const QWidget* widget) {
  QPoint at(0, 0);
  for (const QWidget* w = widget; w != nullptr && w != window; w = w->parentWidget()) {
    const QWidget* parent = w->parentWidget();
    const auto* area = parent ? qobject_cast<const QAbstractScrollArea*>(parent->parentWidget()) : nullptr;
    // A scroll area's content stands at its view's corner.
    if (!(area && parent == area->viewport())) at += w->pos();
  }
  return QRect(at, widget->size());
}

// Whether the stops stand in reading order: each on a lower line than the
// last (its middle lower by more than half the smaller of the two), or on
// the same line further right. The stops that break it, with the one
// before.
inline std::vector<std::string> outOfReadingOrder(QWidget* window, const std::vector<QWidget*>& stops) {
  std::vector<std::string> problems;
  for (std::size_t i = 1; i < stops.size(); ++i) {
    const QRect a = unscrolled(window, stops[i - 1]);
    const QRect b = unscrolled(window, stops[i]);
    // A stop that holds the next (a scroll area and its content) reads
    // before it.
    if (a.contains(b) || b.contains(a)) continue;
    const int line = std::min(a.height(), b.height()) / 2;
    const int down = b.center().y() - a.center().y();
    const bool after = down > line || (std::abs(down) <= line && b.center().x() > a.center().x());
    if (!after) problems.push_back(named(stops[i]) + " after " + named(stops[i - 1]));
  }
  return problems;
}

}  // namespace velmo::test::x11
