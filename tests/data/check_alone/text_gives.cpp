#include <string>

namespace velmo {

std::string greeting() { return "hello"; }

}  // namespace velmo
