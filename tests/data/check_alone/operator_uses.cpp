// Adds two Money values, whose operator+ comes from its neighbour's
// include; its own headers declare operator+ for another type alone.
#include "money.h"
#include "sums.h"

namespace velmo {

long total(Money a, Money b) { return (a + b).cents; }

}  // namespace velmo
