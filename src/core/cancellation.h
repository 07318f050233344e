// The error a run ends with when its task is cancelled.
#pragma once

#include <stdexcept>
#include <stop_token>

namespace velmo {

class CancellationError : public std::runtime_error {
 public:
  CancellationError() : std::runtime_error("The operation was cancelled.") {}
};

inline void throwIfCancelled(const std::stop_token& stop) {
  if (stop.stop_requested()) throw CancellationError();
}

}  // namespace velmo
