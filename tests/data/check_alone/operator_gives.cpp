#include "money_sum.h"

namespace velmo {

Money operator+(Money a, Money b) { return Money{a.cents + b.cents}; }

}  // namespace velmo
