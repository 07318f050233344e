// VoiceRecorder: records the microphone into a small AAC file for speech to
// text. Each feature that takes spoken input owns one (the orb session,
// dictation anywhere, dictated sticky notes): it starts the recorder, shows
// its level, stops it to get the file, hands the file to Transcription and
// deletes it afterwards.
//
//   recorder->onLimitReached = [this] { finish(); };    // set once, right after making it
//   recorder->onInputLost = [this] { keepWhatWasHeard(); };
//   recorder->start([](std::optional<std::string> error) { ... });   // GUI thread, later
//   recorder->level();                                  // 0...1, every 0.05 s
//   std::optional<std::string> file = recorder->stop(); // nothing under 0.4 s
//
// Recordings are private: mode 0600 files named "velmo-dictation-<UUID>.m4a"
// in the user's runtime folder ($XDG_RUNTIME_DIR), never in the shared
// temporary folder where others could read them. A recording stops by itself
// after 120 seconds and tells onLimitReached; the owner then calls stop().
// A recording whose microphone goes away (unplugged, the sound server
// restarted) stops there and tells onInputLost; stop() then hands over what
// was heard. Linux has no per-app microphone permission: requestPermission
// always allows; no microphone at all (only monitors of outputs) is said as
// such, any other refusal is "Couldn't start recording.".
//
// GUI thread only; nothing here waits (the microphone and the encoder run on
// an audio thread of their own).
#pragma once

#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

class QTimer;

namespace velmo {

class AudioRecorder;

class VoiceRecorder : public QObject {
  Q_OBJECT

 public:
  // Lengths are measured on the monotonic clock: setting the date and time
  // while recording changes no recording's length.
  using Clock = std::chrono::steady_clock;

  static constexpr std::string_view startFailed = "Couldn't start recording.";
  static constexpr std::string_view noMicrophone =
      "There's no microphone to record from. Connect one, or pick one in your sound settings.";
  // What owners say when a recording lost its microphone.
  static constexpr std::string_view inputLost = "The microphone went away.";
  static constexpr double kMaxDuration = 120;
  static constexpr double kMinimumDuration = 0.4;
  static constexpr int kMeterIntervalMs = 50;
  static constexpr std::string_view kFilePrefix = "velmo-dictation-";

  // Why a recording did not start; what() is the sentence for the user.
  class Failure : public std::runtime_error {
   public:
    enum class Kind { denied, couldNotStart };
    static Failure denied();
    static Failure couldNotStart();
    Kind kind() const { return kind_; }

   private:
    Failure(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind_;
  };

  explicit VoiceRecorder(QObject* parent = nullptr);
  ~VoiceRecorder() override;

  bool isRecording() const { return isRecording_; }
  // The loudness now, 0 (silence) to 1.
  virtual double level() const { return level_; }
  // The moment the recording began; nothing while idle.
  std::optional<Clock::time_point> startedAt() const { return startedAt_; }
  // The sound the microphone has delivered so far, in seconds (0 while idle).
  double recordedSeconds() const;
  // What the microphone delivered since the last call (or the start): its
  // loudest level and its length in seconds. Nothing while idle, and from a
  // recorder that can't tell; level() is all there is then.
  struct Heard {
    double loudest = 0;
    double seconds = 0;
  };
  virtual std::optional<Heard> heardSinceLastAsked();
  double maxDuration() const { return maxDuration_; }

  // Called when the recording stopped itself at the time limit (once per
  // recording); the owner then calls stop().
  std::function<void()> onLimitReached;
  // Called instead when the recording stopped because its microphone went
  // away (once per recording); stop() still gives what was heard. Without
  // it, onLimitReached is told.
  std::function<void()> onInputLost;

  // Whether the app may use the microphone: always, on Linux; `done` is
  // called at once.
  static void requestPermission(const std::function<void(bool)>& done);

  // Starts a recording to a new file. `done` runs on the GUI thread: with
  // nothing once recording runs (also when it already was), else with the
  // sentence for the user. A stop() or cancel() while starting throws the
  // recording away as soon as it has started.
  virtual void start(std::function<void(std::optional<std::string> error)> done);
  // Ends the recording and hands over the file (the caller deletes it), or
  // nothing when there was no recording or it lasted under 0.4 seconds (its
  // file is deleted then).
  virtual std::optional<std::string> stop();
  // Ends the recording and deletes its file.
  virtual void cancel();

  // The folder recordings are made in: $XDG_RUNTIME_DIR when it is a private
  // folder of this user, else a private folder of ours in the temporary
  // folder. Created when missing; throws std::runtime_error when there is no
  // private place.
  static std::string recordingFolder();
  // A new recording's path: the folder, "velmo-dictation-", a new UUID and ".m4a".
  static std::string newRecordingPath();
  // The level for an average power in dB: (dB + 50) / 50 within 0...1.
  static double levelFor(double decibels);

  // Makes later recordings stop at `seconds` (tests); 120 by default.
  void setMaxDurationForTesting(double seconds) { maxDuration_ = seconds; }
  // Records from this input of the sound server instead of the default one.
  void setInputDevice(std::string device) { device_ = std::move(device); }
  // Hands the captured samples of later recordings to `tap` as well (see
  // AudioRecorder::setSampleTap: the audio thread, 48 kHz mono, an empty
  // call at the end); an empty function stops that.
  void setSampleTap(std::function<void(const std::int16_t*, std::size_t)> tap) { sampleTap_ = std::move(tap); }

 signals:
  void isRecordingChanged(bool recording);
  void levelChanged(double level);
  void startedAtChanged();

 protected:
  void setRecording(bool recording);
  void setLevel(double level);
  void setStartedAt(std::optional<Clock::time_point> startedAt);

 private:
  void tick();
  void stopMeter();
  std::optional<std::string> end(bool discard);

  bool isRecording_ = false;
  double level_ = 0;
  std::optional<Clock::time_point> startedAt_;
  double maxDuration_ = kMaxDuration;
  std::string device_;
  std::function<void(const std::int16_t*, std::size_t)> sampleTap_;
  AudioRecorder* recorder_ = nullptr;  // the platform recorder, from a successful start until stop
  double heardUpTo_ = 0;               // the recorded seconds heardSinceLastAsked() has given
  AudioRecorder* starting_ = nullptr;  // the platform recorder of a start under way
  bool dropWhenStarted_ = false;
  QTimer* meterTimer_ = nullptr;
};

}  // namespace velmo
