#include "app/voice/voice_recorder.h"

#include <QPointer>
#include <QTimer>

namespace velmo {

VoiceRecorder::VoiceRecorder(QObject* parent) : QObject(parent) {}

VoiceRecorder::~VoiceRecorder() = default;

void VoiceRecorder::start(std::function<void(std::optional<std::string>)> done) {
  // No microphone capture yet: fail from the event loop, as a real start would.
  QTimer::singleShot(0, this, [done = std::move(done)] {
    if (done) done(std::string(startFailed));
  });
}

std::optional<std::string> VoiceRecorder::stop() {
  setRecording(false);
  setLevel(0);
  return std::nullopt;
}

void VoiceRecorder::cancel() {
  setRecording(false);
  setLevel(0);
}

void VoiceRecorder::setRecording(bool recording) {
  if (isRecording_ == recording) return;
  isRecording_ = recording;
  emit isRecordingChanged(recording);
}

void VoiceRecorder::setLevel(double level) {
  if (level_ == level) return;
  level_ = level;
  emit levelChanged(level);
}

}  // namespace velmo
