// FFmpeg's resampler, for StreamingConverter and AudioStreamPlayer.
extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <memory>

#include "platform/resampler_layer.h"

namespace velmo {

namespace {

AVSampleFormat sampleFormat(AudioFormat::Sample sample) {
  return sample == AudioFormat::Sample::int16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLT;
}

class SwrResampler final : public AudioResampler {
 public:
  explicit SwrResampler(SwrContext* context) : context_(context) {}
  ~SwrResampler() override { swr_free(&context_); }
  SwrResampler(const SwrResampler&) = delete;
  SwrResampler& operator=(const SwrResampler&) = delete;

  int outputFrames(int inputFrames) override { return swr_get_out_samples(context_, inputFrames); }

  int convert(std::uint8_t* out, int outputCapacity, const std::uint8_t* input, int inputFrames) override {
    return swr_convert(context_, &out, outputCapacity, input ? &input : nullptr, input ? inputFrames : 0);
  }

 private:
  SwrContext* context_;
};

class Layer final : public ResamplerLayer {
 public:
  std::unique_ptr<AudioResampler> resampler(const AudioFormat& input, const AudioFormat& output) override {
    AVChannelLayout in{};
    AVChannelLayout out{};
    av_channel_layout_default(&in, input.channels);
    av_channel_layout_default(&out, output.channels);
    SwrContext* made = nullptr;
    const bool ready = swr_alloc_set_opts2(&made, &out, sampleFormat(output.sample), output.sampleRate, &in,
                                           sampleFormat(input.sample), input.sampleRate, 0, nullptr) >= 0 &&
                       swr_init(made) >= 0;
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    if (!ready) {
      swr_free(&made);
      return nullptr;
    }
    return std::make_unique<SwrResampler>(made);
  }
};

}  // namespace

}  // namespace velmo

extern "C" velmo::ResamplerLayer* velmo_resampler_layer() {
  static velmo::ResamplerLayer* layer = new velmo::Layer;  // never destroyed
  return layer;
}
