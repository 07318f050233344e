#include "core/head_tail_buffer.h"

namespace velmo {

void HeadTailBuffer::append(std::string_view bytes) {
  if (head_.size() < keep_) {
    const std::size_t room = keep_ - head_.size();
    const std::size_t take = bytes.size() < room ? bytes.size() : room;
    head_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
  }
  if (bytes.empty()) return;
  tail_.append(bytes);
  // Let the tail grow to twice its size before moving it, so each byte is
  // moved a bounded number of times.
  const std::size_t kept = tail_.size() - tailStart_;
  if (kept > keep_) {
    const std::size_t drop = kept - keep_;
    for (std::size_t i = tailStart_; i < tailStart_ + drop; ++i)
      if ((static_cast<unsigned char>(tail_[i]) & 0xC0) != 0x80) ++droppedScalars_;
    droppedBytes_ += drop;
    tailStart_ += drop;
  }
  if (tailStart_ > keep_) {
    tail_.erase(0, tailStart_);
    tailStart_ = 0;
  }
}

std::string HeadTailBuffer::bytes() const {
  std::string out;
  out.reserve(head_.size() + tail_.size() - tailStart_);
  out += head_;
  out += tail();
  return out;
}

}  // namespace velmo
