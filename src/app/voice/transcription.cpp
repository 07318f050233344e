#include "app/voice/transcription.h"

#include "app/foundation/app_settings.h"
#include "app/providers/provider_access.h"
#include "app/voice/vocabulary.h"
#include "app/voice/voice_tasks.h"
#include "core/cancellation.h"
#include "core/file_io.h"
#include "core/log.h"
#include "core/openai_audio.h"
#include "core/paths.h"
#include "platform/audio_recorder.h"
#include "platform/speech_recognizer.h"

namespace velmo::Transcription {

Setup Setup::current() {
  const AppSettings& settings = AppSettings::shared();
  Setup setup;
  setup.engine = settings.dictationEngine();
  setup.language = settings.dictationLanguage();
  setup.model = settings.transcriptionModel();
  setup.dictionary = settings.dictionary();
  setup.provider = settings.provider();
  ProviderSetup keys = ProviderSetup::current(Provider::openAI);
  setup.apiKey = std::move(keys.openAIKey);
  setup.openAIBaseURL = std::move(keys.openAIBaseURL);
  setup.session = std::move(keys.session);
  // Runs on the worker with the language taken here.
  setup.correct = [language = setup.language](const std::string& text, const std::vector<std::string>& dictionary) {
    return Vocabulary::correct(text, dictionary, language);
  };
  return setup;
}

Engine engineFor(const Setup& setup, const std::function<OnDeviceSpeech::Readiness(std::string_view)>& readiness) {
  const bool hasKey = setup.apiKey && !setup.apiKey->empty();
  switch (setup.engine) {
    case VoiceEngine::openAI:
      if (!hasKey) throw OnDeviceSpeech::Failure::needsOpenAIKey();
      return Engine::openAI;
    case VoiceEngine::onDevice:
      return Engine::onDevice;
    case VoiceEngine::automatic:
      // This computer first; OpenAI only for a language it cannot do at all,
      // and only for someone who already works with OpenAI.
      if (setup.provider == Provider::openAI && hasKey &&
          readiness(setup.language) == OnDeviceSpeech::Readiness::unsupported) {
        return Engine::openAI;
      }
      return Engine::onDevice;
  }
  return Engine::onDevice;
}

std::optional<std::string> refusal(const Setup& setup) {
  try {
    if (engineFor(setup) == Engine::onDevice &&
        OnDeviceSpeech::readiness(setup.language) == OnDeviceSpeech::Readiness::unsupported) {
      return std::string(OnDeviceSpeech::Failure::unsupportedLanguage(OnDeviceSpeech::localeOf(setup.language)).what());
    }
  } catch (const OnDeviceSpeech::Failure& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

std::string transcribeNow(const std::string& file, const Setup& setup, const std::function<void(std::string)>& onNote,
                          std::stop_token stop) {
  const Engine engine = engineFor(setup);
  // The recorder may still be completing the file on its audio thread.
  AudioRecorder::waitUntilWritten(file, stop);
  throwIfCancelled(stop);
  if (engine == Engine::openAI) {
    const std::string audio = file_io::readFile(file);
    const OpenAIClient client(*setup.apiKey, setup.openAIBaseURL.empty() ? std::string(ProviderAccess::openAIBaseURL)
                                                                         : setup.openAIBaseURL,
                              setup.session ? setup.session : HTTPSession::shared());
    // The dictionary went to the service as its prompt: its spelling stands.
    return client.transcribe(audio, paths::lastComponent(file), setup.model, setup.dictionary, stop);
  }
  const std::string text = OnDeviceSpeech::transcribe(
      file, setup.language, setup.dictionary,
      [&onNote] {
        if (onNote) onNote(std::string(downloadingNote));
      },
      stop);
  return setup.correct ? setup.correct(text, setup.dictionary) : text;
}

void transcribe(const std::string& file, std::function<void(std::string)> onNote, std::function<void(Result)> done) {
  transcribe(file, Setup::current(), std::move(onNote), std::move(done));
}

void transcribe(const std::string& file, Setup setup, std::function<void(std::string)> onNote,
                std::function<void(Result)> done) {
  VoiceTasks::run([file, setup = std::move(setup), onNote = std::move(onNote),
                   done = std::move(done)](std::stop_token stop) {
    const auto note = [&onNote](std::string text) {
      if (onNote) VoiceTasks::onGuiThread([onNote, text = std::move(text)] { onNote(text); });
    };
    Result result;
    try {
      result.text = transcribeNow(file, setup, note, stop);
    } catch (const CancellationError&) {
      return;  // stopped at quit: nobody waits for it
    } catch (const std::exception& e) {
      result.error = e.what();
    }
    if (done) VoiceTasks::onGuiThread([done, result = std::move(result)] { done(result); });
  });
}

std::shared_ptr<Live> startLive(Setup setup, int sampleRate) {
  try {
    if (engineFor(setup) != Engine::onDevice) return nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
  auto transcript = OnDeviceSpeech::LiveTranscript::start(setup.language, sampleRate);
  if (!transcript) return nullptr;
  return std::make_shared<Live>(Live{std::move(transcript), std::move(setup)});
}

void finishLive(std::shared_ptr<Live> live, std::function<void(Result)> done) {
  VoiceTasks::run([live = std::move(live), done = std::move(done)](std::stop_token stop) mutable {
    Result result;
    try {
      const std::string text = live->transcript->finish(stop);
      result.text = live->setup.correct ? live->setup.correct(text, live->setup.dictionary) : text;
    } catch (const CancellationError&) {
      return;
    } catch (const std::exception& e) {
      result.error = e.what();
    }
    if (done) VoiceTasks::onGuiThread([done, result = std::move(result)] { done(result); });
  });
}

void prepare() {
  const Setup setup = Setup::current();
  try {
    if (engineFor(setup) == Engine::onDevice && OnDeviceSpeech::readiness(setup.language) ==
                                                    OnDeviceSpeech::Readiness::installed) {
      SpeechRecognizer::prepare();
    }
  } catch (const std::exception&) {
    // The transcription itself will say what is wrong.
  }
}

}  // namespace velmo::Transcription
