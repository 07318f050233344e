#include "widget.h"

namespace velmo {

int widthOf(const Widget& widget) { return widget.width; }

}  // namespace velmo
