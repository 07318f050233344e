// A byte buffer that keeps only the start and the end of a long stream, so
// that a child printing without end, or a huge file, cannot exhaust memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmo {

class HeadTailBuffer {
 public:
  // Keeps the first `keep` bytes and (once more arrived) the last `keep`.
  explicit HeadTailBuffer(std::size_t keep = 8 * 1024 * 1024) : keep_(keep == 0 ? 1 : keep) {}

  void append(std::string_view bytes);

  // True when nothing was left out: head() then holds every byte.
  bool complete() const { return droppedBytes_ == 0; }
  bool empty() const { return head_.empty(); }
  // Bytes appended in all.
  std::uint64_t size() const { return head_.size() + droppedBytes_ + tail().size(); }

  const std::string& head() const { return head_; }
  // The kept end (empty while everything still fits in the head).
  std::string_view tail() const { return std::string_view(tail_).substr(tailStart_); }
  // Bytes left out between head() and tail().
  std::uint64_t droppedBytes() const { return droppedBytes_; }
  // UTF-8 sequences left out (bytes that are not continuation bytes).
  std::uint64_t droppedScalars() const { return droppedScalars_; }

  // head() followed by tail().
  std::string bytes() const;

 private:
  std::size_t keep_;
  std::string head_;
  std::string tail_;
  std::size_t tailStart_ = 0;
  std::uint64_t droppedBytes_ = 0;
  std::uint64_t droppedScalars_ = 0;
};

}  // namespace velmo
