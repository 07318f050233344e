#include "platform/sound/pulse_playback.h"

#include <cstring>

namespace velmo {

PulsePlayback::PulsePlayback(std::string clientName, std::string threadName)
    : clientName_(std::move(clientName)), threadName_(std::move(threadName)) {}

PulsePlayback::~PulsePlayback() { dropConnection(); }

void PulsePlayback::dropConnection() {
  close();
  if (!connection_) return;
  connection_->close();
  connection_.reset();
}

void PulsePlayback::releaseStream() {
  if (!stream_) return;
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_write_callback(stream_, nullptr, nullptr);
  pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
  stream_ = nullptr;
  ready_ = false;
}

void PulsePlayback::close() {
  if (!connection_) return;
  PulseConnection::Lock lock(*connection_);
  releaseStream();
  fill_ = nullptr;
  failedCall_ = nullptr;
}

int PulsePlayback::open(const std::string& sink, Format format, Fill fill, std::function<void()> failed,
                        std::chrono::milliseconds limit) {
  close();
  // A connection the server dropped is not used again.
  if (connection_) {
    bool good = false;
    {
      PulseConnection::Lock lock(*connection_);
      good = connection_->context() && pa_context_get_state(connection_->context()) == PA_CONTEXT_READY;
    }
    if (!good) dropConnection();
  }
  if (!connection_) {
    auto connection = std::make_unique<PulseConnection>();
    if (const int error = connection->connect(clientName_, threadName_, limit); error != 0) return error;
    connection_ = std::move(connection);
  }

  PulseConnection::Lock lock(*connection_);
  fill_ = std::move(fill);
  failedCall_ = std::move(failed);
  int error = connectStream(sink, format, limit);
  // An output that is gone (unplugged, or not back after a restart): the
  // server's default instead.
  if (error == PA_ERR_NOENTITY && !sink.empty()) error = connectStream({}, format, limit);
  if (error != 0) {
    fill_ = nullptr;
    failedCall_ = nullptr;
  }
  return error;
}

int PulsePlayback::connectStream(const std::string& sink, Format format, std::chrono::milliseconds limit) {
  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_FLOAT32NE;
  spec.rate = std::uint32_t(format.rate);
  spec.channels = std::uint8_t(format.channels);
  pa_channel_map map{};
  if (!pa_sample_spec_valid(&spec) ||
      !pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT))
    return PA_ERR_INVALID;
  stream_ = pa_stream_new(connection_->context(), "Velmo", &spec, &map);
  if (!stream_) return connection_->error();
  frameBytes_ = pa_frame_size(&spec);
  failed_ = false;
  pa_stream_set_state_callback(stream_, &PulsePlayback::stateChanged, this);
  pa_stream_set_write_callback(stream_, &PulsePlayback::writable, this);
  pa_buffer_attr attr{};
  attr.maxlength = std::uint32_t(-1);
  attr.tlength = std::uint32_t(format.bufferFrames * frameBytes_);
  attr.prebuf = std::uint32_t(-1);
  attr.minreq = std::uint32_t(-1);
  attr.fragsize = std::uint32_t(-1);
  const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                       PA_STREAM_INTERPOLATE_TIMING);
  if (pa_stream_connect_playback(stream_, sink.empty() ? nullptr : sink.c_str(), &attr, flags, nullptr, nullptr) < 0) {
    const int error = connection_->error();
    releaseStream();
    return error;
  }
  const bool settled = connection_->wait(
      [this] {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
      },
      limit);
  if (!settled || pa_stream_get_state(stream_) != PA_STREAM_READY) {
    const int error = settled ? connection_->error() : PA_ERR_TIMEOUT;
    releaseStream();
    return error;
  }
  ready_ = true;
  return 0;
}

std::int64_t PulsePlayback::playedUSecs() const {
  if (!connection_ || !stream_) return 0;
  PulseConnection::Lock lock(*connection_);
  pa_usec_t played = 0;
  if (failed_.load() || pa_stream_get_time(stream_, &played) < 0) return 0;
  return std::int64_t(played);
}

void PulsePlayback::stateChanged(pa_stream* stream, void* self) {
  auto* playback = static_cast<PulsePlayback*>(self);
  playback->connection_->signal();
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) return;
  if (playback->failed_.exchange(true)) return;
  // While open() waits, it tells of the failure itself.
  if (playback->ready_ && playback->failedCall_) playback->failedCall_();
}

void PulsePlayback::writable(pa_stream* stream, std::size_t bytes, void* self) {
  auto* playback = static_cast<PulsePlayback*>(self);
  const std::size_t frameBytes = playback->frameBytes_;
  bytes -= bytes % frameBytes;
  while (bytes > 0) {
    void* data = nullptr;
    std::size_t size = bytes;
    if (pa_stream_begin_write(stream, &data, &size) < 0 || data == nullptr) return;
    size -= size % frameBytes;
    if (size == 0) {
      pa_stream_cancel_write(stream);
      return;
    }
    if (playback->fill_) {
      playback->fill_(static_cast<float*>(data), size / frameBytes);
    } else {
      std::memset(data, 0, size);
    }
    if (pa_stream_write(stream, data, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
      pa_stream_cancel_write(stream);
      return;
    }
    bytes -= size;
  }
}

}  // namespace velmo
