// Includes what it uses itself: it compiles alone.
#include "palette.h"
#include "widget.h"

namespace velmo {

int sum() { return Widget{}.width + palette::kInk; }

}  // namespace velmo
