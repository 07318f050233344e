// The keyboard as a user works the app with it in the desktop tests: a key
// held down, Tab walked round a window, and what a window offers the
// keyboard and the eye.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextEdit>
#include <QWidget>
#include <future>
#include <string>
#include <vector>

#include "pointer_helpers.h"
#include "x11/x11_session.h"

namespace velmo::test::x11 {

// Holds a key down for `seconds` as a user does, then lets it up; the X
// server repeats it meanwhile (after 660 ms, then every 40 ms). This thread
// serves Qt events while the key is held. xdotool's exit status.
inline int holdKey(const std::string& key, const std::string& seconds) {
  auto holding = std::async(std::launch::async, [key, seconds] {
    return run({"xdotool", "keydown", key, "sleep", seconds, "keyup", key}, 30s);
  });
  waitUntil([&] { return holding.wait_for(0s) == std::future_status::ready; }, 30s);
  return holding.get().status;
}

// Presses a key nothing acts on (Shift) and waits until the window `log`
// follows has had it: every key sent before it has been handled by then.
inline ::testing::AssertionResult keysHandled(InputLog& log) {
  const int before = log.releases;
  if (run({"xdotool", "key", "shift"}).status != 0) return ::testing::AssertionFailure() << "xdotool failed";
  if (!waitUntil([&] { return log.releases > before && int(log.presses.size()) == log.releases; }))
    return ::testing::AssertionFailure() << "the keys never came";
  return ::testing::AssertionSuccess();
}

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
