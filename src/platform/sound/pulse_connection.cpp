#include "platform/sound/pulse_connection.h"

#include <pulse/rtclock.h>

#include <algorithm>

namespace velmo {

namespace {

constexpr std::chrono::seconds kRetry(1);

struct timeval after(std::chrono::milliseconds delay) {
  struct timeval when;
  pa_timeval_add(pa_gettimeofday(&when), pa_usec_t(std::chrono::duration_cast<std::chrono::microseconds>(delay).count()));
  return when;
}

}  // namespace

struct PulseConnection::Timer {
  PulseConnection* owner = nullptr;
  pa_time_event* event = nullptr;
  std::chrono::milliseconds delay{0};
  std::function<bool()> call;
};

PulseConnection::~PulseConnection() {
  close();
  if (context_) pa_context_unref(context_);
  if (loop_) pa_threaded_mainloop_free(loop_);
}

void PulseConnection::close() {
  if (!loop_) return;
  {
    Lock lock(*this);
    closing_ = true;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    for (Timer* timer : timers_) {
      api->time_free(timer->event);
      delete timer;
    }
    timers_.clear();
    if (retry_) api->time_free(retry_);
    retry_ = nullptr;
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_set_subscribe_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
    }
  }
  if (running_) pa_threaded_mainloop_stop(loop_);
  running_ = false;
}

int PulseConnection::error() const {
  const int code = context_ ? pa_context_errno(context_) : 0;
  return code ? code : PA_ERR_CONNECTIONREFUSED;
}

pa_context* PulseConnection::makeContext() {
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Velmo");
  pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "velmo");
  pa_context* context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), clientName_.c_str(), props);
  pa_proplist_free(props);
  return context;
}

int PulseConnection::connect(const std::string& clientName, const std::string& threadName,
                             std::chrono::milliseconds limit) {
  loop_ = pa_threaded_mainloop_new();
  if (!loop_) return PA_ERR_INTERNAL;
  pa_threaded_mainloop_set_name(loop_, threadName.c_str());
  clientName_ = clientName;
  context_ = makeContext();
  if (!context_) return PA_ERR_INTERNAL;
  pa_context_set_state_callback(context_, &PulseConnection::stateChanged, this);
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return error();
  if (pa_threaded_mainloop_start(loop_) < 0) return PA_ERR_INTERNAL;
  running_ = true;
  Lock lock(*this);
  const bool settled = wait(
      [this] {
        const pa_context_state_t state = pa_context_get_state(context_);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
      },
      limit);
  if (!settled) return PA_ERR_TIMEOUT;
  return pa_context_get_state(context_) == PA_CONTEXT_READY ? 0 : error();
}

void PulseConnection::keepAlive(std::function<void()> lost, std::function<void()> back) {
  lost_ = std::move(lost);
  back_ = std::move(back);
  // Gone already between connect() and now: the next state change would
  // never come.
  if (context_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) stateChanged(context_, this);
}

void PulseConnection::stateChanged(pa_context* context, void* self) {
  auto* connection = static_cast<PulseConnection*>(self);
  connection->signal();
  if (context != connection->context_) return;
  const pa_context_state_t state = pa_context_get_state(context);
  const bool wasReady = connection->ready_;
  connection->ready_ = state == PA_CONTEXT_READY;
  if (!connection->lost_ || connection->closing_) return;
  if (state == PA_CONTEXT_READY) {
    if (connection->back_) connection->back_();
    return;
  }
  if (PA_CONTEXT_IS_GOOD(state)) return;
  // A connection that never became ready was a try: the server was not
  // back yet, nothing was lost again.
  if (wasReady) connection->lost_();
  pa_context_set_state_callback(context, nullptr, nullptr);
  pa_context_set_subscribe_callback(context, nullptr, nullptr);
  pa_context_disconnect(context);
  pa_context_unref(context);
  connection->context_ = nullptr;
  connection->retryLater();
}

// One try waits at a time: a failed try can be given up twice (by the state
// callback and by its own result).
void PulseConnection::retryLater() {
  if (retry_ || closing_) return;
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
  const struct timeval when = after(kRetry);
  retry_ = api->time_new(
      api, &when,
      [](pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* data) {
        auto* connection = static_cast<PulseConnection*>(data);
        api->time_free(event);
        connection->retry_ = nullptr;
        connection->reconnect();
      },
      this);
}

void PulseConnection::reconnect() {
  if (context_ || closing_) return;
  context_ = makeContext();
  ready_ = false;
  if (!context_) return retryLater();
  pa_context* made = context_;
  pa_context_set_state_callback(made, &PulseConnection::stateChanged, this);
  // Without a server the try fails at once; the state callback may have
  // given it up already.
  if (pa_context_connect(made, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 && context_ == made) {
    pa_context_set_state_callback(made, nullptr, nullptr);
    pa_context_unref(made);
    context_ = nullptr;
    retryLater();
  }
}

void PulseConnection::every(std::chrono::milliseconds delay, std::function<bool()> call) {
  auto* timer = new Timer{this, nullptr, delay, std::move(call)};
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
  const struct timeval when = after(delay);
  timer->event = api->time_new(
      api, &when,
      [](pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* data) {
        auto* timer = static_cast<Timer*>(data);
        if (timer->call()) {
          const struct timeval next = after(timer->delay);
          api->time_restart(event, &next);
          return;
        }
        api->time_free(event);
        auto& timers = timer->owner->timers_;
        timers.erase(std::remove(timers.begin(), timers.end(), timer), timers.end());
        delete timer;
      },
      timer);
  timers_.push_back(timer);
}

void PulseConnection::signal() const { pa_threaded_mainloop_signal(loop_, 0); }

void PulseConnection::timerFired(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* self) {
  auto* connection = static_cast<PulseConnection*>(self);
  connection->firedGeneration_ = connection->timerGeneration_;
  api->time_free(event);
  connection->signal();
}

bool PulseConnection::wait(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  if (done()) return true;
  if (!context_) return false;
  // A timer on the loop wakes this wait when the limit passes.
  const int generation = ++timerGeneration_;
  pa_time_event* timer = pa_context_rttime_new(
      context_, pa_rtclock_now() + pa_usec_t(std::chrono::duration_cast<std::chrono::microseconds>(limit).count()),
      &PulseConnection::timerFired, this);
  while (!done()) {
    if (firedGeneration_ == generation || !timer) return false;
    pa_threaded_mainloop_wait(loop_);
  }
  if (firedGeneration_ != generation) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
  return true;
}

bool PulseConnection::await(pa_operation* op, std::chrono::milliseconds limit) {
  if (!op) return false;
  pa_operation_set_state_callback(
      op, [](pa_operation*, void* self) { static_cast<PulseConnection*>(self)->signal(); }, this);
  const bool finished = wait([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, limit);
  pa_operation_set_state_callback(op, nullptr, nullptr);
  if (!finished) pa_operation_cancel(op);
  pa_operation_unref(op);
  return finished;
}

}  // namespace velmo
