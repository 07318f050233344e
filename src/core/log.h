// Developer log: one line on stderr beginning with "Velmo: ". Never pass a secret.
#pragma once

#include <string_view>

namespace velmo {

void logLine(std::string_view message);

}  // namespace velmo
