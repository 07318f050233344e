#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace velmo {

// A variable set to nothing counts as unset: a blank key in the environment is never a key.
inline std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace velmo
