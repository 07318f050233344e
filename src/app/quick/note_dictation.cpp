#include "app/quick/note_dictation.h"

#include <QPointer>
#include <filesystem>
#include <system_error>

#include "app/foundation/sound_player.h"
#include "app/voice/speech_player.h"
#include "app/voice/transcription.h"
#include "app/voice/voice_recorder.h"
#include "core/text.h"

namespace velmo {

NoteDictation::Services NoteDictation::Services::standard() {
  Services s;
  s.transcribe = [](const std::string& file,
                    std::function<void(std::optional<std::string>, std::optional<std::string>)> done) {
    Transcription::transcribe(file, {}, [done = std::move(done)](Transcription::Result result) {
      done(std::move(result.text), std::move(result.error));
    });
  };
  s.playCue = [](SoundDesign::Sound sound) { SoundPlayer::shared().play(sound); };
  s.stopReadAloud = [] { SpeechPlayer::shared().stop(); };
  s.refusal = [] { return Transcription::refusal(Transcription::Setup::current()); };
  s.removeFile = [](const std::string& file) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
  };
  return s;
}

NoteDictation& NoteDictation::shared() {
  static NoteDictation* dictation = new NoteDictation;
  return *dictation;
}

NoteDictation::NoteDictation(VoiceRecorder* recorder, Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)), recorder_(recorder ? recorder : new VoiceRecorder) {
  recorder_->setParent(this);
  QPointer<NoteDictation> self(this);
  recorder_->onLimitReached = [self] {
    if (self) self->stop();
  };
  // What was heard before the microphone went still goes into the note;
  // the board says why it stopped.
  recorder_->onInputLost = [self] {
    if (!self) return;
    self->stop();
    self->error_ = std::string(VoiceRecorder::inputLost);
    if (self->services_.playCue) self->services_.playCue(SoundDesign::Sound::error);
    emit self->changed();
  };
  connect(recorder_, &VoiceRecorder::isRecordingChanged, this, &NoteDictation::changed);
}

NoteDictation::~NoteDictation() = default;

bool NoteDictation::isRecording() const { return recorder_->isRecording(); }

std::optional<std::uint64_t> NoteDictation::start(std::function<void(std::string)> then) {
  if (isRecording() || starting_ || isTranscribing_) return std::nullopt;
  error_.reset();
  if (services_.refusal) {
    if (std::optional<std::string> refusal = services_.refusal()) {
      error_ = std::move(refusal);
      if (services_.playCue) services_.playCue(SoundDesign::Sound::error);
      emit changed();
      return std::nullopt;
    }
  }
  deliver_ = std::move(then);
  starting_ = true;
  stopWhenStarted_ = false;
  if (services_.stopReadAloud) services_.stopReadAloud();
  if (services_.playCue) services_.playCue(SoundDesign::Sound::send);
  emit changed();
  const std::uint64_t attempt = ++attempt_;
  QPointer<NoteDictation> self(this);
  recorder_->start([self, attempt](std::optional<std::string> failure) {
    if (self) self->started(attempt, failure);
  });
  return attempt;
}

void NoteDictation::started(std::uint64_t attempt, const std::optional<std::string>& failure) {
  if (attempt != attempt_) {
    // A cancel (and perhaps a newer start) came in between: this recording
    // is nobody's.
    if (!failure) recorder_->cancel();
    return;
  }
  starting_ = false;
  if (failure) {
    error_ = failure;
    deliver_ = nullptr;
    if (services_.playCue) services_.playCue(SoundDesign::Sound::error);
    emit changed();
    return;
  }
  emit changed();
  if (stopWhenStarted_) stop();
}

void NoteDictation::stop() {
  if (starting_) {
    stopWhenStarted_ = true;
    return;
  }
  if (!isRecording()) return;
  const std::optional<std::string> file = recorder_->stop();
  if (!file) {
    deliver_ = nullptr;
    emit changed();
    return;
  }
  // Set before returning, so that whoever polls right after stop() never
  // sees an idle dictation while a transcript is still coming.
  isTranscribing_ = true;
  std::function<void(std::string)> deliver = std::move(deliver_);
  deliver_ = nullptr;
  emit changed();
  QPointer<NoteDictation> self(this);
  const std::string path = *file;
  services_.transcribe(path, [self, path, deliver = std::move(deliver)](std::optional<std::string> text,
                                                                       std::optional<std::string> failure) mutable {
    if (self) self->transcribed(path, std::move(deliver), text, failure);
  });
}

void NoteDictation::transcribed(const std::string& file, std::function<void(std::string)> deliver,
                                const std::optional<std::string>& text, const std::optional<std::string>& failure) {
  isTranscribing_ = false;
  if (text && !failure) {
    const std::string trimmed = text::trim(*text);
    // The flag and the delivery change in one step: a poller that sees the
    // dictation idle after a success finds the note already made.
    if (!trimmed.empty() && deliver) deliver(trimmed);
  } else {
    error_ = failure.value_or(std::string("Couldn't write down what you said."));
    if (services_.playCue) services_.playCue(SoundDesign::Sound::error);
  }
  if (services_.removeFile) services_.removeFile(file);
  emit changed();
}

void NoteDictation::cancel() {
  ++attempt_;
  starting_ = false;
  deliver_ = nullptr;
  stopWhenStarted_ = false;
  recorder_->cancel();
  emit changed();
}

}  // namespace velmo
