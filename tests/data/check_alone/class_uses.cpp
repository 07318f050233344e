// Its header only declares Widget ahead: the definition comes from its
// neighbour's include.
#include "widget_ahead.h"

namespace velmo {

int defaultWidth() {
  Widget widget;
  return widget.width;
}

}  // namespace velmo
