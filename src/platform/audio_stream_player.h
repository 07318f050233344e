// AudioStreamPlayer: plays one stream of sound that arrives in pieces (speech
// being made, or decoded from the speech service) on the sound server (in the
// sound layer's library, SoundLayer, opened off the owner's thread by the
// first player), and tells how far the listener has got and
// how loud it is there.
//
//   const auto id = player.begin(22050);           // any thread; cuts off an earlier stream
//   player.append(id, samples, count, stop);       // any thread, as audio is made
//   player.end(id);                                // nothing more will come
//   // finished(id) once everything was heard; stop() cuts off at once
//
// The output runs on a thread of its own, so no call waits for the sound
// server; append() waits only while more than a few seconds are queued, so a
// long text is not held in memory whole. Input is mono 16-bit at any rate;
// it is converted to the output's 48 kHz stereo on the way. Without an
// output device the stream plays nothing and ends at once (one log line).
#pragma once

#include <QObject>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>

class QThread;

namespace velmo {

class AudioStreamEngine;
struct SoundOutputChoice;

class AudioStreamPlayer : public QObject {
  Q_OBJECT

 public:
  static constexpr int kOutputRate = 48000;
  static constexpr double kSilentPower = -160;
  // append() waits while this much sound is queued and not yet heard.
  static constexpr double kQueueSeconds = 4;
  // The output closes this long after the last stream ended.
  static constexpr int kRestMs = 3000;
  // shutdown() waits at most this long for the output to close.
  static constexpr std::chrono::milliseconds kShutdownWait{3000};

  explicit AudioStreamPlayer(QObject* parent = nullptr);
  ~AudioStreamPlayer() override;

  // Starts a new stream of mono 16-bit samples at `sampleRate`; an earlier
  // stream is cut off. Gives the stream's number (never 0).
  std::uint64_t begin(int sampleRate);
  // Queues samples of stream `id`. False (and nothing queued) when `id` is
  // no longer the current stream or `stop` was requested while waiting.
  bool append(std::uint64_t id, const std::int16_t* samples, std::size_t count, std::stop_token stop = {});
  // No more samples will come for `id`; finished(id) follows once all of
  // them were heard.
  void end(std::uint64_t id);
  // Cuts off the current stream at once; no finished() for it.
  void stop();

  // The current stream (0: none).
  std::uint64_t currentStream() const { return current_.load(); }
  // How many input frames of the current stream were heard so far.
  std::size_t heardFrames() const;
  // Loudness (dB) of the sound being heard now; kSilentPower in silence.
  double averagePower() const;
  // The output stream is open.
  bool isOutputOpen() const;
  int outputsOpened() const;

  // Closes the output and ends the audio thread (also done at quit); a later
  // begin() starts them again. Owner's thread; waits at most `limit`, then
  // leaves a thread stuck in the sound server's client behind.
  void shutdown(std::chrono::milliseconds limit = kShutdownWait);

 signals:
  // The first sound of stream `id` went to the sound server.
  void started(std::uint64_t id);
  // Everything of stream `id` was heard.
  void finished(std::uint64_t id);

 public:
  // What producers append and the output thread takes (audio_stream_queue.h).
  struct Queue;

 private:
  // Owner's thread, once the sound layer is open (or found missing).
  void setUp();
  void ensureThread();
  // Owner's thread: reads the default output for the streams to come.
  void readDevice();
  void wake(std::uint64_t id);

  std::shared_ptr<Queue> queue_;
  std::shared_ptr<SoundOutputChoice> output_;
  std::atomic<bool> ready_{false};
  QThread* thread_ = nullptr;
  std::atomic<AudioStreamEngine*> engine_{nullptr};
  std::atomic<std::uint64_t> current_{0};
  std::atomic<std::uint64_t> nextID_{1};
};

}  // namespace velmo
