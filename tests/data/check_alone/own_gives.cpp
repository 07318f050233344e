#include "widget.h"
#include "palette.h"

namespace velmo {

int both() { return Widget{}.width + palette::kInk; }

}  // namespace velmo
