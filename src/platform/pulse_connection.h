// PulseConnection: one connection to the sound server (PulseAudio, or
// PipeWire's pulse server) on a threaded main loop of its own, for the
// captures. The loop's thread runs every callback with the loop locked;
// other threads lock it (Lock) before they touch the context or a stream,
// and wait for the loop's answers with wait(), which lets the lock go
// meanwhile.
//
// The server is never started for us (no autospawn): without a running
// server, connect() fails.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <string>

namespace velmo {

class PulseConnection {
 public:
  PulseConnection() = default;
  // Stops the loop (its thread ends) and lets the context go.
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // Connects as `clientName`, the loop's thread named `threadName` (at most
  // 15 bytes on Linux). Blocks until the context is ready; gives 0, or the
  // server's error code (pa_context_errno; PA_ERR_TIMEOUT after `limit`).
  int connect(const std::string& clientName, const std::string& threadName,
              std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Ends the loop's thread: once it returns, no callback runs any more.
  // Call it without the lock.
  void close();

  pa_context* context() const { return context_; }
  pa_threaded_mainloop* loop() const { return loop_; }
  // The last error of the context; PA_ERR_CONNECTIONREFUSED without one.
  int error() const;

  class Lock {
   public:
    explicit Lock(const PulseConnection& connection) : loop_(connection.loop_) {
      if (loop_) pa_threaded_mainloop_lock(loop_);
    }
    ~Lock() {
      if (loop_) pa_threaded_mainloop_unlock(loop_);
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  // With the lock held: waits until `done()` holds or `limit` passes (then
  // false). The loop's callbacks wake it with signal().
  bool wait(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // From a loop callback: wakes the threads in wait().
  void signal() const;

  // With the lock held: runs `op`'s query and waits for it to finish; false
  // when it could not be sent or did not finish in time.
  bool await(pa_operation* op, std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  static void stateChanged(pa_context* context, void* self);
  static void timerFired(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv, void* self);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool running_ = false;
  int timerGeneration_ = 0;
  int firedGeneration_ = -1;
};

}  // namespace velmo
