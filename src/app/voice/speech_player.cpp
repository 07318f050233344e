#include "app/voice/speech_player.h"

#include "core/log.h"

namespace velmo {

SpeechPlayer& SpeechPlayer::shared() {
  static SpeechPlayer* player = new SpeechPlayer();
  return *player;
}

SpeechPlayer::SpeechPlayer(QObject* parent) : QObject(parent) {}

void SpeechPlayer::speak(const std::string&, const std::string&) {
  stop();
  logLine("read-aloud isn't available in this build yet");
}

void SpeechPlayer::stop() { setSpeakingID(std::nullopt); }

void SpeechPlayer::setSpeakingID(std::optional<std::string> id) {
  if (speakingID_ == id) return;
  speakingID_ = std::move(id);
  emit speakingIDChanged();
}

}  // namespace velmo
