#pragma once

namespace velmo {

struct Money {
  long cents = 0;
};

}  // namespace velmo
