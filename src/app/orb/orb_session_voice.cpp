// Spoken input: dictation into the prompt field, the hands-free spoken
// conversation with its silence watch, and reading an answer aloud.
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <filesystem>

#include "app/avatar/avatar_stage.h"
#include "app/foundation/app_settings.h"
#include "app/orb/orb_session.h"
#include "app/orb/orb_session_internal.h"
#include "app/voice/speech_player.h"
#include "app/voice/transcription.h"
#include "app/voice/voice_recorder.h"

namespace velmo {

namespace {

constexpr auto silenceTickInterval = std::chrono::milliseconds(100);

}  // namespace

void OrbSession::startRecording() {
  if (isListening() || isTranscribing_ || isRunning_) return;
  setVoiceError(std::nullopt);
  // Words that could not become text are not asked for.
  if (services_.transcriptionRefusal) {
    if (std::optional<std::string> refusal = services_.transcriptionRefusal()) {
      setVoiceError(std::move(refusal));
      cue(SoundDesign::Sound::error);
      endConversation();
      return;
    }
  }
  if (services_.speech) services_.speech->stop();
  setStartingRecording(true);
  finishWhenStarted_.reset();
  setPhase(AssistantStatus::Phase::recording);
  cue(SoundDesign::Sound::send);
  // The recogniser gets ready, and hears the words, while they are spoken.
  if (services_.prepareTranscription) services_.prepareTranscription();
  startLive();
  QPointer<OrbSession> self(this);
  const std::uint64_t generation = generation_;
  recorder_->start([self, generation](std::optional<std::string> error) {
    if (!self) return;
    if (!error) {
      if (generation != self->generation_) {
        self->recorder_->cancel();
        return;
      }
      self->setStartingRecording(false);
      if (auto send = self->finishWhenStarted_) {
        self->finishWhenStarted_.reset();
        self->finishRecording(*send);
      }
      return;
    }
    if (generation != self->generation_) return;
    self->dropLive();
    self->setStartingRecording(false);
    self->finishWhenStarted_.reset();
    self->setPhase(AssistantStatus::Phase::listening);
    self->setVoiceError(std::move(error));
    self->cue(SoundDesign::Sound::error);
    // A conversation that cannot listen is over; its strip would wait for
    // a turn that never comes.
    self->endConversation();
  });
}

void OrbSession::finishRecording(bool send) {
  if (isStartingRecording_) {
    finishWhenStarted_ = send;
    return;
  }
  if (!recorder_->isRecording()) return;
  const std::optional<std::string> file = recorder_->stop();
  if (!file) {
    dropLive();
    setPhase(AssistantStatus::Phase::listening);
    if (services_.avatar) {
      services_.avatar->setReaction(
          AvatarStage::Reaction{Mood::confused, dates::steadyNow() + std::chrono::milliseconds(2600)});
    }
    if (isConversing_) turnWithoutWords();
    return;
  }
  setTranscribing(true);
  setTranscriptionNote(std::nullopt);
  setPhase(AssistantStatus::Phase::transcribing);

  std::shared_ptr<Transcription::Live> live = std::move(live_);
  recorder_->setSampleTap({});
  if (!live || !services_.finishLive) {
    transcribeRecording(*file, send);
    return;
  }
  const std::uint64_t generation = generation_;
  QPointer<OrbSession> self(this);
  const std::string path = *file;
  services_.finishLive(std::move(live), [self, generation, send, path](std::optional<std::string> text,
                                                                      std::optional<std::string> error) {
    if (!self || generation != self->generation_ || !self->isTranscribing_) {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
      return;
    }
    if (error) {
      // The recording has all of it: recognised afterwards, as without
      // live recognition.
      self->transcribeRecording(path, send);
      return;
    }
    self->transcribeRecording(path, send, std::move(text));
  });
}

void OrbSession::startLive() {
  live_ = services_.startLive ? services_.startLive() : nullptr;
  if (!live_ || !live_->transcript) {
    recorder_->setSampleTap({});
    return;
  }
  // The audio thread holds the transcript only while it hands samples
  // over: a dropped question lets it go at once.
  std::weak_ptr<OnDeviceSpeech::LiveTranscript> transcript = live_->transcript;
  recorder_->setSampleTap([transcript](const std::int16_t* samples, std::size_t count) {
    if (auto live = transcript.lock()) live->feed(samples, count);
  });
}

void OrbSession::dropLive() {
  live_.reset();
  recorder_->setSampleTap({});
}

void OrbSession::transcribeRecording(const std::string& path, bool send, std::optional<std::string> heard) {
  auto task = std::make_shared<Task>();
  voiceTask_ = task;
  const std::uint64_t generation = generation_;
  QPointer<OrbSession> self(this);
  auto done = [self, task, generation, send, path](std::optional<std::string> text, std::optional<std::string> error) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    if (!self || generation != self->generation_ || task->cancelled()) return;
    self->setTranscribing(false);
    self->setTranscriptionNote(std::nullopt);
    if (error) {
      self->setVoiceError(std::move(error));
      self->setPhase(AssistantStatus::Phase::error);
      self->cue(SoundDesign::Sound::error);
      // The next turn would fail alike: the conversation ends with the reason shown.
      self->endConversation();
      return;
    }
    if (!text || text->empty()) {
      self->setPhase(AssistantStatus::Phase::listening);
      if (self->services_.avatar) {
        self->services_.avatar->setReaction(
            AvatarStage::Reaction{Mood::confused, dates::steadyNow() + std::chrono::milliseconds(2600)});
      }
      if (self->isConversing_) self->turnWithoutWords();
      return;
    }
    self->turnsWithoutWords_ = 0;
    self->setDraft(self->draft_.empty() ? *text : self->draft_ + " " + *text);
    if (send) {
      self->submitDraft();
    } else {
      self->setPhase(AssistantStatus::Phase::listening);
    }
  };
  if (heard) {
    // Recognised while it was spoken: nothing left to transcribe.
    done(std::move(heard), std::nullopt);
    return;
  }
  services_.transcribe(
      path,
      [self](std::string note) {
        if (self) self->setTranscriptionNote(std::move(note));
      },
      std::move(done));
}

void OrbSession::microphoneLost() {
  if (!recorder_->isRecording()) return;
  const bool conversing = isConversing_;
  if (silenceWatch_) silenceWatch_->cancel();
  // What was heard is the user's, but no finished question: it waits in
  // the prompt field.
  finishRecording(false);
  setVoiceError(std::string(VoiceRecorder::inputLost));
  cue(SoundDesign::Sound::error);
  if (conversing) endConversation();
}

void OrbSession::turnWithoutWords() {
  if (++turnsWithoutWords_ >= kTurnsWithoutWords) {
    endConversation();
    setVoiceError(std::string(noWordsHeard));
    return;
  }
  // A cough or a beep is no question: the turn is the user's again.
  QPointer<OrbSession> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) self->listenForTurn();
  });
}

void OrbSession::beginConversation() {
  if (isConversing_) return;
  turnsWithoutWords_ = 0;
  setConversing(true);
  if (services_.speech) {
    QPointer<OrbSession> self(this);
    conversationWatch_ = connect(services_.speech, &SpeechPlayer::speakingIDChanged, this, [self] {
      if (!self || !self->services_.speech || self->services_.speech->speakingID()) return;
      QTimer::singleShot(0, self.data(), [self] {
        if (self) self->listenForTurn();
      });
    });
    services_.speech->stop();
  }
  listenForTurn();
}

void OrbSession::listenForTurn() {
  if (!isConversing_ || isRunning_ || isListening() || isTranscribing_) return;
  if (services_.speech && services_.speech->speakingID()) return;
  startRecording();
  if (silenceWatch_) silenceWatch_->cancel();
  auto watch = std::make_shared<Task>();
  silenceWatch_ = watch;
  silence_ = SilenceWatch{};
  QPointer<OrbSession> self(this);
  auto* timer = new QTimer(this);
  timer->setInterval(silenceTickInterval);
  connect(timer, &QTimer::timeout, this, [self, watch, timer, last = std::chrono::steady_clock::now()]() mutable {
    if (!self || watch->cancelled()) {
      timer->deleteLater();
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    const double waited = std::chrono::duration<double>(now - last).count();
    last = now;
    self->silenceTick(waited);
    if (watch->cancelled()) timer->deleteLater();
  });
  timer->start();
}

void OrbSession::silenceTick(double waited) {
  SilenceWatch::Tick now{isConversing_, recorder_->isRecording(), isStartingRecording_, 0};
  now.waited = waited;
  // The level is read only on the ticks that count it: all that was heard
  // since the last tick, so a tick that comes late (a busy machine) neither
  // misses a sound nor counts the time it took as a tenth of a second.
  if (now.conversing && now.recording) {
    if (const std::optional<VoiceRecorder::Heard> heard = recorder_->heardSinceLastAsked()) {
      now.level = heard->loudest;
      now.seconds = heard->seconds;
    } else {
      now.level = recorder_->level();
    }
  }
  const SilenceWatch::Action action = silence_.tick(now);
  if (action == SilenceWatch::Action::none) return;
  if (silenceWatch_) silenceWatch_->cancel();
  if (action == SilenceWatch::Action::finish) finishRecording(true);
  if (action == SilenceWatch::Action::endConversation) endConversation();
}

void OrbSession::endConversation() {
  if (!isConversing_) return;
  setConversing(false);
  if (conversationWatch_) disconnect(conversationWatch_);
  conversationWatch_ = {};
  if (silenceWatch_) silenceWatch_->cancel();
  if (isListening()) {
    recorder_->cancel();
    dropLive();
    setStartingRecording(false);
    setPhase(AssistantStatus::Phase::listening);
  }
  if (services_.speech) services_.speech->stop();
}

void OrbSession::toggleSpeech(const Turn& turn) {
  if (!services_.speech) return;
  if (services_.speech->speakingID() == turn.id) {
    services_.speech->stop();
  } else {
    services_.speech->speak(turn.response, turn.id);
  }
}

}  // namespace velmo
