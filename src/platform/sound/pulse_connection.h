// PulseConnection: one connection to the sound server (PulseAudio, or
// PipeWire's pulse server) on a threaded main loop of its own, for the
// captures. The loop's thread runs every callback with the loop locked;
// other threads lock it (Lock) before they touch the context or a stream,
// and wait for the loop's answers with wait(), which lets the lock go
// meanwhile.
//
// The server is never started for us (no autospawn): without a running
// server, connect() fails. Once connected, keepAlive() follows a server
// that goes away (restarted, updated, crashed) and comes back at the same
// address.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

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

  // With the lock held, after a successful connect(): when the server goes
  // away, `lost` runs and a new connection is tried once a second, as long
  // as it takes; `back` runs once one is ready. Both run on the loop's
  // thread with the lock held. Streams and subscriptions belong to the
  // connection they were made on: `lost` lets its streams go, `back` makes
  // them again on context().
  void keepAlive(std::function<void()> lost, std::function<void()> back);

  // With the lock held: runs `call` on the loop's thread after `delay`
  // (again and again while it returns true: it is then asked again after
  // `delay`). Works with or without a server. Let go by close().
  void every(std::chrono::milliseconds delay, std::function<bool()> call);

  // Null while the server is away (keepAlive()).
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
  struct Timer;
  static void stateChanged(pa_context* context, void* self);
  static void timerFired(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv, void* self);
  pa_context* makeContext();
  void reconnect();
  void retryLater();

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::string clientName_;
  bool running_ = false;
  bool closing_ = false;
  bool ready_ = false;  // the context has been ready
  int timerGeneration_ = 0;
  int firedGeneration_ = -1;
  std::function<void()> lost_;
  std::function<void()> back_;
  pa_time_event* retry_ = nullptr;  // the next try, while one waits
  std::vector<Timer*> timers_;
};

}  // namespace velmo
