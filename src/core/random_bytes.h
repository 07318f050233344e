// Bytes from the kernel's random source, for names and identifiers nobody
// else will pick. Never blocks once the system has started.
#pragma once

#include <cstddef>

namespace velmo {

// Fills `count` bytes; false, with errno set, when the kernel refuses.
bool fillRandomBytes(unsigned char* bytes, std::size_t count);

}  // namespace velmo
