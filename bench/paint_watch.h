// Notes when a widget it watches is painted, for benchmarks that time a
// window until it shows: install it on the widget, loop until `painted`.
#pragma once

#include <QEvent>
#include <QObject>

namespace velmo::bench {

class PaintWatch : public QObject {
 public:
  bool painted = false;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return false;
  }
};

}  // namespace velmo::bench
