// AudioStreamPlayer's queue: what producers append and the output thread
// (the sound layer's stream, SoundLayer) takes, under one lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/audio_stream_player.h"
#include "platform/resampler_layer.h"

namespace velmo {

struct AudioStreamPlayer::Queue {
  std::mutex mutex;
  std::condition_variable space;
  std::uint64_t id = 0;
  int inputRate = 0;
  // Made with the stream's first samples rather than at begin(), which may
  // run on the GUI thread: the first one opens the resampler's library.
  std::unique_ptr<AudioResampler> resampler;
  bool resamplerDue = false;
  std::deque<float> samples;  // 48 kHz mono, not yet handed to the output
  bool ended = false;
  bool discard = false;  // no output: nothing is kept
  // What the owner reads; written by the output thread.
  std::atomic<std::size_t> heard{0};
  std::atomic<double> power{kSilentPower};
  std::atomic<bool> outputOpen{false};
  std::atomic<int> outputsOpened{0};
  // Under the lock: the player to tell, none once it has let the output
  // thread go (a thread stuck in the sound server's client outlives it).
  AudioStreamPlayer* owner = nullptr;

  // Under the lock: a new stream (0: none).
  void reset(std::uint64_t newID, int rate);

  // Under the lock: the stream's converter, made on first use.
  AudioResampler* ensureResampler();

  // Under the lock: converts and queues input samples (nothing: flush).
  void push(const std::int16_t* input, std::size_t count);
};

}  // namespace velmo
