// SpeechPlayer: reads answers aloud, one at a time. speakingID() names the
// item being read (none while silent) and speakingIDChanged() follows it.
//
// The audio side (speech synthesis and playback) is not built yet: speak()
// leaves the player silent and says so in the log, so callers that wait for
// the reading to end go on at once. GUI thread.
#pragma once

#include <QObject>
#include <optional>
#include <string>

namespace velmo {

class SpeechPlayer : public QObject {
  Q_OBJECT

 public:
  static SpeechPlayer& shared();
  explicit SpeechPlayer(QObject* parent = nullptr);

  const std::optional<std::string>& speakingID() const { return speakingID_; }

  // Stops earlier reading, then reads the Markdown text as plain speech,
  // with `id` as speakingID while it reads.
  virtual void speak(const std::string& markdown, const std::string& id);
  // Stops any reading at once; speakingID becomes none.
  virtual void stop();

 signals:
  void speakingIDChanged();

 protected:
  void setSpeakingID(std::optional<std::string> id);

 private:
  std::optional<std::string> speakingID_;
};

}  // namespace velmo
