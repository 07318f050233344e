// Takes a widget out of its window at once and deletes it from the event
// loop: a row may be rebuilt away from inside its own signal (a menu's
// Delete), so it must outlive the call, but it must not be found or drawn.
#pragma once

#include <QWidget>

namespace velmo {

inline void retire(QWidget* widget) {
  widget->hide();
  widget->setParent(nullptr);
  widget->deleteLater();
}

}  // namespace velmo
