#include "app/look/button_keys.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QPainter>

#include "app/look/form_controls.h"
#include "app/look/held_keys.h"
#include "app/look/painting.h"

namespace velmo::ButtonKeys {

bool keyPress(QAbstractButton* button, QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
      event->accept();
      if (!HeldKeys::isRepeat(*event) && button->isEnabled()) button->click();
      return true;
    case Qt::Key_Space:
    case Qt::Key_Select:
      // QAbstractButton presses the button on Space and clicks it on the
      // release; the repeats Qt does not flag would press it again.
      if (!HeldKeys::isRepeat(*event)) return false;
      event->accept();
      return true;
    default:
      return false;
  }
}

bool showsFocus(const QWidget* widget) {
  return widget->hasFocus() && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void paintRing(QPainter& painter, const QRectF& rect, double radius, const QWidget* widget) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  Paint::strokeInside(painter, rect, radius, Tint::of(widget), 2);
  painter.restore();
}

}  // namespace velmo::ButtonKeys
