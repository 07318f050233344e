#include "core/log.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace velmo {

void logLine(std::string_view message) {
  std::string line;
  line.reserve(message.size() + 8);
  line.append("Velmo: ").append(message).push_back('\n');
  // One write() keeps lines from different threads and processes whole; the
  // lock covers the rare partial write.
  static std::mutex mutex;
  const std::lock_guard<std::mutex> lock(mutex);
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report it
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace velmo
