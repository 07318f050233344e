#include "app/look/button_keys.h"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "app/look/form_controls.h"
#include "app/look/held_keys.h"
#include "app/look/painting.h"
#include "app/look/theme.h"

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

bool asksForMenu(const QEvent& event) {
  if (event.type() == QEvent::ContextMenu)
    return static_cast<const QContextMenuEvent&>(event).reason() == QContextMenuEvent::Keyboard;
  if (event.type() != QEvent::KeyPress) return false;
  const auto& key = static_cast<const QKeyEvent&>(event);
  return key.key() == Qt::Key_F10 && (key.modifiers() & ~Qt::KeypadModifier) == Qt::ShiftModifier;
}

bool showsFocus(const QWidget* widget) {
  return widget->hasFocus() && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

namespace {

double luminance(const QColor& color) {
  const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  const QColor rgb = color.toRgb();
  return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

// The contrast of two colours as readers of the web's guidelines count it
// (1 for the same shade, 21 for black on white).
double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

void paintRing(QPainter& painter, const QRectF& rect, double radius, const QWidget* widget,
               std::optional<QColor> face) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor tint = Tint::of(widget);
  const QColor color = face && contrast(tint, *face) < 2 ? Theme::onInk.in(widget) : tint;
  constexpr double kInset = 2.5;
  Paint::strokeInside(painter, rect.adjusted(kInset, kInset, -kInset, -kInset), std::max(0.0, radius - kInset), color,
                      2);
  painter.restore();
}

}  // namespace velmo::ButtonKeys
