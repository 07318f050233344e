#include "scale.h"

namespace velmo::geometry {

int scaled(int value) { return value * 3; }

}  // namespace velmo::geometry
