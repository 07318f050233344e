// Its header has a member scaled; the free geometry::scaled comes from its
// neighbour's include.
#include "scaler.h"

namespace velmo {

int both(int value) { return geometry::Scaler{}.scaled(value) + geometry::scaled(value); }

}  // namespace velmo
