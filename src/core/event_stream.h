// EventStream<T>: a stream of values produced by a worker thread and read in
// order by one consumer.
//
// - The producer starts when the stream is made, not when it is first read.
// - The buffer is unbounded; the producer never waits for the consumer.
// - The producer wakes the consumer only when the consumer waits, and the
//   consumer takes everything buffered at each wake. The consumer waits
//   without spinning first: a spin burns a core that a loaded machine's
//   producer needs, and bursts are already taken whole at each wake.
// - A failure ends the stream after the values already buffered.
// - Dropping the stream (or calling cancel()) requests the producer's stop;
//   the producer sees it through its std::stop_token and nothing it yields
//   afterwards is kept.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

namespace velmo {

template <class T>
class EventStream {
  struct State {
    std::mutex mutex;
    std::condition_variable_any ready;
    std::deque<T> buffer;
    bool ended = false;
    bool consumerWaits = false;  // the consumer sleeps until woken
    std::exception_ptr error;
  };

 public:
  // What the producer writes to.
  class Sink {
   public:
    // Appends a value; gives false once the consumer is gone or cancelled.
    bool yield(T value) {
      if (stop_.stop_requested()) return false;
      bool wake = false;
      {
        std::lock_guard lock(state_->mutex);
        if (state_->ended) return false;
        state_->buffer.push_back(std::move(value));
        wake = std::exchange(state_->consumerWaits, false);
      }
      if (wake) state_->ready.notify_one();
      return true;
    }
    const std::stop_token& stopToken() const { return stop_; }
    bool stopRequested() const { return stop_.stop_requested(); }

   private:
    friend class EventStream;
    Sink(std::shared_ptr<State> state, std::stop_token stop) : state_(std::move(state)), stop_(std::move(stop)) {}
    std::shared_ptr<State> state_;
    std::stop_token stop_;
  };

  using Producer = std::function<void(Sink&)>;

  EventStream() = default;
  EventStream(EventStream&&) noexcept = default;
  EventStream& operator=(EventStream&& other) noexcept {
    if (this != &other) {
      cancel();
      state_ = std::move(other.state_);
      thread_ = std::move(other.thread_);
      taken_ = std::move(other.taken_);
    }
    return *this;
  }
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;
  ~EventStream() { cancel(); }

  // Starts `producer` on its own thread. Returning normally ends the stream;
  // throwing ends it with that error. The producer must own everything it
  // uses (capture by value): it may outlive the stream object.
  static EventStream make(Producer producer) {
    EventStream stream;
    stream.state_ = std::make_shared<State>();
    stream.thread_ = std::jthread([state = stream.state_, producer = std::move(producer)](std::stop_token stop) {
      Sink sink(state, stop);
      std::exception_ptr error;
      try {
        producer(sink);
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard lock(state->mutex);
        if (!state->ended) {
          state->ended = true;
          state->error = error;
        }
      }
      state->ready.notify_all();
    });
    return stream;
  }

  // A stream that fails at once with `error` (after no values).
  static EventStream failed(std::exception_ptr error) {
    EventStream stream;
    stream.state_ = std::make_shared<State>();
    stream.state_->ended = true;
    stream.state_->error = std::move(error);
    return stream;
  }

  // The next value, waiting for it; nothing at the normal end. Rethrows the
  // producer's error once the buffered values are read. When `stop` is
  // requested while waiting, gives nothing and cancels the producer.
  std::optional<T> next(std::stop_token stop = {}) {
    if (taken_.empty()) {
      if (!state_) return std::nullopt;
      std::unique_lock lock(state_->mutex);
      while (state_->buffer.empty() && !state_->ended) {
        state_->consumerWaits = true;
        const bool woke = state_->ready.wait(lock, stop, [&] { return !state_->buffer.empty() || state_->ended; });
        state_->consumerWaits = false;
        if (!woke) {
          lock.unlock();
          cancel();
          return std::nullopt;
        }
      }
      // Everything buffered so far, read without the lock from here on.
      std::swap(taken_, state_->buffer);
      if (taken_.empty()) {
        if (state_->error) {
          auto error = std::exchange(state_->error, nullptr);
          std::rethrow_exception(error);
        }
        return std::nullopt;
      }
    }
    T value = std::move(taken_.front());
    taken_.pop_front();
    return value;
  }

  // Stops the producer; values not yet read are dropped. Never blocks: the
  // producer thread finishes on its own once it sees the stop.
  void cancel() {
    taken_.clear();
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.detach();
    }
    if (state_) {
      {
        std::lock_guard lock(state_->mutex);
        state_->ended = true;
        state_->buffer.clear();
        state_->error = nullptr;
      }
      state_->ready.notify_all();
    }
  }

 private:
  std::shared_ptr<State> state_;
  std::jthread thread_;
  std::deque<T> taken_;  // values already handed over, read by the consumer alone
};

}  // namespace velmo
