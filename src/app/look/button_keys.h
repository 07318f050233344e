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

#include <QColor>
#include <optional>

class QAbstractButton;
class QEvent;
class QKeyEvent;
class QPainter;
class QRectF;
class QWidget;

namespace velmo::ButtonKeys {

// Takes the keys the button handles beyond QAbstractButton's; true when it
// took this one.
bool keyPress(QAbstractButton* button, QKeyEvent* event);
// Whether the event asks for the menu of the item with the keyboard: the
// Menu key (a context menu event of reason Keyboard) or Shift+F10 (a key
// press). A widget whose keyboard stands for an item of its own (a list,
// a search field over a list) opens that item's menu on it.
bool asksForMenu(const QEvent& event);
// Whether the widget has the keyboard and the window's last focus change
// came from the keyboard.
bool showsFocus(const QWidget* widget);
// The keyboard's ring on a shape of the button (`rect`, with its corner
// radius): 2 points wide, 2.5 points inside the shape's edge, so the
// shape's own border still shows around it, in the tint; on a face of
// about the tint's own shade (`face`: an ink key under the ink tint) in the
// colour made to read on ink instead.
void paintRing(QPainter& painter, const QRectF& rect, double radius, const QWidget* widget,
               std::optional<QColor> face = std::nullopt);

}  // namespace velmo::ButtonKeys
