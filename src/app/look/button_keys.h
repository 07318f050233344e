// ButtonKeys: the keyboard of the app's own buttons (each a QAbstractButton
// that draws itself). Return and Enter click a button that has the
// keyboard, as Space does, and a held key clicks it once, not once per
// repeat. A button that came to have the keyboard by Tab (or a shortcut)
// shows it with a ring in the tint colour; one clicked with the pointer
// shows none.
//
//   void MyButton::keyPressEvent(QKeyEvent* event) {
//     if (!ButtonKeys::keyPress(this, event)) QAbstractButton::keyPressEvent(event);
//   }
//   // in paintEvent:
//   if (ButtonKeys::showsFocus(this)) ButtonKeys::paintRing(p, face, kRadius, this);
//
// GUI thread.
#pragma once

class QAbstractButton;
class QKeyEvent;
class QPainter;
class QRectF;
class QWidget;

namespace velmo::ButtonKeys {

// Takes the keys the button handles beyond QAbstractButton's; true when it
// took this one.
bool keyPress(QAbstractButton* button, QKeyEvent* event);
// Whether the widget has the keyboard and the window's last focus change
// came from the keyboard.
bool showsFocus(const QWidget* widget);
// The ring around a shape of the button, drawn inside `rect`.
void paintRing(QPainter& painter, const QRectF& rect, double radius, const QWidget* widget);

}  // namespace velmo::ButtonKeys
