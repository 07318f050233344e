// SoundPlayer: the interface cues (open, close, send, done, copy, insert,
// attention, error, tick), synthesized once when the player is first used and
// played through the sound server while sound cues are on, at the user's
// volume. The synthesis runs on a thread of its own (the app makes the
// player early, so the cues are ready long before the first one): a cue
// asked for before they are ready sounds as soon as they are.
//
//   SoundPlayer::shared().play(SoundDesign::Sound::done);
//
// Four voices take cues in turn (a fifth cue in quick succession cuts off the
// oldest); the volume is applied at every play, also to cues still sounding;
// the stream closes 2 seconds after the last cue ends and opens again with
// the next. With cues off nothing is opened at all; without a sound device
// the cues are silent and nothing is shown. Main thread only; play returns
// at once.
#pragma once

#include <QObject>
#include <array>
#include <memory>
#include <thread>
#include <vector>

#include "core/sound_design.h"
#include "platform/audio_output.h"

class QTimer;

namespace velmo {

class AppSettings;

class SoundPlayer : public QObject {
  Q_OBJECT

 public:
  static constexpr int kVoices = 4;
  static constexpr int kRestMs = 2000;

  static SoundPlayer& shared();
  // Starts synthesizing every cue; reads soundsEnabled and soundVolume from
  // `settings` at each play.
  explicit SoundPlayer(AppSettings& settings, QObject* parent = nullptr);
  ~SoundPlayer() override;

  void play(SoundDesign::Sound sound);
  // While cues are on: makes the output ready for the first cue without
  // sounding anything (AudioOutput::prepare), so that cue costs the GUI
  // thread no more than the next ones.
  void prepare();
  // Whether the cues are synthesized; ready() once they are.
  bool isReady() const { return ready_; }

  // For tests and diagnostics: the voice of the next cue, whether a rest is
  // pending and its delay, whether the output was ever asked to play, and the
  // output itself.
  int nextPlayer() const { return nextPlayer_; }
  bool hasRestTask() const;
  int restDelayMs() const;
  bool engineStarted() const { return output_ != nullptr; }
  AudioOutput* output() const { return output_.get(); }
  // Frames of a cue's buffer (0: none).
  std::size_t frameCount(SoundDesign::Sound sound) const;

 signals:
  void ready();

 private:
  using Buffers = std::array<AudioOutput::Samples, SoundDesign::allCases.size()>;
  static Buffers synthesize(const std::stop_token& stop);
  void take(Buffers buffers);
  void sound(SoundDesign::Sound sound);

  AppSettings& settings_;
  Buffers buffers_{};
  bool ready_ = false;
  // Cues asked for before they were ready, in order.
  std::vector<SoundDesign::Sound> waiting_;
  std::unique_ptr<AudioOutput> output_;
  QTimer* rest_ = nullptr;
  int nextPlayer_ = 0;
  // Last: stopped and joined before anything it could post to goes.
  std::jthread synthesis_;
};

}  // namespace velmo
