#pragma once

#include "money.h"

namespace velmo {

Money operator+(Money a, Money b);

}  // namespace velmo
