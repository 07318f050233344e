// AAC recordings written with FFmpeg, for AacFileWriter.
#include "platform/aac_file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/media/media_parts.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace velmo {

namespace {

using Error = AacFileWriter::Error;

// FFmpeg writes through our descriptor, so the file keeps the mode we gave it.
int writeToFile(void* opaque, std::uint8_t* buffer, int size) {
  const int fd = *static_cast<int*>(opaque);
  int written = 0;
  while (written < size) {
    const ssize_t n = ::write(fd, buffer + written, std::size_t(size - written));
    if (n < 0) {
      if (errno == EINTR) continue;
      return AVERROR(errno);
    }
    written += int(n);
  }
  return written;
}

std::int64_t seekInFile(void* opaque, std::int64_t offset, int whence) {
  const int fd = *static_cast<int*>(opaque);
  if (whence & AVSEEK_SIZE) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return AVERROR(errno);
    return info.st_size;
  }
  const off_t position = ::lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
  return position < 0 ? AVERROR(errno) : std::int64_t(position);
}

}  // namespace

struct EncoderState {
  int fd = -1;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  SwrContext* resampler = nullptr;
  AVAudioFifo* fifo = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  std::int64_t pts = 0;
  std::vector<std::vector<float>> planes;
  bool finished = false;

  ~EncoderState() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    if (fifo) av_audio_fifo_free(fifo);
    swr_free(&resampler);
    avcodec_free_context(&codec);
    if (format) {
      if (format->pb) {
        av_freep(&format->pb->buffer);
        avio_context_free(&format->pb);
      }
      avformat_free_context(format);
    }
    if (fd >= 0) ::close(fd);
  }

  // Converts `frames` input frames (nothing: flush the resampler) into the fifo.
  void convert(const std::int16_t* samples, std::size_t frames) {
    const int capacity = swr_get_out_samples(resampler, int(frames)) + 32;
    if (capacity <= 0) return;
    std::vector<std::uint8_t*> pointers;
    for (auto& plane : planes) {
      plane.resize(std::size_t(capacity));
      pointers.push_back(reinterpret_cast<std::uint8_t*>(plane.data()));
    }
    const std::uint8_t* input = reinterpret_cast<const std::uint8_t*>(samples);
    const int converted =
        swr_convert(resampler, pointers.data(), capacity, samples ? &input : nullptr, samples ? int(frames) : 0);
    if (converted < 0) throw media::ffmpegFailure<Error>("convert the recorded samples", converted);
    if (converted > 0 && av_audio_fifo_write(fifo, reinterpret_cast<void**>(pointers.data()), converted) < converted) {
      throw AacFileWriter::Error("couldn't buffer the recorded samples");
    }
  }

  void drainPackets() {
    for (;;) {
      const int status = avcodec_receive_packet(codec, packet);
      if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
      if (status < 0) throw media::ffmpegFailure<Error>("encode the recording", status);
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      const int written = av_interleaved_write_frame(format, packet);
      av_packet_unref(packet);
      if (written < 0) throw media::ffmpegFailure<Error>("write the recording", written);
    }
  }

  // Encodes whole encoder frames from the fifo; with `all`, the rest too.
  void encode(bool all) {
    const int size = codec->frame_size > 0 ? codec->frame_size : 1024;
    while (av_audio_fifo_size(fifo) >= size || (all && av_audio_fifo_size(fifo) > 0)) {
      const int count = std::min(size, av_audio_fifo_size(fifo));
      av_frame_unref(frame);
      frame->nb_samples = count;
      frame->format = codec->sample_fmt;
      frame->sample_rate = codec->sample_rate;
      av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout);
      int status = av_frame_get_buffer(frame, 0);
      if (status < 0) throw media::ffmpegFailure<Error>("prepare an audio frame", status);
      if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), count) < count) {
        throw AacFileWriter::Error("couldn't read the buffered samples");
      }
      frame->pts = pts;
      pts += count;
      status = avcodec_send_frame(codec, frame);
      if (status < 0) throw media::ffmpegFailure<Error>("encode the recording", status);
      drainPackets();
    }
  }
};

// The encoder behind one AacFileWriter.
class FFmpegAacEncoder final : public MediaLayer::AacEncoder {
 public:
  FFmpegAacEncoder(const std::string& path, int inputRate, int inputChannels, const AacFormat& format);
  void write(const std::int16_t* samples, std::size_t frames) override;
  void finish() override;

 private:
  std::string path_;
  std::unique_ptr<EncoderState> state_;
};

FFmpegAacEncoder::FFmpegAacEncoder(const std::string& path, int inputRate, int inputChannels, const AacFormat& format)
    : path_(path), state_(std::make_unique<EncoderState>()) {
  media::quietFFmpeg();
  EncoderState& s = *state_;
  // O_EXCL and O_NOFOLLOW: never write into a file (or through a link) that
  // someone else put at this name.
  s.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (s.fd < 0)
    throw AacFileWriter::Error("couldn't create the recording file: " + std::string(std::strerror(errno)));
  // From here on a failure leaves no half-made file behind.
  struct Cleanup {
    FFmpegAacEncoder* writer;
    bool armed = true;
    ~Cleanup() {
      if (!armed) return;
      writer->state_.reset();
      ::unlink(writer->path_.c_str());
    }
  } cleanup{this};

  int status = avformat_alloc_output_context2(&s.format, nullptr, "ipod", nullptr);
  if (status < 0 || !s.format) throw media::ffmpegFailure<Error>("prepare the recording file", status);
  s.format->url = av_strdup(path.c_str());
  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!encoder) throw AacFileWriter::Error("couldn't prepare the recording: no AAC encoder in this FFmpeg");
  s.stream = avformat_new_stream(s.format, nullptr);
  s.codec = avcodec_alloc_context3(encoder);
  if (!s.stream || !s.codec) throw AacFileWriter::Error("couldn't prepare the recording: out of memory");
  s.codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
  s.codec->sample_rate = format.sampleRate;
  av_channel_layout_default(&s.codec->ch_layout, format.channels);
  s.codec->bit_rate = format.bitRate;
  s.codec->time_base = AVRational{1, format.sampleRate};
  if (s.format->oformat->flags & AVFMT_GLOBALHEADER) s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  status = avcodec_open2(s.codec, encoder, nullptr);
  if (status < 0) throw media::ffmpegFailure<Error>("start the AAC encoder", status);
  status = avcodec_parameters_from_context(s.stream->codecpar, s.codec);
  if (status < 0) throw media::ffmpegFailure<Error>("prepare the recording file", status);
  s.stream->time_base = s.codec->time_base;

  constexpr int kBufferSize = 32 * 1024;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
  if (!buffer) throw AacFileWriter::Error("couldn't prepare the recording: out of memory");
  s.format->pb = avio_alloc_context(buffer, kBufferSize, 1, &s.fd, nullptr, writeToFile, seekInFile);
  if (!s.format->pb) {
    av_free(buffer);
    throw AacFileWriter::Error("couldn't prepare the recording: out of memory");
  }
  status = avformat_write_header(s.format, nullptr);
  if (status < 0) throw media::ffmpegFailure<Error>("write the recording's header", status);

  AVChannelLayout inputLayout{};
  av_channel_layout_default(&inputLayout, inputChannels);
  status = swr_alloc_set_opts2(&s.resampler, &s.codec->ch_layout, AV_SAMPLE_FMT_FLTP, format.sampleRate,
                               &inputLayout, AV_SAMPLE_FMT_S16, inputRate, 0, nullptr);
  av_channel_layout_uninit(&inputLayout);
  if (status < 0 || !s.resampler) throw media::ffmpegFailure<Error>("prepare the sample converter", status);
  status = swr_init(s.resampler);
  if (status < 0) throw media::ffmpegFailure<Error>("prepare the sample converter", status);
  s.fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, format.channels, 4096);
  s.frame = av_frame_alloc();
  s.packet = av_packet_alloc();
  if (!s.fifo || !s.frame || !s.packet) throw AacFileWriter::Error("couldn't prepare the recording: out of memory");
  s.planes.resize(std::size_t(format.channels));
  cleanup.armed = false;
}

void FFmpegAacEncoder::write(const std::int16_t* samples, std::size_t frames) {
  EncoderState& s = *state_;
  if (s.finished || frames == 0) return;
  s.convert(samples, frames);
  s.encode(false);
}

void FFmpegAacEncoder::finish() {
  if (!state_ || state_->finished) return;
  EncoderState& s = *state_;
  s.finished = true;
  s.convert(nullptr, 0);
  s.encode(true);
  int status = avcodec_send_frame(s.codec, nullptr);
  if (status < 0 && status != AVERROR_EOF) throw media::ffmpegFailure<Error>("finish the recording", status);
  s.drainPackets();
  status = av_write_trailer(s.format);
  if (status < 0) throw media::ffmpegFailure<Error>("finish the recording file", status);
  avio_flush(s.format->pb);
  if (s.format->pb->error < 0) throw media::ffmpegFailure<Error>("write the recording", s.format->pb->error);
  const int fd = s.fd;
  s.fd = -1;
  if (::close(fd) != 0)
    throw AacFileWriter::Error("couldn't close the recording file: " + std::string(std::strerror(errno)));
}

namespace media {

std::unique_ptr<MediaLayer::AacEncoder> ffmpegAacEncoder(const std::string& path, int inputRate, int inputChannels,
                                                        const AacFormat& format) {
  return std::make_unique<FFmpegAacEncoder>(path, inputRate, inputChannels, format);
}

}  // namespace media

}  // namespace velmo
