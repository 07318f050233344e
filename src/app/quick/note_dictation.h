// NoteDictation: a sticky note spoken while a shortcut is held. Not built
// yet: start() fails at once with `error` set, so whoever waits for the
// outcome tells the user. GUI thread.
#pragma once

#include <QObject>
#include <functional>
#include <optional>
#include <string>

namespace velmo {

class NoteDictation : public QObject {
  Q_OBJECT

 public:
  static NoteDictation& shared();
  using QObject::QObject;

  // The recorder records now.
  bool isRecording() const { return false; }
  // A recording was asked for and has not begun yet.
  bool starting() const { return false; }
  bool isTranscribing() const { return false; }
  // Why the last note failed; none after a success.
  const std::optional<std::string>& error() const { return error_; }

  // Starts recording; the transcribed, trimmed text goes to `then`.
  void start(std::function<void(std::string)> then);
  // Stops recording, transcribes and delivers.
  void stop();

 private:
  std::optional<std::string> error_;
};

}  // namespace velmo
