#include "app/voice/speech_player.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <future>
#include <random>
#include <vector>

#include "app/foundation/app_settings.h"
#include "app/foundation/sound_player.h"
#include "app/voice/system_voices.h"
#include "app/voice/voice_tasks.h"
#include "core/cancellation.h"
#include "core/log.h"
#include "core/openai_audio.h"
#include "platform/audio_decoder.h"
#include "platform/audio_stream_player.h"
#include "platform/speech_synthesizer.h"
#include "platform/user_defaults.h"

namespace velmo {

namespace {

// One sound output for every player: there is one speaker, and workers that
// are still winding down may use it after a player is gone. Made on the GUI
// thread on first use; closed at quit.
AudioStreamPlayer*& sharedOutputMade() {
  static AudioStreamPlayer* output = nullptr;
  return output;
}

AudioStreamPlayer& sharedOutput() {
  AudioStreamPlayer*& output = sharedOutputMade();
  if (!output) output = new AudioStreamPlayer(QCoreApplication::instance());
  return *output;
}

// Samples handed to the output at a time.
constexpr std::size_t kPieceFrames = 4096;

double randomBeat() {
  static std::mt19937 generator{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.55, 0.95)(generator);
}

}  // namespace

struct SpeechPlayer::Job {
  bool openAI = false;
  std::stop_source stop;
  std::atomic<std::uint64_t> stream{0};
  // System speech: where each word begins in the stream, as it is made.
  std::mutex wordsLock;
  std::vector<SpeechSynthesizer::Word> words;
  std::size_t nextWord = 0;  // GUI thread
  bool audible = false;      // GUI thread: the OpenAI audio is playing
};

SpeechPlayer::Services SpeechPlayer::Services::standard() {
  Services s;
  s.settings = &AppSettings::shared();
  s.keys = [] { return ProviderSetup::current(Provider::openAI); };
  s.defaults = &AppSettings::shared().defaults();
  s.status = &AssistantStatus::shared();
  s.playCue = [](SoundDesign::Sound sound) { SoundPlayer::shared().play(sound); };
  return s;
}

SpeechPlayer& SpeechPlayer::shared() {
  static SpeechPlayer* player = new SpeechPlayer();
  return *player;
}

SpeechPlayer::SpeechPlayer(QObject* parent) : SpeechPlayer(Services::standard(), parent) {}

SpeechPlayer::SpeechPlayer(Services services, QObject* parent) : QObject(parent), services_(std::move(services)) {}

SpeechPlayer::~SpeechPlayer() {
  if (job_) {
    std::lock_guard guard(*beginLock_);
    job_->stop.request_stop();
    if (output_ && job_->stream && output_->currentStream() == job_->stream) output_->stop();
  }
}

AudioStreamPlayer& SpeechPlayer::output() {
  if (!output_) {
    output_ = &sharedOutput();
    connect(output_, &AudioStreamPlayer::finished, this, &SpeechPlayer::streamFinished);
  }
  return *output_;
}

void SpeechPlayer::shutdownOutput(std::chrono::milliseconds limit) {
  if (AudioStreamPlayer* output = sharedOutputMade()) output->shutdown(limit);
}

bool SpeechPlayer::usesOpenAI() const {
  const ProviderSetup keys = services_.keys ? services_.keys() : ProviderSetup();
  if (!keys.openAIKey || keys.openAIKey->empty()) return false;
  switch (services_.settings->readAloudEngine()) {
    case VoiceEngine::openAI:
      return true;
    case VoiceEngine::onDevice:
      return false;
    case VoiceEngine::automatic:
      return services_.settings->provider() == Provider::openAI;
  }
  return false;
}

void SpeechPlayer::speak(const std::string& markdown, const std::string& id) {
  stop();
  const std::string text = SpeechText::plain(markdown);
  if (text.empty()) return;
  if (usesOpenAI()) {
    const ProviderSetup keys = services_.keys();
    setSpeakingID(id);
    setLoading(true);
    speakWithOpenAI(text, keys);
  } else {
    speakOnThisComputer(text);
    setSpeakingID(id);
    startMeter();
    setStatus(AssistantStatus::Phase::speaking);
  }
}

void SpeechPlayer::speakWithOpenAI(const std::string& text, const ProviderSetup& keys) {
  auto job = std::make_shared<Job>();
  job->openAI = true;
  job_ = job;
  AudioStreamPlayer* out = &output();
  const std::string model = services_.settings->speechModel();
  const std::string voice = services_.settings->voice();
  QPointer<SpeechPlayer> self(this);
  job->stop = VoiceTasks::run([self, job, out, lock = beginLock_, pieces = SpeechText::pieces(text), model, voice,
                               key = *keys.openAIKey, base = keys.openAIBaseURL,
                               session = keys.session](std::stop_token stop) {
    const OpenAIClient client(key, base.empty() ? std::string(ProviderAccess::openAIBaseURL) : base,
                              session ? session : HTTPSession::shared());
    // The service reads a piece at a time: each is fetched while the one
    // before it plays, so the voice goes on from one to the next.
    const auto fetch = [&client, model, voice, stop](std::string piece) {
      return std::async(std::launch::async, [&client, model, voice, stop, piece = std::move(piece)] {
        const std::string mp3 = client.speech(piece, model, voice, stop);
        return AudioDecoder::decodeBytes(mp3, AudioDecoder::kOwnRate, 1, stop);
      });
    };
    std::uint64_t stream = 0;
    if (pieces.empty()) return;
    try {
      std::future<AudioDecoder::PCM> next = fetch(pieces.front());
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        const AudioDecoder::PCM pcm = next.get();
        if (i + 1 < pieces.size()) next = fetch(pieces[i + 1]);
        if (!stream) {
          {
            std::lock_guard guard(*lock);
            throwIfCancelled(stop);
            stream = out->begin(pcm.sampleRate);
            job->stream = stream;
          }
          VoiceTasks::onGuiThread([self, job] {
            if (!self || self->job_ != job) return;
            job->audible = true;
            self->setLoading(false);
            self->startMeter();
            self->setStatus(AssistantStatus::Phase::speaking);
          });
        }
        for (std::size_t offset = 0; offset < pcm.samples.size(); offset += kPieceFrames) {
          const std::size_t count = std::min(kPieceFrames, pcm.samples.size() - offset);
          if (!out->append(stream, pcm.samples.data() + offset, count, stop)) return;
        }
      }
      out->end(stream);
    } catch (const CancellationError&) {
      // Whoever stopped it has already put everything back.
    } catch (const std::exception& e) {
      const std::string message = e.what();
      // A later piece that fails ends the reading where the audio runs out.
      if (stream) out->end(stream);
      VoiceTasks::onGuiThread([self, job, message, playing = stream != 0] {
        if (!self || self->job_ != job) return;
        logLine("read-aloud failed: " + message);
        if (!playing) {
          self->job_.reset();
          self->setLoading(false);
          self->setSpeakingID(std::nullopt);
        }
        if (self->services_.playCue) self->services_.playCue(SoundDesign::Sound::error);
      });
    }
  });
}

void SpeechPlayer::speakOnThisComputer(const std::string& text) {
  const std::optional<SystemVoices::Voice> voice = SystemVoices::voice(services_.settings->systemVoice(), text);
  // A standard voice is all this computer has: say once that an OpenAI voice
  // sounds more natural.
  if (voice && voice->quality == SystemVoices::Quality::standard && services_.defaults &&
      !services_.defaults->boolValue(kTipShownKey)) {
    setBetterVoiceSuggestion(SystemVoices::languageName(voice->language));
  }
  auto job = std::make_shared<Job>();
  job_ = job;
  AudioStreamPlayer* out = &output();
  QPointer<SpeechPlayer> self(this);
  job->stop = VoiceTasks::run([self, job, out, lock = beginLock_, text,
                               identifier = voice ? voice->identifier : std::string()](std::stop_token stop) {
    std::uint64_t stream = 0;
    try {
      SpeechSynthesizer::speak(
          text, identifier,
          [&](const std::int16_t* samples, std::size_t count, const std::vector<SpeechSynthesizer::Word>& words) {
            if (!stream) {
              std::lock_guard guard(*lock);
              if (stop.stop_requested()) return false;
              stream = out->begin(SpeechSynthesizer::sampleRate());
              job->stream = stream;
            }
            if (!words.empty()) {
              std::lock_guard guard(job->wordsLock);
              job->words.insert(job->words.end(), words.begin(), words.end());
            }
            return count == 0 || out->append(stream, samples, count, stop);
          },
          stop);
      if (stop.stop_requested()) return;
      if (!stream) {
        // Nothing to say after all: end as a finished reading does.
        std::lock_guard guard(*lock);
        if (stop.stop_requested()) return;
        stream = out->begin(SpeechSynthesizer::sampleRate());
        job->stream = stream;
      }
      out->end(stream);
    } catch (const std::exception& e) {
      const std::string message = e.what();
      VoiceTasks::onGuiThread([self, job, message] {
        if (!self || self->job_ != job) return;
        logLine("read-aloud failed: " + message);
        self->stop();
        if (self->services_.playCue) self->services_.playCue(SoundDesign::Sound::error);
      });
    }
  });
}

void SpeechPlayer::startMeter() {
  if (!meterTimer_) {
    meterTimer_ = new QTimer(this);
    meterTimer_->setInterval(kMeterIntervalMs);
    connect(meterTimer_, &QTimer::timeout, this, &SpeechPlayer::tick);
  }
  meterTimer_->start();
}

void SpeechPlayer::tick() {
  if (!job_) return;
  const bool playing = output_ && job_->stream && output_->currentStream() == job_->stream;
  if (job_->openAI) {
    if (job_->audible && playing) {
      setLevel(std::clamp((output_->averagePower() + 42) / 38, 0.0, 1.0));
    } else {
      wordBeat_ *= 0.8;
      setLevel(wordBeat_);
    }
    return;
  }
  // Each word heard by now gives the level a new beat; it fades between
  // words.
  if (playing) {
    const std::size_t heard = output_->heardFrames();
    std::vector<SpeechSynthesizer::Word> due;
    {
      std::lock_guard guard(job_->wordsLock);
      while (job_->nextWord < job_->words.size() && job_->words[job_->nextWord].sample <= heard) {
        due.push_back(job_->words[job_->nextWord++]);
      }
    }
    for (const auto& word : due) {
      wordBeat_ = randomBeat();
      emit wordStarted(int(word.textOffset), int(word.length));
    }
  }
  wordBeat_ *= 0.8;
  setLevel(wordBeat_);
}

void SpeechPlayer::streamFinished(std::uint64_t stream) {
  // Only the end of the reading under way ends it; an earlier one's end
  // changes nothing.
  if (job_ && job_->stream == stream) stop();
}

void SpeechPlayer::stop() {
  if (job_) {
    {
      std::lock_guard guard(*beginLock_);
      job_->stop.request_stop();
    }
    if (output_ && job_->stream && output_->currentStream() == job_->stream) output_->stop();
    job_.reset();
  }
  if (meterTimer_) meterTimer_->stop();
  wordBeat_ = 0;
  setLevel(0);
  setLoading(false);
  if (speakingID_ && services_.status && services_.status->phase() == AssistantStatus::Phase::speaking) {
    const bool orbOpen = orbVisible_ && orbVisible_();
    services_.status->setPhase(orbOpen ? AssistantStatus::Phase::ready : AssistantStatus::Phase::idle);
  }
  setSpeakingID(std::nullopt);
}

void SpeechPlayer::clearBetterVoiceSuggestion() { setBetterVoiceSuggestion(std::nullopt); }

void SpeechPlayer::markBetterVoiceTipShown() {
  if (services_.defaults && !services_.defaults->boolValue(kTipShownKey))
    services_.defaults->set(kTipShownKey, DefaultsValue(true));
}

void SpeechPlayer::setBetterVoiceSuggestion(std::optional<std::string> language) {
  if (betterVoiceSuggestion_ == language) return;
  betterVoiceSuggestion_ = std::move(language);
  emit betterVoiceSuggestionChanged();
}

void SpeechPlayer::setSpeakingID(std::optional<std::string> id) {
  if (speakingID_ == id) return;
  speakingID_ = std::move(id);
  emit speakingIDChanged();
}

void SpeechPlayer::setLoading(bool loading) {
  if (isLoading_ == loading) return;
  isLoading_ = loading;
  emit isLoadingChanged(loading);
}

void SpeechPlayer::setLevel(double level) {
  if (level_ == level) return;
  level_ = level;
  emit levelChanged(level);
}

void SpeechPlayer::setStatus(AssistantStatus::Phase phase) {
  if (services_.status) services_.status->setPhase(phase);
}

}  // namespace velmo
