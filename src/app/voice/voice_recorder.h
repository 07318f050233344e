// VoiceRecorder: records the microphone into a temporary audio file for
// dictation; each orb session owns one. isRecording() and level() (0 to 1)
// follow the recording; onLimitReached runs when a recording reaches its
// length limit.
//
// The audio side is not built yet: start() fails with "Couldn't start
// recording." and nothing is ever recorded. GUI thread.
#pragma once

#include <QObject>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

class VoiceRecorder : public QObject {
  Q_OBJECT

 public:
  static constexpr std::string_view startFailed = "Couldn't start recording.";

  explicit VoiceRecorder(QObject* parent = nullptr);
  ~VoiceRecorder() override;

  bool isRecording() const { return isRecording_; }
  // The loudness now, 0 (silence) to 1.
  virtual double level() const { return level_; }

  // Called when a recording reaches its length limit.
  std::function<void()> onLimitReached;

  // Starts recording to a new temporary file. Returns at once; `done` runs
  // on the GUI thread with nothing once recording runs, else with the
  // sentence for the user.
  virtual void start(std::function<void(std::optional<std::string> error)> done);
  // Stops and gives the recorded file, or nothing (the file deleted) when
  // nothing usable was recorded.
  virtual std::optional<std::string> stop();
  // Stops, deletes the file and resets the state.
  virtual void cancel();

 signals:
  void isRecordingChanged(bool recording);
  void levelChanged(double level);

 protected:
  void setRecording(bool recording);
  void setLevel(double level);

 private:
  bool isRecording_ = false;
  double level_ = 0;
};

}  // namespace velmo
