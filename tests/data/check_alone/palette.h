#pragma once

namespace palette {

inline constexpr int kInk = 1;

}  // namespace palette
