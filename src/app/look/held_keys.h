// HeldKeys tells the press the user made from the presses the X server
// repeats while a key is held down. X repeats a held key (after 660 ms, then
// every 40 ms by default) as a release and a press of one time; Qt 6.4 flags
// such a press with isAutoRepeat() only when it finds it queued already as
// the release comes, about half of the time, and the accessibility bridge
// hands keys on to the widgets without the server's time. So the server's
// own events are read (KeyRepeats) from the first question on: a press
// counts as repeated when Qt says so or when the server's press it is came
// at the very time the key last came up. That press is found by its time,
// or, for the bridge's copies, by its place in the server's order: on a
// busy machine the first press of a hold reaches the widgets only after
// the server has repeated it, and is still the one that acts.
//
// A key that moves the user on (a step, a page, a window closing) acts on
// its first press only, so one held key moves one step:
//
//   void keyPressEvent(QKeyEvent* event) override {
//     if (event->key() == Qt::Key_Return && !HeldKeys::isRepeat(*event)) next();
//   }
//
// A shortcut's handler has no event: it asks about the key's last press.
//
//   connect(right, &QShortcut::activated, [this] { if (!HeldKeys::lastPressRepeated(Qt::Key_Right)) step(1); });
//
// Once watching, the app holds every control to that: the repeats of a held
// Return, Enter, Space, Select, Delete or Backspace never reach a button, a
// toggle, a check box, a list or any other widget that does not take typing,
// so a held key flips a toggle once and acts on one row; nor do a held
// button shortcut's. A field still
// types a held key's repeats, except Return and Enter in a single-line field
// (they type nothing there, they only act). And a hold of one of those keys
// acts where it began: once the keyboard has moved on (the press opened a
// note whose text took it, a new record's name), the rest of its repeats
// reach no widget at all. The app's start watches; so do its windows and
// panels, for the tests that make them alone.
//
// GUI thread.
#pragma once

#include <chrono>
#include <optional>

class QKeyEvent;
class QWidget;

namespace velmo::HeldKeys {

// Whether this press (a key press or the shortcut check Qt makes before
// it) is one the server repeated while the key was held.
bool isRepeat(const QKeyEvent& press);
// Whether the latest press of this key (a Qt::Key) was a repeated one;
// false before any.
bool lastPressRepeated(int key);
// How long ago the server's latest press of this key (a Qt::Key) reached
// the app, the moment the user's finger went down rather than when Qt got
// round to it; none before any, or where the server's events are not read.
std::optional<std::chrono::milliseconds> lastPressAge(int key);
// Starts watching the app's key events, if no question did yet.
void watch();
// Whether the key's repeats are kept from `receiver` (see above).
bool keepsRepeatsFrom(int key, const QWidget* receiver);

}  // namespace velmo::HeldKeys
