#include "app/voice/dictate_anywhere.h"

#include <unistd.h>

#include <QTimer>
#include <filesystem>

#include "app/foundation/app_settings.h"
#include "app/foundation/assistant_status.h"
#include "app/foundation/sound_player.h"
#include "app/foundation/text_inserter.h"
#include "app/orb/orb_controller.h"
#include "app/providers/provider_access.h"
#include "app/voice/dictation_bar.h"
#include "app/voice/speech_player.h"
#include "app/voice/voice_recorder.h"
#include "core/log.h"
#include "platform/accessibility_reader.h"
#include "platform/audio_recorder.h"
#include "platform/pasteboard.h"

namespace velmo {

namespace {

// X11 key symbols (X11/keysymdef.h), spelled out to keep Xlib's macros out.
constexpr unsigned long kEscape = 0xff1b;
constexpr unsigned long kAltR = 0xffea;
constexpr unsigned long kMetaR = 0xffe8;
constexpr unsigned long kSuperR = 0xffec;
constexpr unsigned long kLevel3Shift = 0xfe03;  // Right Alt as AltGr

using Kind = DictateAnywhere::Phase::Kind;

void setStatus(AssistantStatus::Phase phase) { AssistantStatus::shared().setPhase(phase); }

void removeFile(const std::string& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

}  // namespace

DictateAnywhere::Services DictateAnywhere::Services::standard() {
  Services s;
  s.accessibilityTrusted = [] { return AccessibilityReader::shared().isTrusted(); };
  s.listenKeys = [](TypedKeys::KeyHandler handler) { return TypedKeys::shared().listen(std::move(handler)); };
  s.currentTarget = [] { return DictateAnywhere::currentTarget(); };
  s.transcribe = [](const std::string& file, std::function<void(std::string)> onNote,
                    std::function<void(Transcription::Result)> done) {
    Transcription::transcribe(file, std::move(onNote), std::move(done));
  };
  s.startLive = [] { return Transcription::startLive(Transcription::Setup::current(), AudioRecorder::kCaptureRate); };
  s.refusal = [] { return Transcription::refusal(Transcription::Setup::current()); };
  s.providerReady = [] { return ProviderAccess::isReady(AppSettings::shared().provider()); };
  s.complete = [](std::string instructions, std::string prompt, std::function<void(AIText::Result)> done) {
    return AIText::complete(std::move(instructions), std::move(prompt), std::move(done));
  };
  s.findFocus = [](const CapturedContext& target) -> AccessibleElementRef {
    if (!target.app || !Workspace::shared().isFrontmost(*target.app)) return nullptr;
    return AccessibilityReader::shared().focusedElement(target.app->processIdentifier);
  };
  s.refocus = [](const CapturedContext& target, std::function<void(bool)> done) {
    TextInserter::refocus(target, std::move(done));
  };
  s.paste = [](std::string text, const CapturedContext& target, std::function<void(bool)> done) {
    TextInserter::paste(text, target, [text, target, done = std::move(done)](TextInserter::Outcome outcome) {
      // Said no to the app's own question: the text is the user's to paste.
      if (outcome == TextInserter::Outcome::declined) TextInserter::leaveOnClipboard(text, TextInserter::pasteRoute(target));
      done(outcome == TextInserter::Outcome::pasted);
    });
  };
  s.ownProcessID = static_cast<std::int64_t>(::getpid());
  s.typeHere = [](const std::string& text) { return DictateAnywhere::typeIntoFocusedWidget(text); };
  s.copy = [](const std::string& text, const CapturedContext& target) {
    TextInserter::leaveOnClipboard(text, TextInserter::pasteRoute(target));
  };
  s.play = [](SoundDesign::Sound sound) { SoundPlayer::shared().play(sound); };
  s.stopReadAloud = [] { SpeechPlayer::shared().stop(); };
  s.orbVisible = [] { return OrbController::shared().isVisible(); };
  s.showBar = [] { DictationBar::shared().show(); };
  s.hideBar = [] { DictationBar::shared().hide(); };
  return s;
}

DictateAnywhere& DictateAnywhere::shared() {
  static DictateAnywhere* dictation = new DictateAnywhere(AppSettings::shared(), Services::standard());
  return *dictation;
}

DictateAnywhere::DictateAnywhere(AppSettings& settings, Services services, VoiceRecorder* recorder, QObject* parent)
    : QObject(parent),
      settings_(settings),
      services_(std::move(services)),
      recorder_(recorder ? recorder : new VoiceRecorder(this)),
      now_([] { return Clock::now(); }) {
  QPointer<DictateAnywhere> self(this);
  recorder_->onLimitReached = [self] {
    if (self) self->recordingCut(Cut::limit);
  };
  recorder_->onInputLost = [self] {
    if (self) self->recordingCut(Cut::inputLost);
  };
  holdTimer_ = new QTimer(this);
  holdTimer_->setSingleShot(true);
  holdTimer_->setInterval(holdDelay);
  connect(holdTimer_, &QTimer::timeout, this, [this] {
    if (keyIsDown_ && !otherKeyWhileDown_) start(false);
  });
}

DictateAnywhere::~DictateAnywhere() = default;

std::vector<unsigned long> DictateAnywhere::keySymbols(DictationKey key) {
  switch (key) {
    case DictationKey::rightOption: return {kAltR, kMetaR, kLevel3Shift};
    case DictationKey::rightCommand: return {kSuperR};
    case DictationKey::fn: return {};
  }
  return {};
}

void DictateAnywhere::setPhase(Phase phase) {
  if (phase_ == phase) return;
  phase_ = std::move(phase);
  emit phaseChanged();
}

// -- The key watch ------------------------------------------------------------

void DictateAnywhere::update() {
  std::optional<DictationKey> wanted;
  if (settings_.dictateAnywhere() && services_.accessibilityTrusted && services_.accessibilityTrusted())
    wanted = settings_.dictationKey();

  // Without a watch nothing could stop a recording by key or Escape any
  // more, so a dictation that still listens is dropped with it.
  if (!wanted && phase_.is(Kind::listening)) cancel();

  if (wanted == monitoredKey_) return;
  subscription_.reset();
  monitoredKey_ = wanted;
  symbols_.clear();
  heldKeycode_.reset();
  keyIsDown_ = false;
  stopHoldTimer();
  // Nor could the key be seen to come up: words that wait for it go now.
  deliverWaiting();
  if (!wanted) return;

  symbols_ = keySymbols(*wanted);
  if (symbols_.empty()) {
    logLine("dictation: the " + dictation_key::rawValue(*wanted) +
            " key never reaches the system on Linux; choose Right Alt or Right Super");
    return;
  }
  if (services_.listenKeys) {
    QPointer<DictateAnywhere> self(this);
    subscription_ = services_.listenKeys([self](const TypedKeys::Key& key) {
      if (self) self->handle(key);
    });
  }
  if (!subscription_) logLine("dictation: this desktop offers no key events to watch the dictation key");
}

void DictateAnywhere::handle(const TypedKeys::Key& key) {
  if (!monitoredKey_ || key.synthetic) return;
  // Nothing typed into a password field is looked at; a hold that was
  // going on when such a field took the keyboard ends without a recording.
  if (key.secure) {
    if (keyIsDown_) {
      keyIsDown_ = false;
      heldKeycode_.reset();
      stopHoldTimer();
      if (phase_ == Phase::listening(false)) cancel();
      deliverWaiting();
    }
    return;
  }

  const bool isDictationKey =
      heldKeycode_ ? key.keycode == *heldKeycode_
                   : key.isModifier && std::find(symbols_.begin(), symbols_.end(), key.keysym) != symbols_.end();
  if (isDictationKey) {
    if (key.down && !keyIsDown_) {
      // Another client holding the keyboard (a lock screen, a menu): the
      // key is not meant for dictation.
      if (key.grabbed && !heldKeycode_) return;
      keyIsDown_ = true;
      heldKeycode_ = key.keycode;
      keyPressed();
    } else if (!key.down && keyIsDown_) {
      keyIsDown_ = false;
      heldKeycode_.reset();
      keyReleased();
    }
    return;
  }
  if (!key.down) return;

  const bool busy = phase_.is(Kind::listening) || phase_.is(Kind::transcribing) || phase_.is(Kind::polishing);
  if (key.keysym == kEscape && !key.withheld() && busy) {
    cancel();
    return;
  }
  if (keyIsDown_) {
    otherKeyWhileDown_ = true;
    stopHoldTimer();
    if (phase_ == Phase::listening(false)) cancel();
  }
}

void DictateAnywhere::stopHoldTimer() { holdTimer_->stop(); }

void DictateAnywhere::keyPressed() {
  otherKeyWhileDown_ = false;
  const Clock::time_point now = now_();
  pressedAt_ = now;
  switch (phase_.kind) {
    case Kind::listening:
      if (phase_.handsFree) finish(true);
      return;
    case Kind::transcribing:
    case Kind::polishing:
      return;
    case Kind::idle:
    case Kind::failed:
    case Kind::inserted:
    case Kind::copied:
      if (now - lastTapAt_ < doubleTapGap) {
        lastTapAt_ = Clock::time_point{};
        start(true);
      } else {
        holdTimer_->start();
      }
      return;
  }
}

void DictateAnywhere::keyReleased() {
  stopHoldTimer();
  if (phase_ == Phase::listening(false)) {
    finish(true);
    return;
  }
  if (waitingForKeyUp_) {
    deliverWaiting();
    return;
  }
  const Clock::time_point now = now_();
  if (now - pressedAt_ < holdDelay && !otherKeyWhileDown_) lastTapAt_ = now;
}

// -- Phases -------------------------------------------------------------------

void DictateAnywhere::start(bool handsFree) {
  if (phase_.is(Kind::listening) || isStarting_) return;
  ++work_;  // an earlier dictation still on its way is abandoned
  if (tidyCall_) tidyCall_->cancel();
  tidyCall_.reset();
  waitingForKeyUp_.reset();
  cut_ = Cut::none;
  handsFree_ = handsFree;
  // Speech that could not become text is not recorded: the user hears why
  // while the key is still down, not after saying it all.
  if (services_.refusal) {
    if (std::optional<std::string> refusal = services_.refusal()) {
      if (services_.showBar) services_.showBar();
      fail(*refusal);
      return;
    }
  }
  target_ = services_.currentTarget ? services_.currentTarget() : CapturedContext{};
  if (services_.stopReadAloud) services_.stopReadAloud();
  isStarting_ = true;
  finishWhenStarted_.reset();
  setPhase(Phase::listening(handsFree));
  setStatus(AssistantStatus::Phase::recording);
  if (services_.play) services_.play(SoundDesign::Sound::send);
  if (services_.showBar) services_.showBar();
  Transcription::prepare();
  startLive();

  const int attempt = ++attempt_;
  QPointer<DictateAnywhere> self(this);
  recorder_->start([self, attempt](std::optional<std::string> error) {
    if (!self) return;
    if (error) {
      if (attempt != self->attempt_) return;
      self->isStarting_ = false;
      self->live_.reset();
      self->fail(*error);
      return;
    }
    if (attempt != self->attempt_ || !self->phase_.is(Kind::listening)) {
      self->recorder_->cancel();
      return;
    }
    self->isStarting_ = false;
    if (auto insert = self->finishWhenStarted_) {
      self->finishWhenStarted_.reset();
      self->finish(*insert);
    }
  });
}

void DictateAnywhere::finish(bool insert) {
  if (isStarting_) {
    finishWhenStarted_ = insert;
    return;
  }
  if (!phase_.is(Kind::listening)) return;
  if (insert) {
    if (std::optional<std::string> file = recorder_->stop()) {
      setPhase(Phase::transcribing(cut_ == Cut::none ? std::string(transcribingNote) : cutNote()));
      setStatus(AssistantStatus::Phase::transcribing);
      runPipeline(*file);
      return;
    }
  }
  recorder_->cancel();
  live_.reset();
  if (insert && cut_ == Cut::inputLost) {
    fail(std::string(VoiceRecorder::inputLost));
    return;
  }
  end();
}

void DictateAnywhere::deliverWaiting() {
  if (!waitingForKeyUp_) return;
  auto [text, work] = std::move(*waitingForKeyUp_);
  waitingForKeyUp_.reset();
  if (isCurrent(work)) deliverNow(std::move(text), work);
}

void DictateAnywhere::recordingCut(Cut cut) {
  if (!phase_.is(Kind::listening)) return;
  cut_ = cut;
  finish(true);
}

std::string DictateAnywhere::cutNote() const {
  switch (cut_) {
    case Cut::none: return {};
    case Cut::limit:
      return "Recording stopped at its " + DictationBarView::minutesSeconds(recorder_->maxDuration()).toStdString() +
             " limit.";
    case Cut::inputLost: return std::string(VoiceRecorder::inputLost);
  }
  return {};
}

void DictateAnywhere::cancel() {
  stopHoldTimer();
  ++attempt_;
  if (isStarting_)
    finishWhenStarted_ = false;
  else
    finishWhenStarted_.reset();
  ++work_;
  if (tidyCall_) tidyCall_->cancel();
  tidyCall_.reset();
  waitingForKeyUp_.reset();
  recorder_->cancel();
  live_.reset();
  end();
}

void DictateAnywhere::fail(const std::string& message) {
  setPhase(Phase::failed(message));
  setStatus(AssistantStatus::Phase::error);
  if (services_.play) services_.play(SoundDesign::Sound::error);
  QTimer::singleShot(failedStays, this, [this] {
    if (phase_.is(Kind::failed)) end();
  });
}

void DictateAnywhere::end() {
  setPhase(Phase::idle());
  isStarting_ = false;
  if (services_.hideBar) services_.hideBar();
  using S = AssistantStatus::Phase;
  const S status = AssistantStatus::shared().phase();
  if (status == S::ready || status == S::error || status == S::recording || status == S::transcribing)
    setStatus(services_.orbVisible && services_.orbVisible() ? S::listening : S::idle);
}

// -- The pipeline -------------------------------------------------------------

void DictateAnywhere::startLive() {
  live_ = services_.startLive ? services_.startLive() : nullptr;
  if (!live_) {
    recorder_->setSampleTap({});
    return;
  }
  // The audio thread holds the transcript only while it hands samples over:
  // a dropped dictation lets it go at once.
  std::weak_ptr<OnDeviceSpeech::LiveTranscript> transcript = live_->transcript;
  recorder_->setSampleTap([transcript](const std::int16_t* samples, std::size_t count) {
    if (auto live = transcript.lock()) live->feed(samples, count);
  });
}

void DictateAnywhere::runPipeline(std::string file) {
  const int work = ++work_;
  QPointer<DictateAnywhere> self(this);
  // A focus the start could not see is looked up a moment after the key
  // came up, while the words are still being recognised, not when they
  // are ready.
  if (!target_.focusedElement && services_.findFocus) {
    QTimer::singleShot(focusAfterRelease, this, [self, work] {
      if (self && self->isCurrent(work) && !self->target_.focusedElement && !self->keyIsDown_)
        self->target_.focusedElement = self->services_.findFocus(self->target_);
    });
  }
  auto onNote = [self, work](std::string note) {
    if (self && self->isCurrent(work) && self->phase_.is(Kind::transcribing))
      self->setPhase(Phase::transcribing(std::move(note)));
  };
  std::function<void(Transcription::Result)> done = [self, work, file](Transcription::Result result) {
    removeFile(file);
    if (!self || !self->isCurrent(work)) return;
    if (result.error) {
      self->fail(*result.error);
      return;
    }
    std::string text = result.text.value_or("");
    if (text.empty()) {
      // Nothing heard is no news, unless the microphone went away.
      if (self->cut_ == Cut::inputLost) {
        self->fail(std::string(VoiceRecorder::inputLost));
      } else {
        self->end();
      }
      return;
    }
    if (self->settings_.dictationCleanup() && self->services_.providerReady && self->services_.providerReady()) {
      self->tidyUp(std::move(text), work);
      return;
    }
    self->deliver(std::move(text), work);
  };
  std::shared_ptr<Transcription::Live> live = std::move(live_);
  if (!live) {
    services_.transcribe(file, onNote, done);
    return;
  }
  Transcription::finishLive(live, [self, work, file, onNote, done](Transcription::Result result) {
    if (!self || !self->isCurrent(work)) {
      removeFile(file);
      return;
    }
    if (!result.error) {
      done(std::move(result));
      return;
    }
    // The file has all of it: recognised afterwards, as without live recognition.
    logLine("dictation: live recognition failed (" + *result.error + "); transcribing the recording");
    self->services_.transcribe(file, onNote, done);
  });
}

}  // namespace velmo
