// libvelmo_sound.so: MicrophoneCapture's stream on the sound server
// (platform/microphone_capture.h).
#include <cstring>
#include <optional>

#include "platform/microphone_capture.h"
#include "platform/sound/pulse_connection.h"
#include "platform/sound/sound_parts.h"

namespace velmo {

namespace {

// What the recording needs to know of a source.
struct Input {
  std::string name;
  pa_sample_spec spec{};
  bool monitor = false;
};

// The formats AudioBlock carries: 16-bit when the source is 16-bit, else
// float at the source's rate and channels.
std::optional<AudioFormat> formatOf(const pa_sample_spec& spec) {
  if (spec.rate == 0 || spec.channels == 0 || spec.rate > 384000) return std::nullopt;
  const bool int16 = spec.format == PA_SAMPLE_S16LE || spec.format == PA_SAMPLE_S16BE;
  return AudioFormat{int16 ? AudioFormat::Sample::int16 : AudioFormat::Sample::float32, int(spec.rate),
                     int(spec.channels)};
}

}  // namespace

struct PulseMicrophone final : MicrophoneCapture::Engine {
  using Clock = std::chrono::steady_clock;

  PulseConnection pulse;
  std::function<void(AudioBlock)> onBuffer;
  std::function<void(bool)> onServer;
  std::function<void(bool)> onMicrophone;
  bool hearing = true;  // the default input is a microphone
  pa_stream* stream = nullptr;
  std::string source;  // the source recorded (or being connected)
  AudioFormat format;
  std::vector<std::uint8_t> pending;  // less than one block
  bool ready = false;
  bool failed = false;
  // Answers of the lookups that follow the default source (loop thread).
  int generation = 0;
  // The time line: where it begins, how much of it was handed on, and
  // whether the stream now recording has delivered yet (the silence before
  // its first sound is still owed).
  Clock::time_point since;
  double handedSeconds = 0;
  bool fresh = false;

  ~PulseMicrophone() override {
    {
      PulseConnection::Lock lock(pulse);
      release();
    }
    pulse.close();
  }

  void release() {
    if (!stream) return;
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
    ready = false;
    pending.clear();
  }

  // Opens the record stream on `input`; false with the step that failed.
  std::optional<std::string> open(const Input& input) {
    release();
    failed = false;
    source = input.name;
    const auto made = formatOf(input.spec);
    if (!made) return std::string("format");
    format = *made;
    pa_sample_spec spec{format.sample == AudioFormat::Sample::int16 ? PA_SAMPLE_S16NE : PA_SAMPLE_FLOAT32NE,
                        input.spec.rate, input.spec.channels};
    stream = pa_stream_new(pulse.context(), "Velmo meeting notes", &spec, nullptr);
    if (!stream) return std::string("stream");
    pa_stream_set_state_callback(stream, &PulseMicrophone::streamChanged, this);
    pa_stream_set_read_callback(stream, &PulseMicrophone::readable, this);
    pa_buffer_attr attributes;
    attributes.maxlength = std::uint32_t(-1);
    attributes.tlength = std::uint32_t(-1);
    attributes.prebuf = std::uint32_t(-1);
    attributes.minreq = std::uint32_t(-1);
    attributes.fragsize = std::uint32_t(MicrophoneCapture::kBlockFrames * format.bytesPerFrame());
    // Moves are ours: the stream follows the default source by being made
    // anew in that source's format.
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream, input.name.c_str(), &attributes, flags) < 0) {
      release();
      return std::string("reader");
    }
    return std::nullopt;
  }

  static void streamChanged(pa_stream* s, void* self) {
    auto* engine = static_cast<PulseMicrophone*>(self);
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (state == PA_STREAM_READY) {
      engine->ready = true;
      engine->fresh = true;
    }
    if (!PA_STREAM_IS_GOOD(state)) {
      engine->failed = true;
      engine->release();
    }
    engine->pulse.signal();
  }

  static void readable(pa_stream* s, std::size_t, void* self) {
    auto* engine = static_cast<PulseMicrophone*>(self);
    const std::size_t frameBytes = engine->format.bytesPerFrame();
    const std::size_t blockBytes = MicrophoneCapture::kBlockFrames * frameBytes;
    // A stream's first sound (a source may take a while to start after the
    // stream is ready: a headset's does): the time since the last stream's
    // sound (or since the time line began) is silence before it.
    if (engine->fresh) {
      engine->fresh = false;
      const double arrived = double(pa_stream_readable_size(s) / frameBytes) / engine->format.sampleRate;
      const double owed = std::chrono::duration<double>(Clock::now() - engine->since).count() - arrived -
                          engine->handedSeconds;
      if (owed > 0) engine->pending.assign(std::size_t(owed * engine->format.sampleRate) * frameBytes, 0);
    }
    while (pa_stream_readable_size(s) > 0) {
      const void* bytes = nullptr;
      std::size_t size = 0;
      if (pa_stream_peek(s, &bytes, &size) < 0 || size == 0) break;
      const std::size_t at = engine->pending.size();
      engine->pending.resize(at + size, 0);  // a hole is silence
      if (bytes) std::memcpy(engine->pending.data() + at, bytes, size);
      pa_stream_drop(s);
    }
    std::size_t offset = 0;
    while (engine->pending.size() - offset >= blockBytes) {
      AudioBlock block;
      block.format = engine->format;
      block.bytes.assign(engine->pending.begin() + std::ptrdiff_t(offset),
                         engine->pending.begin() + std::ptrdiff_t(offset + blockBytes));
      offset += blockBytes;
      engine->handedSeconds += double(MicrophoneCapture::kBlockFrames) / engine->format.sampleRate;
      if (engine->onBuffer) engine->onBuffer(std::move(block));
      // onBuffer may not stop the capture (stop() waits for this thread),
      // so `engine` is still whole here.
    }
    engine->pending.erase(engine->pending.begin(), engine->pending.begin() + std::ptrdiff_t(offset));
  }

  // --- Following the default source (loop thread) ---

  void setHearing(bool now) {
    if (hearing == now) return;
    hearing = now;
    if (onMicrophone) onMicrophone(now);
  }

  static void event(pa_context* context, pa_subscription_event_type_t, std::uint32_t, void* self) {
    auto* engine = static_cast<PulseMicrophone*>(self);
    if (pa_operation* op = pa_context_get_server_info(context, &PulseMicrophone::serverListed, engine)) pa_operation_unref(op);
  }

  void follow() {
    pa_context* context = pulse.context();
    pa_context_set_subscribe_callback(context, &PulseMicrophone::event, this);
    if (pa_operation* op = pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr))
      pa_operation_unref(op);
  }

  // The server went away with the stream; the next one's default input is
  // recorded once it is back.
  void lost() {
    release();
    source.clear();
    ++generation;
    if (onServer) onServer(false);
  }

  void back() {
    follow();
    event(pulse.context(), PA_SUBSCRIPTION_EVENT_SERVER, PA_INVALID_INDEX, this);
    if (onServer) onServer(true);
  }

  static void serverListed(pa_context* context, const pa_server_info* info, void* self) {
    auto* engine = static_cast<PulseMicrophone*>(self);
    const std::string name = info && info->default_source_name ? info->default_source_name : "";
    if (name.empty() || (name == engine->source && engine->stream)) return;
    // Another microphone: record that one from now on. When it cannot be
    // recorded, nothing more is delivered.
    engine->release();
    engine->source = name;
    const int generation = ++engine->generation;
    struct Lookup {
      PulseMicrophone* engine;
      int generation;
    };
    auto* lookup = new Lookup{engine, generation};
    auto listed = [](pa_context*, const pa_source_info* info, int eol, void* data) {
      auto* lookup = static_cast<Lookup*>(data);
      if (eol) {
        delete lookup;
        return;
      }
      PulseMicrophone* engine = lookup->engine;
      if (lookup->generation != engine->generation || !info) return;
      // A monitor is no microphone: it would record what this computer
      // plays. Nothing is recorded until a microphone is the input again,
      // and the owner is told.
      engine->setHearing(info->monitor_of_sink == PA_INVALID_INDEX);
      if (!engine->hearing) return;
      engine->open(Input{info->name, info->sample_spec, false});
    };
    if (pa_operation* op = pa_context_get_source_info_by_name(context, name.c_str(), listed, lookup)) {
      pa_operation_unref(op);
    } else {
      delete lookup;
    }
  }
};

std::unique_ptr<MicrophoneCapture::Engine> startMicrophone(std::function<void(AudioBlock)> onBuffer, CaptureOptions options) {
  auto engine = std::make_unique<PulseMicrophone>();
  engine->onBuffer = std::move(onBuffer);
  engine->onServer = std::move(options.onServer);
  engine->onMicrophone = std::move(options.onMicrophone);
  engine->since = options.since;
  if (const int status = engine->pulse.connect("Velmo microphone", "velmo.mic"))
    throw MicrophoneCaptureError::engine("server", status);
  {
    PulseConnection::Lock lock(engine->pulse);
    pa_context* context = engine->pulse.context();
    std::string name;
    auto serverListed = [](pa_context*, const pa_server_info* info, void* data) {
      if (info && info->default_source_name) *static_cast<std::string*>(data) = info->default_source_name;
    };
    if (!engine->pulse.await(pa_context_get_server_info(context, serverListed, &name)))
      throw MicrophoneCaptureError::engine("server", engine->pulse.error());
    if (name.empty()) throw MicrophoneCaptureError::noInput();
    // A monitor of an output is no microphone: it would record what this
    // computer plays.
    std::optional<Input> input;
    auto sourceListed = [](pa_context*, const pa_source_info* info, int eol, void* data) {
      if (eol || !info) return;
      *static_cast<std::optional<Input>*>(data) = Input{info->name, info->sample_spec, info->monitor_of_sink != PA_INVALID_INDEX};
    };
    engine->pulse.await(pa_context_get_source_info_by_name(context, name.c_str(), sourceListed, &input));
    if (!input || input->monitor || !formatOf(input->spec)) throw MicrophoneCaptureError::noInput();

    if (auto step = engine->open(*input)) throw MicrophoneCaptureError::engine(*step, engine->pulse.error());
    PulseMicrophone* e = engine.get();
    const bool settled = engine->pulse.wait([e] { return e->ready || e->failed; });
    if (!e->ready) throw MicrophoneCaptureError::engine("start", settled ? engine->pulse.error() : PA_ERR_TIMEOUT);

    e->follow();
    engine->pulse.keepAlive([e] { e->lost(); }, [e] { e->back(); });
  }
  return engine;
}


}  // namespace velmo
