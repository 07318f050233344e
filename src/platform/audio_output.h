// AudioOutput: a few voices mixed into one stereo stream on the sound server
// (PulseAudio, or PipeWire's pulse server), on the server's client library in
// the sound layer's library (SoundLayer). A voice
// plays one buffer of interleaved 48 kHz stereo float samples; a new buffer
// on a busy voice cuts off what it was playing.
//
// The stream lives on a thread of its own, so the caller never waits for the
// sound server: every call returns at once. Nothing is opened until the
// first play, which opens the sound layer on a worker thread and sounds once
// it is open. Without an output device, or when the stream cannot start,
// the play is dropped silently (one log line) and the next play tries again.
//
//   AudioOutput out(4);
//   out.play(0, samples, 0.6f);   // starts the stream when it is not running
//   out.pause();                  // stops every voice and closes the stream
#pragma once

#include <QObject>
#include <atomic>
#include <memory>
#include <vector>

class QThread;

namespace velmo {

class SoundOutputStream;

class AudioOutput : public QObject {
  Q_OBJECT

 public:
  static constexpr int kSampleRate = 48000;
  static constexpr int kChannels = 2;
  // Interleaved left/right samples, shared so that a play copies nothing.
  using Samples = std::shared_ptr<const std::vector<float>>;

  explicit AudioOutput(int voices, QObject* parent = nullptr);
  ~AudioOutput() override;

  int voiceCount() const { return voices_; }
  // Sets the volume (0 to 1, applied to what still sounds too), starts the
  // stream when it is not running and plays `samples` on `voice`.
  void play(int voice, Samples samples, float volume);
  // Makes ready, without playing or opening a stream, what the first play
  // would set up on the caller's thread: the sound layer (opened on a
  // worker), the audio thread and the device list.
  void prepare();
  // Stops every voice and closes the stream until the next play.
  void pause();
  // Closes the stream and ends the audio thread (also done at quit); a later
  // play starts them again.
  void shutdown();

  // The stream is open and playing (as last reported by the audio thread).
  bool isRunning() const { return running_.load(); }
  // How many streams were opened so far; for tests and diagnostics.
  int streamsOpened() const { return streamsOpened_.load(); }
  // How many plays were dropped for want of a device or a working stream.
  int playsDropped() const { return playsDropped_.load(); }

 signals:
  // The stream opened (true) or closed (false).
  void runningChanged(bool running);

 private:
  friend class SoundOutputStream;
  struct Play {
    int voice;
    Samples samples;
    float volume;
  };

  int voices_;
  QThread* thread_ = nullptr;
  SoundOutputStream* engine_ = nullptr;
  std::atomic<bool> running_{false};
  std::atomic<int> streamsOpened_{0};
  std::atomic<int> playsDropped_{0};
  // Plays asked for while the sound layer opens.
  std::vector<Play> waiting_;
  bool opening_ = false;
  bool prepareWhenOpen_ = false;

  void ensureThread();
  void playsWaited();
};

}  // namespace velmo
