// The parts of the desktop layer's library, seen only inside it.
#pragma once

#include <memory>

namespace velmo {

class AccessibilityReader;

// The AT-SPI reader.
std::shared_ptr<AccessibilityReader> makeAtspiReader();

}  // namespace velmo
