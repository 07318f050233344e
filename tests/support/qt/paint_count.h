// Counts the paint events of the widgets it is installed on, for tests of
// what repaints.
#pragma once

#include <QEvent>
#include <QObject>

namespace velmo::testing {

struct PaintCount : QObject {
  int count = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count;
    return false;
  }
};

}  // namespace velmo::testing
