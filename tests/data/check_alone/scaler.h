#pragma once

namespace velmo::geometry {

// Has a member named like the free function of scale.h.
struct Scaler {
  int factor = 2;
  int scaled(int value) const { return value * factor; }
};

}  // namespace velmo::geometry
