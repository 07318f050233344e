// libvelmo_sound.so: SystemAudioTap's streams on the sound server
// (platform/system_audio_tap.h).

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include "platform/audio_processes.h"
#include "platform/sound/pulse_connection.h"
#include "platform/sound/sound_parts.h"
#include "platform/system_audio_tap.h"

namespace velmo {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Record fragments this short: with the server's default buffering the
// first second or so of a stream's sound is lost.
constexpr pa_usec_t kFragment = 20 * PA_USEC_PER_MSEC;
// How often the time line is looked at when no sound arrives: what no
// stream plays is handed on as silence at this pace.
constexpr auto kTick = 50ms;
// A captured stream that delivers nothing (the server does not deliver a
// paused stream's sound, or holds it up) holds the others back at most this
// long; then its time counts as silence.
constexpr double kStallSeconds = 1.0;
// Sound that arrives this much later than where a stream's sound ended
// follows a pause of that stream (it was corked, or ran dry on a server
// that then delivers nothing): it goes where it arrived in time.
constexpr double kGapSeconds = 0.25;
// The tap's thread counts as held up when its tick comes this late (a
// loaded machine): sound that arrives then is late, not after a pause.
constexpr auto kHeld = 150ms;

int pidOf(const pa_proplist* properties) {
  const char* value = properties ? pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
  if (!value) return 0;
  char* end = nullptr;
  const long pid = std::strtol(value, &end, 10);
  return end != value && *end == '\0' && pid > 0 && pid <= std::numeric_limits<int>::max() ? int(pid) : 0;
}

}  // namespace

struct PulseCallAudio final : SystemAudioTap::Engine {
  // The capture of one playback stream: a record stream on its sink's
  // monitor that hears that stream alone. Its sound waits in `pending`,
  // placed on the tap's time line from frame `start` on, until every
  // capture has delivered that far.
  struct Capture {
    PulseCallAudio* engine = nullptr;
    std::uint32_t sinkInput = PA_INVALID_INDEX;
    std::uint32_t sink = PA_INVALID_INDEX;
    pa_stream* stream = nullptr;
    bool ready = false;
    bool placed = false;         // some of its sound is on the time line
    std::int64_t start = 0;      // where pending[0] lies; after its last sound when pending is empty
    std::vector<float> pending;  // interleaved stereo
    std::uint64_t addedAt = 0;   // rounds begun before it was added
    std::int64_t end() const { return start + std::int64_t(pending.size() / 2); }
  };

  // What a stream's client says of itself.
  struct Client {
    int pid = 0;
    std::string app;
  };

  // One look at the server's playback streams, sinks and clients.
  struct Round {
    PulseCallAudio* engine = nullptr;
    std::uint64_t number = 0;
    int pending = 3;
    std::map<std::uint32_t, std::string> monitors;  // sink -> its monitor source
    struct Input {
      std::uint32_t client = PA_INVALID_INDEX;
      std::uint32_t sink = PA_INVALID_INDEX;
      Client own;  // what the stream's own properties say
    };
    std::map<std::uint32_t, Input> inputs;        // sink input -> ...
    std::map<std::uint32_t, Client> clients;      // client -> ...
  };

  PulseConnection pulse;
  std::function<void(AudioBlock)> onBuffer;
  std::function<void(bool)> onServer;
  std::set<std::uint32_t> processes;  // these clients
  std::vector<std::string> apps;      // and every client of these apps, now and later
  bool everyone = false;              // asked for none of them: everyone but us
  bool nobody = false;                // the clients asked for are gone with their server
  int ownPid = int(::getpid());
  pa_sample_spec spec{};
  AudioFormat format;

  std::set<Round*> rounds;  // under way
  std::uint64_t roundsBegun = 0;
  // From the last round: where each sink's monitor is, who each client is.
  std::map<std::uint32_t, std::string> monitors;
  std::map<std::uint32_t, Client> clients;
  std::map<std::uint32_t, std::unique_ptr<Capture>> captures;  // by sink input
  // Captures whose stream has ended, with sound not handed on yet: it goes
  // with the others' sound of its time, nobody waits for more of it.
  std::vector<std::unique_ptr<Capture>> leaving;
  // Playback streams whose capture failed (sink input -> its sink then):
  // tried again only when the stream moves to another sink.
  std::map<std::uint32_t, std::uint32_t> givenUp;

  // The time line: frame 0 lies at `since`; everything before `handed` has
  // been handed on.
  Clock::time_point since;
  std::int64_t handed = 0;
  Clock::time_point lastTick;
  Clock::time_point heldUntil;

  // While start() waits.
  bool starting = true;
  bool firstRoundDone = false;
  std::optional<SystemAudioTapError> startFailure;

  ~PulseCallAudio() override {
    {
      PulseConnection::Lock lock(pulse);
      for (auto& [index, capture] : captures) release(*capture);
      captures.clear();
      leaving.clear();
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

  // Lets a capture's stream go; its sound still to hand on stays.
  void retire(std::map<std::uint32_t, std::unique_ptr<Capture>>::iterator it) {
    release(*it->second);
    it->second->ready = false;
    if (!it->second->pending.empty()) leaving.push_back(std::move(it->second));
    captures.erase(it);
  }

  std::int64_t position(Clock::time_point at) const {
    return std::int64_t(std::chrono::duration<double>(at - since).count() * spec.rate);
  }

  // --- Following the server (on the loop's thread) ---

  void subscribe() {
    pa_context* context = pulse.context();
    pa_context_set_subscribe_callback(context, &PulseCallAudio::event, this);
    const auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SINK |
                                             PA_SUBSCRIPTION_MASK_CLIENT);
    if (pa_operation* op = pa_context_subscribe(context, mask, nullptr, nullptr)) pa_operation_unref(op);
    refresh();
  }

  // The server went away: what was heard is handed on, the captures go
  // with their connection, and the time line goes on in silence.
  void lost() {
    handOn(true);
    for (auto& [index, capture] : captures) release(*capture);
    captures.clear();
    leaving.clear();
    for (Round* round : rounds) delete round;
    rounds.clear();
    givenUp.clear();
    monitors.clear();
    clients.clear();
    // Client ids name nobody on the next server.
    if (!processes.empty()) {
      processes.clear();
      nobody = apps.empty();
    }
    if (onServer) onServer(false);
  }

  void back() {
    subscribe();
    if (onServer) onServer(true);
  }

  static void event(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* self) {
    auto* engine = static_cast<PulseCallAudio*>(self);
    // A new stream is asked after at once, alone: its first words play
    // while the full look is still under way.
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SINK_INPUT &&
        (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_NEW) {
      if (pa_operation* op = pa_context_get_sink_input_info(context, index, &PulseCallAudio::newInput, engine))
        pa_operation_unref(op);
    }
    engine->refresh();
  }

  static void newInput(pa_context*, const pa_sink_input_info* info, int eol, void* self) {
    auto* engine = static_cast<PulseCallAudio*>(self);
    if (eol || !info) return;
    if (engine->captures.count(info->index) || engine->givenUp.count(info->index)) return;
    auto monitor = engine->monitors.find(info->sink);
    if (monitor == engine->monitors.end()) return;  // a new sink: the full look takes it
    if (!engine->wanted(info->client, Client{pidOf(info->proplist), AudioProcesses::bundleIdentifier(info->proplist)},
                        engine->clients))
      return;
    engine->add(info->index, info->sink, monitor->second);
  }

  void refresh() {
    if (!pulse.context()) return;
    auto* round = new Round;
    round->engine = this;
    round->number = ++roundsBegun;
    rounds.insert(round);
    pa_context* context = pulse.context();
    for (pa_operation* op : {pa_context_get_sink_info_list(context, &PulseCallAudio::sinkListed, round),
                             pa_context_get_sink_input_info_list(context, &PulseCallAudio::inputListed, round),
                             pa_context_get_client_info_list(context, &PulseCallAudio::clientListed, round)}) {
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
    round->inputs[info->index] = Round::Input{
        info->client, info->sink, Client{pidOf(info->proplist), AudioProcesses::bundleIdentifier(info->proplist)}};
  }

  static void clientListed(pa_context*, const pa_client_info* info, int eol, void* data) {
    auto* round = static_cast<Round*>(data);
    if (eol) return done(round);
    round->clients[info->index] = Client{pidOf(info->proplist), AudioProcesses::bundleIdentifier(info->proplist)};
  }

  static void done(Round* round) {
    if (--round->pending > 0) return;
    std::unique_ptr<Round> owned(round);
    round->engine->rounds.erase(round);
    round->engine->reconcile(*round);
  }

  // Whether a stream of `client`, whose own properties say `own`, is the
  // call's. The client's word goes first.
  bool wanted(std::uint32_t client, const Client& own, const std::map<std::uint32_t, Client>& known) const {
    if (nobody) return false;
    Client who = own;
    if (auto it = known.find(client); it != known.end()) {
      if (it->second.pid) who.pid = it->second.pid;
      if (!it->second.app.empty()) who.app = it->second.app;
    }
    if (who.pid == ownPid) return false;
    if (everyone) return true;
    if (client != PA_INVALID_INDEX && processes.count(client)) return true;
    // A call app opens a stream per call (or per sound) and often a
    // connection per stream: its clients of later are its own too.
    return std::any_of(apps.begin(), apps.end(), [&](const std::string& app) {
      return AudioProcesses::belongsTo(who.app, app);
    });
  }

  // Another app's clients are taken in from the next look on.
  void follow(const std::string& app) override {
    PulseConnection::Lock lock(pulse);
    if (everyone || app.empty() || std::find(apps.begin(), apps.end(), app) != apps.end()) return;
    apps.push_back(app);
    nobody = false;
    refresh();
  }

  void reconcile(const Round& round) {
    monitors = round.monitors;
    clients = round.clients;
    std::map<std::uint32_t, std::pair<std::uint32_t, std::string>> desired;  // input -> sink, monitor
    for (const auto& [index, input] : round.inputs) {
      auto monitor = round.monitors.find(input.sink);
      if (monitor != round.monitors.end() && wanted(input.client, input.own, round.clients))
        desired[index] = {input.sink, monitor->second};
    }
    for (auto it = captures.begin(); it != captures.end();) {
      auto want = desired.find(it->first);
      // A capture added after this round asked knows more than the round.
      const bool newer = it->second->addedAt >= round.number;
      if (!newer && (want == desired.end() || want->second.first != it->second->sink)) {
        const auto gone = it++;
        retire(gone);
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
    handOn(false);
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
    capture->addedAt = roundsBegun;
    capture->stream = pa_stream_new(pulse.context(), "Velmo meeting notes", &spec, nullptr);
    if (!capture->stream) return fail("device", sinkInput, sink);
    if (pa_stream_set_monitor_stream(capture->stream, sinkInput) < 0) {
      pa_stream_unref(capture->stream);
      return fail("device", sinkInput, sink);
    }
    pa_stream_set_state_callback(capture->stream, &PulseCallAudio::streamChanged, capture.get());
    pa_stream_set_read_callback(capture->stream, &PulseCallAudio::readable, capture.get());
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
    PulseCallAudio* engine = capture->engine;
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) {
      capture->ready = true;
    } else if (!PA_STREAM_IS_GOOD(state)) {
      // A playback stream that ended before its capture was ready is simply
      // gone; anything else is a failure of the capture.
      const int status = pa_context_errno(engine->pulse.context());
      const std::uint32_t input = capture->sinkInput;
      const std::uint32_t sink = capture->sink;
      if (auto it = engine->captures.find(input); it != engine->captures.end()) engine->retire(it);
      // `capture` may be gone from here on.
      if (status != PA_ERR_NOENTITY) engine->fail("start", input, sink);
      engine->handOn(false);
    }
    engine->pulse.signal();
  }

  bool heldUp(Clock::time_point now) const { return now - lastTick > kHeld || now < heldUntil; }

  static void readable(pa_stream* stream, std::size_t, void* data) {
    auto* capture = static_cast<Capture*>(data);
    PulseCallAudio* engine = capture->engine;
    while (pa_stream_readable_size(stream) > 0) {
      const void* bytes = nullptr;
      std::size_t size = 0;
      if (pa_stream_peek(stream, &bytes, &size) < 0 || size == 0) break;
      engine->place(*capture, static_cast<const float*>(bytes), size / sizeof(float) / 2);
      pa_stream_drop(stream);
    }
    engine->handOn(false);
  }

  // Puts `frames` just read (null: a hole, silence) on the time line: after
  // the stream's last sound, or where it arrived when it comes after a
  // pause or is the stream's first; never before what was handed on.
  void place(Capture& capture, const float* samples, std::size_t frames) {
    if (frames == 0) return;
    const Clock::time_point now = Clock::now();
    const std::int64_t arrived = position(now) - std::int64_t(frames);
    std::int64_t at = capture.end();
    if (!capture.placed) {
      at = arrived;
    } else if (arrived > at + std::int64_t(kGapSeconds * spec.rate) && !heldUp(now)) {
      at = arrived;
    }
    at = std::max(at, handed);
    if (capture.pending.empty()) {
      capture.start = at;
    } else if (at > capture.end()) {
      capture.pending.resize(capture.pending.size() + std::size_t(at - capture.end()) * 2, 0.0f);
    }
    const std::size_t offset = capture.pending.size();
    capture.pending.resize(offset + frames * 2, 0.0f);
    if (samples) std::memcpy(capture.pending.data() + offset, samples, frames * 2 * sizeof(float));
    capture.placed = true;
  }

  bool tick() {
    const Clock::time_point now = Clock::now();
    // Held up: the sound of that time is still waiting to be read.
    if (now - lastTick > kHeld) heldUntil = now + kHeld;
    lastTick = now;
    handOn(false);
    return true;
  }

  // Hands on the time line as far as every ready capture has sound (the
  // others' sound waits for a late one, up to kStallSeconds), or up to now
  // when no stream is captured; `all`: as far as any capture has sound.
  void handOn(bool all) {
    if (starting || !onBuffer) return;
    const Clock::time_point now = Clock::now();
    const std::int64_t present = position(now);
    std::int64_t until = all ? handed : std::numeric_limits<std::int64_t>::max();
    bool listening = false;
    for (const auto& [index, capture] : captures) {
      if (!capture->ready) continue;
      listening = true;
      const std::int64_t reached = capture->placed ? capture->end() : handed;
      until = all ? std::max(until, reached) : std::min(until, reached);
    }
    if (!listening) {
      until = present;
    } else if (!all && !heldUp(now)) {
      until = std::max(until, present - std::int64_t(kStallSeconds * spec.rate));
    }
    for (const auto& capture : leaving)
      if (all) until = std::max(until, capture->end());
    if (until <= handed) return;
    const std::size_t frames = std::size_t(until - handed);
    std::vector<float> sum(frames * 2, 0.0f);
    std::vector<Capture*> sounding;
    for (auto& [index, capture] : captures) sounding.push_back(capture.get());
    for (auto& capture : leaving) sounding.push_back(capture.get());
    for (Capture* capture : sounding) {
      if (capture->pending.empty()) continue;
      // The part of its sound in [handed, until).
      const std::int64_t from = std::max(capture->start, handed);
      const std::int64_t to = std::min(capture->end(), until);
      for (std::int64_t f = from; f < to; ++f) {
        const std::size_t source = std::size_t(f - capture->start) * 2;
        const std::size_t target = std::size_t(f - handed) * 2;
        sum[target] += capture->pending[source];
        sum[target + 1] += capture->pending[source + 1];
      }
      const std::int64_t taken = std::clamp<std::int64_t>(until - capture->start, 0, capture->end() - capture->start);
      capture->pending.erase(capture->pending.begin(), capture->pending.begin() + std::ptrdiff_t(taken * 2));
      capture->start += taken;
    }
    handed = until;
    std::erase_if(leaving, [](const auto& capture) { return capture->pending.empty(); });
    AudioBlock block;
    block.format = format;
    block.bytes.resize(frames * 2 * sizeof(float));
    std::memcpy(block.bytes.data(), sum.data(), block.bytes.size());
    onBuffer(std::move(block));
  }
};

std::unique_ptr<SystemAudioTap::Engine> startCallAudio(std::vector<std::uint32_t> processes,
                                                      std::function<void(AudioBlock)> onBuffer, std::string app,
                                                      CaptureOptions options) {
  auto engine = std::make_unique<PulseCallAudio>();
  engine->processes.insert(processes.begin(), processes.end());
  if (!app.empty()) engine->apps.push_back(std::move(app));
  engine->everyone = engine->processes.empty() && engine->apps.empty();
  engine->onBuffer = std::move(onBuffer);
  engine->onServer = std::move(options.onServer);
  engine->since = options.since;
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

    engine->subscribe();
    PulseCallAudio* e = engine.get();
    const bool settled = engine->pulse.wait([e] {
      if (e->startFailure) return true;
      if (!e->firstRoundDone) return false;
      return std::all_of(e->captures.begin(), e->captures.end(), [](const auto& c) { return c.second->ready; });
    });
    if (engine->startFailure) throw SystemAudioTapError(*engine->startFailure);
    if (!settled) throw SystemAudioTapError(engine->firstRoundDone ? "start" : "device", PA_ERR_TIMEOUT);
    engine->starting = false;
    engine->givenUp.clear();
    engine->lastTick = Clock::now();
    engine->pulse.every(std::chrono::duration_cast<std::chrono::milliseconds>(kTick), [e] { return e->tick(); });
    engine->pulse.keepAlive([e] { e->lost(); }, [e] { e->back(); });
    engine->handOn(false);
  }
  return engine;
}


}  // namespace velmo
