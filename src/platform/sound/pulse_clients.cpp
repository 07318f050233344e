// libvelmo_sound.so: AudioProcesses' view of the sound server's clients
// (platform/audio_processes.h).
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/audio_processes.h"
#include "platform/sound/sound_parts.h"

namespace velmo::AudioProcesses {

namespace {

std::map<std::string, std::string> propertiesOf(const pa_proplist* list) {
  std::map<std::string, std::string> properties;
  void* state = nullptr;
  while (const char* key = pa_proplist_iterate(list, &state)) {
    if (const char* value = pa_proplist_gets(list, key)) properties[key] = value;
  }
  return properties;
}

struct Snapshot {
  std::vector<Process> processes;
  bool microphoneRunning = true;
  bool ready = false;
};

// One connection for the whole process on a threaded main loop. Every
// server event starts a fresh round of queries; the round's result replaces
// the snapshot when its last answer arrives. When the server goes away (it
// was restarted, or was not running yet), the snapshot says nothing is
// known and a new connection is tried every second, as a capture connects
// anew at its next start.
class Monitor {
 public:
  Monitor() {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return;
    pa_threaded_mainloop_set_name(loop_, "velmo.sound");
    pa_threaded_mainloop_lock(loop_);
    connect();
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_start(loop_);
  }

  Snapshot snapshot() {
    std::lock_guard lock(mutex_);
    return published_;
  }

  int tries() const { return tries_.load(); }

 private:
  static constexpr pa_usec_t kRetry = PA_USEC_PER_SEC;

  struct Round {
    Monitor* monitor = nullptr;
    pa_context* context = nullptr;  // the connection it asked
    int pending = 0;
    std::vector<Process> processes;
    std::vector<std::pair<std::uint32_t, bool>> outputs;  // client, uncorked
    std::vector<std::pair<std::uint32_t, std::uint32_t>> inputs;  // client, record stream (uncorked only)
  };

  // On the loop's thread (or with the loop locked before it runs).
  void connect() {
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Velmo");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "velmo.audioprocesses");
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Velmo", props);
    pa_proplist_free(props);
    tries_.fetch_add(1);
    if (!context_) return retryLater();
    pa_context_set_state_callback(context_, &Monitor::stateChanged, this);
    pa_context_set_subscribe_callback(context_, &Monitor::event, this);
    // Without a server the connection fails at once, and the state
    // callback has then already given it up.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) lost();
  }

  // The connection is gone: nothing is known until the next one answers.
  void lost() {
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_set_subscribe_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
    // Rounds of the old connection never end: their answers went with it.
    for (Round* round : rounds_) delete round;
    rounds_.clear();
    {
      std::lock_guard lock(mutex_);
      published_ = Snapshot{};
    }
    retryLater();
  }

  // One try waits at a time: a failed try can be given up twice (by the
  // state callback and by its own result), and two waiting tries a second
  // would double every second into a loop that never rests.
  void retryLater() {
    if (retry_) return;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    struct timeval when;
    pa_timeval_add(pa_gettimeofday(&when), kRetry);
    retry_ = api->time_new(
        api, &when,
        [](pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* data) {
          auto* self = static_cast<Monitor*>(data);
          api->time_free(event);
          self->retry_ = nullptr;
          if (!self->context_) self->connect();
        },
        this);
  }

  static void stateChanged(pa_context* context, void* data) {
    auto* self = static_cast<Monitor*>(data);
    if (context != self->context_) return;
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) return self->lost();
    if (state != PA_CONTEXT_READY) return;
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_CLIENT | PA_SUBSCRIPTION_MASK_SINK_INPUT |
                                                          PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT);
    if (pa_operation* op = pa_context_subscribe(context, mask, nullptr, nullptr)) pa_operation_unref(op);
    self->query();
  }

  static void event(pa_context*, pa_subscription_event_type_t, std::uint32_t, void* self) {
    static_cast<Monitor*>(self)->query();
  }

  // On the loop's thread.
  void query() {
    if (!context_) return;
    auto* round = new Round;
    round->monitor = this;
    round->context = context_;
    round->pending = 3;
    rounds_.insert(round);
    auto track = [&](pa_operation* op) {
      if (op) {
        pa_operation_unref(op);
      } else {
        done(round);
      }
    };
    track(pa_context_get_client_info_list(context_, &Monitor::client, round));
    track(pa_context_get_sink_input_info_list(context_, &Monitor::sinkInput, round));
    track(pa_context_get_source_output_info_list(context_, &Monitor::sourceOutput, round));
  }

  static void client(pa_context*, const pa_client_info* info, int eol, void* data) {
    auto* round = static_cast<Round*>(data);
    if (eol) return done(round);
    const auto properties = propertiesOf(info->proplist);
    Process process;
    process.objectID = info->index;
    process.bundleID = bundleIdentifier(properties);
    if (auto it = properties.find(PA_PROP_APPLICATION_PROCESS_ID); it != properties.end()) {
      try {
        process.pid = std::stoi(it->second);
      } catch (const std::exception&) {
        process.pid = 0;
      }
    }
    if (!process.bundleID.empty()) round->processes.push_back(std::move(process));
  }

  static void sinkInput(pa_context*, const pa_sink_input_info* info, int eol, void* data) {
    auto* round = static_cast<Round*>(data);
    if (eol) return done(round);
    round->outputs.emplace_back(info->client, !info->corked);
  }

  static void sourceOutput(pa_context*, const pa_source_output_info* info, int eol, void* data) {
    auto* round = static_cast<Round*>(data);
    if (eol) return done(round);
    // A module's own streams (a remapped or looped-back source) are no
    // client's.
    if (!info->corked && info->client != PA_INVALID_INDEX) round->inputs.emplace_back(info->client, info->index);
  }

  static void done(Round* round) {
    if (--round->pending > 0) return;
    std::unique_ptr<Round> owned(round);
    Monitor* monitor = round->monitor;
    monitor->rounds_.erase(round);
    // An answer of a connection that has gone since says nothing now.
    if (round->context != monitor->context_) return;
    Snapshot next;
    // A recording stream counts wherever it records from: a call app goes on
    // recording when a monitor becomes the default input (the server moves
    // its stream there), and a monitor made the default when no one records
    // it says nothing of the call app's own stream.
    for (Process& process : round->processes) {
      for (const auto& [client, running] : round->outputs)
        if (client == process.objectID && running) process.isRunningOutput = true;
      for (const auto& [client, stream] : round->inputs) {
        if (client != process.objectID) continue;
        process.isRunningInput = true;
        process.firstInput = std::min(process.firstInput, stream);
      }
    }
    next.processes = std::move(round->processes);
    next.microphoneRunning = !round->inputs.empty();
    next.ready = true;
    std::lock_guard lock(monitor->mutex_);
    monitor->published_ = std::move(next);
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_time_event* retry_ = nullptr;  // the next try, while one waits
  std::atomic<int> tries_{0};
  std::set<Round*> rounds_;  // under way
  std::mutex mutex_;
  Snapshot published_;
};

Monitor& monitor() {
  // Lives as long as the process: the loop thread may answer at any time.
  static Monitor* made = new Monitor;
  return *made;
}

}  // namespace

AudioClients clients() {
  const Snapshot snapshot = monitor().snapshot();
  return {snapshot.processes, snapshot.microphoneRunning, snapshot.ready, monitor().tries()};
}

std::string bundleIdentifier(const pa_proplist* properties) {
  return properties ? bundleIdentifier(propertiesOf(properties)) : std::string();
}

}  // namespace velmo::AudioProcesses
