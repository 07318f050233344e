// PulsePlayback: one playback stream on the sound server, on a connection of
// its own (PulseConnection), fed on the connection's loop thread whenever the
// server asks for more. The players use it rather than Qt Multimedia's sink,
// whose client (Qt 6.4) keeps its lock for good when a write meets a stream
// the server has just dropped, and waits without end for a stream that fails
// while it connects: a restarting sound server then froze every sound and
// the quit.
//
// Every wait here is bounded. A stream that fails (the server went away,
// restarted, crashed) is told through `failed` and counts as closed; the next
// open() connects again.
//
// Owner's thread (one thread): open(), close(), isOpen(), playedUSecs(),
// locked(). `fill` and `failed` run on the loop's thread with the loop locked.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/sound/pulse_connection.h"

namespace velmo {

class PulsePlayback {
 public:
  // Writes `frames` frames of interleaved float samples to `out`.
  using Fill = std::function<void(float* out, std::size_t frames)>;

  struct Format {
    int rate = 48000;
    int channels = 2;
    // What the server keeps queued: about this many frames.
    std::size_t bufferFrames = 2048;
  };

  // `threadName`: at most 15 bytes.
  PulsePlayback(std::string clientName, std::string threadName);
  ~PulsePlayback();
  PulsePlayback(const PulsePlayback&) = delete;
  PulsePlayback& operator=(const PulsePlayback&) = delete;

  // Closes any stream and plays a new one on the sink named `sink` (the
  // server's default when empty or gone), once the server has taken it.
  // Gives 0, or
  // the server's error code (PA_ERR_TIMEOUT when it did not answer in
  // `limit`).
  int open(const std::string& sink, Format format, Fill fill, std::function<void()> failed,
           std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Ends the stream; the connection stays for the next one.
  void close();
  // A stream plays and has not failed.
  bool isOpen() const { return stream_ != nullptr && !failed_.load(); }
  // How much of the stream has been played (what is heard now), 0 before
  // the server has told.
  std::int64_t playedUSecs() const;

  // Runs `f` with the loop locked, so that it may touch what `fill` reads.
  template <class F>
  void locked(F&& f) {
    if (connection_) {
      PulseConnection::Lock lock(*connection_);
      f();
    } else {
      f();
    }
  }

 private:
  static void stateChanged(pa_stream* stream, void* self);
  static void writable(pa_stream* stream, std::size_t bytes, void* self);
  void dropConnection();
  // With the lock held.
  int connectStream(const std::string& sink, Format format, std::chrono::milliseconds limit);
  // With the lock held.
  void releaseStream();

  std::string clientName_;
  std::string threadName_;
  std::unique_ptr<PulseConnection> connection_;
  pa_stream* stream_ = nullptr;
  std::size_t frameBytes_ = 0;
  Fill fill_;
  std::function<void()> failedCall_;
  std::atomic<bool> failed_{false};
  bool ready_ = false;  // under the lock: the stream has played
};

}  // namespace velmo
