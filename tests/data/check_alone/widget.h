#pragma once

namespace velmo {

struct Widget {
  int width = 3;
};

}  // namespace velmo
