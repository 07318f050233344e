#include "platform/system_audio_tap.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include <pulse/rtclock.h>

#include "platform/audio_processes.h"
#include "platform/pulse_connection.h"

namespace velmo {

namespace {

// Record fragments this short: with the server's default buffering the
// first second or so of a stream's sound is lost.
constexpr pa_usec_t kFragment = 20 * PA_USEC_PER_MSEC;
// A stream that delivers nothing (paused, or behind) holds the mix back at
// most this long; then it counts as silent for that time. A loaded machine
// holds this thread up for a tenth of a second now and then: each stream's
// sound of that time then arrives late, not never.
constexpr pa_usec_t kLag = 300 * PA_USEC_PER_MSEC;
// While no stream is captured, silence is handed on at this pace, so that the
// listener's time line keeps up with the call's (and speech that just ended
// is followed by the pause that ends it).
constexpr pa_usec_t kSilenceTick = 50 * PA_USEC_PER_MSEC;
// A captured stream delivers its own silence while it plays (the server
// renders it); one that has delivered nothing for this long has stopped
// (a paused stream on some servers), and its time is silence too.
constexpr pa_usec_t kStreamQuiet = 2 * PA_USEC_PER_SEC;

std::string recordingProblem(const std::string& step, int status) {
  return "Couldn't record the call's audio (" + step + ", " + std::to_string(status) +
         "). Check that the sound server (PulseAudio or PipeWire) is running.";
}

int pidOf(const pa_proplist* properties) {
  const char* value = properties ? pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
  if (!value) return 0;
  char* end = nullptr;
  const long pid = std::strtol(value, &end, 10);
  return end != value && *end == '\0' && pid > 0 && pid <= std::numeric_limits<int>::max() ? int(pid) : 0;
}

}  // namespace

SystemAudioTapError::SystemAudioTapError(std::string step, int status)
    : std::runtime_error(recordingProblem(step, status)), step_(std::move(step)), status_(status) {}

struct SystemAudioTap::Engine {
  // The capture of one playback stream: a record stream on its sink's
  // monitor that hears that stream alone.
  struct Capture {
    Engine* engine = nullptr;
    std::uint32_t sinkInput = PA_INVALID_INDEX;
    std::uint32_t sink = PA_INVALID_INDEX;
    pa_stream* stream = nullptr;
    bool ready = false;
    std::vector<float> pending;  // interleaved stereo, not yet mixed
    // Frames the mix gave as silence for this stream while it was late:
    // that much of what it delivers next is dropped, so that it stays in
    // time with the others.
    std::size_t owed = 0;
    pa_usec_t lastData = 0;  // when it last delivered
  };

  // One look at the server's playback streams, sinks and clients.
  struct Round {
    Engine* engine = nullptr;
    int pending = 3;
    std::map<std::uint32_t, std::string> monitors;  // sink -> its monitor source
    struct Input {
      std::uint32_t client = PA_INVALID_INDEX;
      std::uint32_t sink = PA_INVALID_INDEX;
      int pid = 0;
      std::string app;
    };
    std::map<std::uint32_t, Input> inputs;       // sink input -> ...
    std::map<std::uint32_t, int> clientPids;     // client -> process
    std::map<std::uint32_t, std::string> clientApps;  // client -> app id
  };

  PulseConnection pulse;
  std::function<void(AudioBlock)> onBuffer;
  std::set<std::uint32_t> processes;  // empty (and no app): everyone but us
  std::string app;                    // also every client of this app, now and later
  int ownPid = int(::getpid());
  pa_sample_spec spec{};
  AudioFormat format;

  std::set<Round*> rounds;  // under way
  std::map<std::uint32_t, std::unique_ptr<Capture>> captures;  // by sink input
  // Playback streams whose capture failed (sink input -> its sink then):
  // tried again only when the stream moves to another sink.
  std::map<std::uint32_t, std::uint32_t> givenUp;

  pa_time_event* ticker = nullptr;
  pa_usec_t lastHandedOn = 0;

  // While start() waits.
  bool starting = true;
  bool firstRoundDone = false;
  std::optional<SystemAudioTapError> startFailure;

  ~Engine() {
    {
      PulseConnection::Lock lock(pulse);
      for (auto& [index, capture] : captures) release(*capture);
      captures.clear();
      if (ticker) pa_threaded_mainloop_get_api(pulse.loop())->time_free(ticker);
      ticker = nullptr;
    }
    pulse.close();
    for (Round* round : rounds) delete round;  // their answers never came
  }

  static void release(Capture& capture) {
    if (!capture.stream) return;
    pa_stream_set_state_callback(capture.stream, nullptr, nullptr);
    pa_stream_set_read_callback(capture.stream, nullptr, nullptr);
    pa_stream_disconnect(capture.stream);
    pa_stream_unref(capture.stream);
    capture.stream = nullptr;
  }

  // --- Following the server (on the loop's thread) ---

  static void event(pa_context*, pa_subscription_event_type_t, std::uint32_t, void* self) {
    static_cast<Engine*>(self)->refresh();
  }

  void refresh() {
    auto* round = new Round;
    round->engine = this;
    rounds.insert(round);
    pa_context* context = pulse.context();
    for (pa_operation* op : {pa_context_get_sink_info_list(context, &Engine::sinkListed, round),
                             pa_context_get_sink_input_info_list(context, &Engine::inputListed, round),
                             pa_context_get_client_info_list(context, &Engine::clientListed, round)}) {
      if (op) {
        pa_operation_unref(op);
      } else {
        done(round);
      }
    }
  }

  static void sinkListed(pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* round = static_cast<Round*>(data);
    if (eol) return done(round);
    if (info->monitor_source_name) round->monitors[info->index] = info->monitor_source_name;
  }

  static void inputListed(pa_context*, const pa_sink_input_info* info, int eol, void* data) {
    auto* round = static_cast<Round*>(data);
    if (eol) return done(round);
    round->inputs[info->index] = Round::Input{info->client, info->sink, pidOf(info->proplist), AudioProcesses::bundleIdentifier(info->proplist)};
  }

  static void clientListed(pa_context*, const pa_client_info* info, int eol, void* data) {
    auto* round = static_cast<Round*>(data);
    if (eol) return done(round);
    round->clientPids[info->index] = pidOf(info->proplist);
    round->clientApps[info->index] = AudioProcesses::bundleIdentifier(info->proplist);
  }

  static void done(Round* round) {
    if (--round->pending > 0) return;
    std::unique_ptr<Round> owned(round);
    round->engine->rounds.erase(round);
    round->engine->reconcile(*round);
  }

  bool wanted(const Round& round, const Round::Input& input) const {
    int pid = input.pid;
    if (auto it = round.clientPids.find(input.client); it != round.clientPids.end() && it->second) pid = it->second;
    if (pid == ownPid) return false;
    if (processes.empty() && app.empty()) return true;
    if (input.client != PA_INVALID_INDEX && processes.count(input.client)) return true;
    if (app.empty()) return false;
    // A call app opens a stream per call (or per sound) and often a
    // connection per stream: its clients of later are its own too.
    std::string id = input.app;
    if (auto it = round.clientApps.find(input.client); it != round.clientApps.end() && !it->second.empty())
      id = it->second;
    return AudioProcesses::belongsTo(id, app);
  }

  void reconcile(const Round& round) {
    std::map<std::uint32_t, std::pair<std::uint32_t, std::string>> desired;  // input -> sink, monitor
    for (const auto& [index, input] : round.inputs) {
      auto monitor = round.monitors.find(input.sink);
      if (monitor != round.monitors.end() && wanted(round, input))
        desired[index] = {input.sink, monitor->second};
    }
    for (auto it = captures.begin(); it != captures.end();) {
      auto want = desired.find(it->first);
      if (want == desired.end() || want->second.first != it->second->sink) {
        release(*it->second);
        it = captures.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = givenUp.begin(); it != givenUp.end();) {
      auto want = desired.find(it->first);
      it = want == desired.end() || want->second.first != it->second ? givenUp.erase(it) : std::next(it);
    }
    for (const auto& [index, target] : desired) {
      if (captures.count(index) || givenUp.count(index)) continue;
      add(index, target.first, target.second);
    }
    firstRoundDone = true;
    mix();
    pulse.signal();
  }

  void fail(const char* step, std::uint32_t sinkInput, std::uint32_t sink) {
    const int status = pa_context_errno(pulse.context());
    if (starting && !startFailure) startFailure.emplace(step, status);
    givenUp[sinkInput] = sink;
  }

  void add(std::uint32_t sinkInput, std::uint32_t sink, const std::string& monitor) {
    auto capture = std::make_unique<Capture>();
    capture->engine = this;
    capture->sinkInput = sinkInput;
    capture->sink = sink;
    capture->stream = pa_stream_new(pulse.context(), "Velmo meeting notes", &spec, nullptr);
    if (!capture->stream) return fail("device", sinkInput, sink);
    if (pa_stream_set_monitor_stream(capture->stream, sinkInput) < 0) {
      pa_stream_unref(capture->stream);
      return fail("device", sinkInput, sink);
    }
    pa_stream_set_state_callback(capture->stream, &Engine::streamChanged, capture.get());
    pa_stream_set_read_callback(capture->stream, &Engine::readable, capture.get());
    pa_buffer_attr attributes;
    attributes.maxlength = std::uint32_t(-1);
    attributes.tlength = std::uint32_t(-1);
    attributes.prebuf = std::uint32_t(-1);
    attributes.minreq = std::uint32_t(-1);
    attributes.fragsize = std::uint32_t(pa_usec_to_bytes(kFragment, &spec));
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(capture->stream, monitor.c_str(), &attributes, flags) < 0) {
      release(*capture);
      return fail("reader", sinkInput, sink);
    }
    captures[sinkInput] = std::move(capture);
  }

  static void streamChanged(pa_stream* stream, void* data) {
    auto* capture = static_cast<Capture*>(data);
    Engine* engine = capture->engine;
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) {
      capture->ready = true;
    } else if (!PA_STREAM_IS_GOOD(state)) {
      // A playback stream that ended before its capture was ready is simply
      // gone; anything else is a failure of the capture.
      const int status = pa_context_errno(engine->pulse.context());
      const std::uint32_t input = capture->sinkInput;
      const std::uint32_t sink = capture->sink;
      release(*capture);
      engine->captures.erase(input);  // `capture` is gone from here on
      if (status != PA_ERR_NOENTITY) engine->fail("start", input, sink);
      engine->mix();
    }
    engine->pulse.signal();
  }

  static void readable(pa_stream* stream, std::size_t, void* data) {
    auto* capture = static_cast<Capture*>(data);
    // A stream back after a long quiet was stopped, not late: it owes nothing.
    const pa_usec_t now = pa_rtclock_now();
    if (capture->lastData && now > capture->lastData + kStreamQuiet) capture->owed = 0;
    capture->lastData = now;
    while (pa_stream_readable_size(stream) > 0) {
      const void* bytes = nullptr;
      std::size_t size = 0;
      if (pa_stream_peek(stream, &bytes, &size) < 0 || size == 0) break;
      std::size_t samples = size / sizeof(float);
      const auto* floats = static_cast<const float*>(bytes);
      const std::size_t late = std::min(capture->owed, samples / 2);
      capture->owed -= late;
      samples -= late * 2;
      if (floats) floats += late * 2;
      const std::size_t at = capture->pending.size();
      capture->pending.resize(at + samples, 0.0f);  // a hole is silence
      if (floats) std::memcpy(capture->pending.data() + at, floats, samples * sizeof(float));
      pa_stream_drop(stream);
    }
    capture->engine->mix();
  }

  void startTicking() {
    lastHandedOn = pa_rtclock_now();
    ticker = pa_context_rttime_new(pulse.context(), lastHandedOn + kSilenceTick, &Engine::tick, this);
  }

  static void tick(pa_mainloop_api*, pa_time_event* event, const struct timeval*, void* self) {
    auto* engine = static_cast<Engine*>(self);
    const pa_usec_t now = pa_rtclock_now();
    engine->handOnSilence(now);
    pa_context_rttime_restart(engine->pulse.context(), event, now + kSilenceTick);
  }

  // When nothing was handed on for a while, the time since is silence:
  // soon when no stream is captured, only after a long wait while one is.
  // A captured stream's sound of that time is not lost, only late (this
  // thread was held up, and its timer comes before the sound waiting to be
  // read): silence for it would put a pause in the middle of the words.
  void handOnSilence(pa_usec_t now) {
    bool streams = false;
    for (const auto& [index, capture] : captures) {
      if (!capture->ready) continue;
      streams = true;
      if (!capture->pending.empty()) return;  // mix() hands that on
    }
    if (now < lastHandedOn + (streams ? kStreamQuiet : kSilenceTick)) return;
    const pa_usec_t elapsed = std::min<pa_usec_t>(now - lastHandedOn, PA_USEC_PER_SEC);
    const std::size_t frames = std::size_t(elapsed * spec.rate / PA_USEC_PER_SEC);
    lastHandedOn = now;
    if (frames == 0 || !onBuffer) return;
    AudioBlock block;
    block.format = format;
    block.bytes.assign(frames * 2 * sizeof(float), 0);
    onBuffer(std::move(block));
  }

  // Hands on what every capture has delivered, summed. A capture that has
  // fallen more than kLag behind the others adds silence rather than
  // holding them back, and owes that time.
  void mix() {
    if (starting || !onBuffer) return;
    std::size_t least = std::numeric_limits<std::size_t>::max();
    std::size_t most = 0;
    std::size_t live = 0;
    for (const auto& [index, capture] : captures) {
      if (!capture->ready) continue;
      const std::size_t frames = capture->pending.size() / 2;
      least = std::min(least, frames);
      most = std::max(most, frames);
      ++live;
    }
    if (live == 0) return;
    const std::size_t lag = std::size_t(pa_usec_to_bytes(kLag, &spec) / pa_frame_size(&spec));
    const std::size_t frames = std::max(least, most > lag ? most - lag : 0);
    if (frames == 0) return;
    AudioBlock block;
    block.format = format;
    block.bytes.resize(frames * 2 * sizeof(float));
    std::vector<float> sum(frames * 2, 0.0f);
    for (auto& [index, capture] : captures) {
      if (!capture->ready) continue;
      const std::size_t take = std::min(frames * 2, capture->pending.size());
      for (std::size_t i = 0; i < take; ++i) sum[i] += capture->pending[i];
      capture->pending.erase(capture->pending.begin(), capture->pending.begin() + std::ptrdiff_t(take));
      capture->owed += frames - take / 2;
    }
    std::memcpy(block.bytes.data(), sum.data(), block.bytes.size());
    lastHandedOn = pa_rtclock_now();
    onBuffer(std::move(block));
  }
};

SystemAudioTap::SystemAudioTap() = default;

SystemAudioTap::~SystemAudioTap() { stop(); }

void SystemAudioTap::start(std::vector<std::uint32_t> processes, std::function<void(AudioBlock)> onBuffer,
                           std::string app) {
  stop();
  auto engine = std::make_unique<Engine>();
  engine->processes.insert(processes.begin(), processes.end());
  engine->app = std::move(app);
  engine->onBuffer = std::move(onBuffer);
  if (const int status = engine->pulse.connect("Velmo meeting notes", "velmo.callaudio"))
    throw SystemAudioTapError("tap", status);
  {
    PulseConnection::Lock lock(engine->pulse);
    pa_context* context = engine->pulse.context();
    // One stereo float stream at the default output's rate (where the
    // call's sound most likely plays): the fewest conversions.
    struct Server {
      std::uint32_t rate = 0;
      std::string sink;
    } server;
    auto serverListed = [](pa_context*, const pa_server_info* info, void* data) {
      if (!info) return;
      auto* server = static_cast<Server*>(data);
      if (pa_sample_spec_valid(&info->sample_spec)) server->rate = info->sample_spec.rate;
      if (info->default_sink_name) server->sink = info->default_sink_name;
    };
    if (!engine->pulse.await(pa_context_get_server_info(context, serverListed, &server)) || server.rate == 0)
      throw SystemAudioTapError("format", pa_context_errno(context));
    auto sinkListed = [](pa_context*, const pa_sink_info* info, int eol, void* data) {
      if (!eol && info && pa_sample_spec_valid(&info->sample_spec))
        static_cast<Server*>(data)->rate = info->sample_spec.rate;
    };
    if (!server.sink.empty())
      engine->pulse.await(pa_context_get_sink_info_by_name(context, server.sink.c_str(), sinkListed, &server));
    const std::uint32_t rate = server.rate;
    engine->spec = pa_sample_spec{PA_SAMPLE_FLOAT32NE, rate, 2};
    engine->format = AudioFormat{AudioFormat::Sample::float32, int(rate), 2};

    pa_context_set_subscribe_callback(context, &Engine::event, engine.get());
    const auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SINK |
                                             PA_SUBSCRIPTION_MASK_CLIENT);
    if (pa_operation* op = pa_context_subscribe(context, mask, nullptr, nullptr)) pa_operation_unref(op);
    engine->refresh();
    Engine* e = engine.get();
    const bool settled = engine->pulse.wait([e] {
      if (e->startFailure) return true;
      if (!e->firstRoundDone) return false;
      return std::all_of(e->captures.begin(), e->captures.end(), [](const auto& c) { return c.second->ready; });
    });
    if (engine->startFailure) throw SystemAudioTapError(*engine->startFailure);
    if (!settled) throw SystemAudioTapError(engine->firstRoundDone ? "start" : "device", PA_ERR_TIMEOUT);
    engine->starting = false;
    engine->givenUp.clear();
    engine->startTicking();
  }
  engine_ = std::move(engine);
}

void SystemAudioTap::stop() { engine_.reset(); }

}  // namespace velmo
