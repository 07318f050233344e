#pragma once

namespace velmo {

struct Count {
  int value = 0;
};

// The same sign for another type.
Count operator+(Count a, Count b);

}  // namespace velmo
