// Joins std::strings with operator+, which <string> declares: its own
// <string_view> names std::string but declares no operator+ for it.
#include <string_view>

namespace velmo {

std::string_view joined(const char* name) {
  static const std::string text = std::string("name: ") + name;
  return text;
}

}  // namespace velmo
