// UnreadableFile: keeps a store's file that could not be read from being
// written over. Once marked, the first write moves the file aside
// ("<file>.unreadable", then ".unreadable.2" and so on, never over an earlier
// copy); while that fails, the save fails (and is tried again).
// The mark is shared with the writer thread, which runs the preparation.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "core/background_writer.h"

namespace velmo {

class UnreadableFile {
 public:
  explicit UnreadableFile(std::string file) : file_(std::move(file)) {}

  // The file as it is now could not be read (any thread).
  void mark() { pending_->store(true); }
  bool isPending() const { return pending_->load(); }
  // For BackgroundWriter::write: moves the marked file aside first.
  BackgroundWriter::Preparation preparation() const;

 private:
  std::string file_;
  std::shared_ptr<std::atomic<bool>> pending_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace velmo
