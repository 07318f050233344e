// Audio files and bytes decoded with FFmpeg, for AudioDecoder.
#include "platform/audio_decoder.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/cancellation.h"
#include "platform/media/media_parts.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace velmo::AudioDecoder {

namespace {

// Bytes in memory as an FFmpeg input.
struct Memory {
  std::string_view bytes;
  std::size_t position = 0;
};

int readMemory(void* opaque, std::uint8_t* buffer, int size) {
  auto* m = static_cast<Memory*>(opaque);
  const std::size_t n = std::min(std::size_t(size), m->bytes.size() - m->position);
  if (n == 0) return AVERROR_EOF;
  std::memcpy(buffer, m->bytes.data() + m->position, n);
  m->position += n;
  return int(n);
}

std::int64_t seekMemory(void* opaque, std::int64_t offset, int whence) {
  auto* m = static_cast<Memory*>(opaque);
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return std::int64_t(m->bytes.size());
  std::int64_t base = 0;
  if (whence == SEEK_CUR) base = std::int64_t(m->position);
  if (whence == SEEK_END) base = std::int64_t(m->bytes.size());
  const std::int64_t target = base + offset;
  if (target < 0 || target > std::int64_t(m->bytes.size())) return AVERROR(EINVAL);
  m->position = std::size_t(target);
  return target;
}

// One opened input with its audio stream and decoder.
class Input {
 public:
  // From a file.
  explicit Input(const std::string& path) {
    media::quietFFmpeg();
    try {
      const int status = avformat_open_input(&format_, path.c_str(), nullptr, nullptr);
      if (status < 0) throw media::ffmpegFailure<Error>("open the audio file", status);
      findStream();
    } catch (...) {
      release();
      throw;
    }
  }
  // From memory; `bytes` must outlive the input.
  explicit Input(std::string_view bytes) : memory_{bytes} {
    media::quietFFmpeg();
    try {
      open();
    } catch (...) {
      release();
      throw;
    }
  }
  ~Input() { release(); }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  AVFormatContext* format() const { return format_; }
  // False for a well-formed file with nothing in it (a recording that got
  // no sound at all).
  bool hasStream() const { return streamIndex_ >= 0; }
  AVStream* stream() const { return format_->streams[streamIndex_]; }
  int streamIndex() const { return streamIndex_; }

  AVCodecContext* openDecoder() {
    const AVCodec* decoder = avcodec_find_decoder(stream()->codecpar->codec_id);
    if (!decoder) throw Error("couldn't read the audio: no decoder for its format");
    codec_ = avcodec_alloc_context3(decoder);
    if (!codec_) throw Error("couldn't read the audio: out of memory");
    int status = avcodec_parameters_to_context(codec_, stream()->codecpar);
    if (status < 0) throw media::ffmpegFailure<Error>("read the audio", status);
    status = avcodec_open2(codec_, decoder, nullptr);
    if (status < 0) throw media::ffmpegFailure<Error>("start the audio decoder", status);
    return codec_;
  }

 private:
  void open() {
    constexpr int kBufferSize = 32 * 1024;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (!buffer) throw Error("couldn't read the audio: out of memory");
    io_ = avio_alloc_context(buffer, kBufferSize, 0, &memory_, readMemory, nullptr, seekMemory);
    if (!io_) {
      av_free(buffer);
      throw Error("couldn't read the audio: out of memory");
    }
    format_ = avformat_alloc_context();
    if (!format_) throw Error("couldn't read the audio: out of memory");
    format_->pb = io_;
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    const int status = avformat_open_input(&format_, nullptr, nullptr, nullptr);
    if (status < 0) throw media::ffmpegFailure<Error>("read the audio", status);
    findStream();
  }

  void release() {
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
    if (io_) {
      av_freep(&io_->buffer);
      avio_context_free(&io_);
    }
  }

  void findStream() {
    int status = avformat_find_stream_info(format_, nullptr);
    if (status < 0) throw media::ffmpegFailure<Error>("read the audio's format", status);
    if (format_->nb_streams == 0) return;
    status = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (status < 0) throw Error("couldn't read the audio: the file holds no sound");
    streamIndex_ = status;
  }

  Memory memory_;
  AVIOContext* io_ = nullptr;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  int streamIndex_ = -1;
};

PCM decode(Input& input, int sampleRate, int channels, const std::stop_token& stop) {
  if (channels <= 0 || sampleRate < 0) throw Error("couldn't read the audio: unusable output format");
  PCM pcm;
  if (!input.hasStream()) {
    pcm.sampleRate = sampleRate;
    pcm.channels = channels;
    return pcm;
  }
  AVCodecContext* codec = input.openDecoder();
  pcm.sampleRate = sampleRate == kOwnRate ? codec->sample_rate : sampleRate;
  pcm.channels = channels;
  if (pcm.sampleRate <= 0) throw Error("couldn't read the audio: it has no sample rate");

  struct Resources {
    SwrContext* resampler = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    ~Resources() {
      swr_free(&resampler);
      av_packet_free(&packet);
      av_frame_free(&frame);
    }
  } r;
  if (!r.packet || !r.frame) throw Error("couldn't read the audio: out of memory");
  const std::size_t limit = std::size_t(kMaxSeconds * pcm.sampleRate) * std::size_t(channels);

  const auto convert = [&](const AVFrame* frame) {
    if (!r.resampler) {
      AVChannelLayout out{};
      av_channel_layout_default(&out, channels);
      AVChannelLayout in{};
      if (frame->ch_layout.nb_channels > 0) {
        av_channel_layout_copy(&in, &frame->ch_layout);
      } else {
        av_channel_layout_default(&in, codec->ch_layout.nb_channels > 0 ? codec->ch_layout.nb_channels : 1);
      }
      int status = swr_alloc_set_opts2(&r.resampler, &out, AV_SAMPLE_FMT_S16, pcm.sampleRate, &in,
                                       AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
      av_channel_layout_uninit(&in);
      av_channel_layout_uninit(&out);
      if (status < 0) throw media::ffmpegFailure<Error>("prepare the sample converter", status);
      status = swr_init(r.resampler);
      if (status < 0) throw media::ffmpegFailure<Error>("prepare the sample converter", status);
    }
    const int inputFrames = frame ? frame->nb_samples : 0;
    const int capacity = swr_get_out_samples(r.resampler, inputFrames) + 32;
    const std::size_t start = pcm.samples.size();
    pcm.samples.resize(start + std::size_t(capacity) * std::size_t(channels));
    std::uint8_t* out = reinterpret_cast<std::uint8_t*>(pcm.samples.data() + start);
    const int converted = swr_convert(r.resampler, &out, capacity,
                                      frame ? const_cast<const std::uint8_t**>(frame->extended_data) : nullptr,
                                      inputFrames);
    if (converted < 0) throw media::ffmpegFailure<Error>("convert the audio", converted);
    pcm.samples.resize(start + std::size_t(converted) * std::size_t(channels));
    if (pcm.samples.size() > limit) throw Error("couldn't read the audio: it is too long");
  };

  const auto receive = [&] {
    for (;;) {
      const int status = avcodec_receive_frame(codec, r.frame);
      if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
      if (status < 0) throw media::ffmpegFailure<Error>("decode the audio", status);
      convert(r.frame);
      av_frame_unref(r.frame);
    }
  };

  for (;;) {
    throwIfCancelled(stop);
    const int status = av_read_frame(input.format(), r.packet);
    if (status == AVERROR_EOF) break;
    if (status < 0) throw media::ffmpegFailure<Error>("read the audio", status);
    if (r.packet->stream_index == input.streamIndex()) {
      const int sent = avcodec_send_packet(codec, r.packet);
      av_packet_unref(r.packet);
      // A damaged packet is skipped, as players do.
      if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA)
        throw media::ffmpegFailure<Error>("decode the audio", sent);
      receive();
    } else {
      av_packet_unref(r.packet);
    }
  }
  avcodec_send_packet(codec, nullptr);
  receive();
  if (r.resampler) convert(nullptr);
  return pcm;
}

}  // namespace

Info ffmpegProbe(const std::string& path) {
  Input input(path);
  Info info;
  info.container = input.format()->iformat ? input.format()->iformat->name : "";
  if (!input.hasStream()) return info;
  const AVCodecParameters* parameters = input.stream()->codecpar;
  info.codec = avcodec_get_name(parameters->codec_id);
  info.sampleRate = parameters->sample_rate;
  info.channels = parameters->ch_layout.nb_channels;
  if (input.format()->duration != AV_NOPTS_VALUE && input.format()->duration > 0) {
    info.seconds = double(input.format()->duration) / AV_TIME_BASE;
  }
  return info;
}

PCM ffmpegDecodeFile(const std::string& path, int sampleRate, int channels, std::stop_token stop) {
  Input input(path);
  return decode(input, sampleRate, channels, stop);
}

PCM ffmpegDecodeBytes(std::string_view bytes, int sampleRate, int channels, std::stop_token stop) {
  if (bytes.empty()) throw Error("couldn't read the audio: it is empty");
  Input input(bytes);
  return decode(input, sampleRate, channels, stop);
}

}  // namespace velmo::AudioDecoder
