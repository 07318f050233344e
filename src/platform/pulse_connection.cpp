#include "platform/pulse_connection.h"

#include <pulse/rtclock.h>

namespace velmo {

PulseConnection::~PulseConnection() {
  close();
  if (context_) pa_context_unref(context_);
  if (loop_) pa_threaded_mainloop_free(loop_);
}

void PulseConnection::close() {
  if (!loop_) return;
  {
    Lock lock(*this);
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

int PulseConnection::connect(const std::string& clientName, const std::string& threadName,
                             std::chrono::milliseconds limit) {
  loop_ = pa_threaded_mainloop_new();
  if (!loop_) return PA_ERR_INTERNAL;
  pa_threaded_mainloop_set_name(loop_, threadName.c_str());
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Velmo");
  pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "velmo");
  context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), clientName.c_str(), props);
  pa_proplist_free(props);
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

void PulseConnection::stateChanged(pa_context*, void* self) { static_cast<PulseConnection*>(self)->signal(); }

void PulseConnection::signal() const { pa_threaded_mainloop_signal(loop_, 0); }

void PulseConnection::timerFired(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* self) {
  auto* connection = static_cast<PulseConnection*>(self);
  connection->firedGeneration_ = connection->timerGeneration_;
  api->time_free(event);
  connection->signal();
}

bool PulseConnection::wait(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  if (done()) return true;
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
