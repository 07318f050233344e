#include "platform/speech_recognizer.h"

#include <algorithm>
#include <filesystem>
#include <thread>

#include "core/log.h"
#include "platform/layer_loader.h"
#include "platform/media_layer.h"

namespace velmo {

namespace {

constexpr const char* kModelFolder = "/usr/share/pocketsphinx/model/en-us";

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

// The recognition lives in the media layer, opened with the first recognizer.
MediaLayer& mediaLayer() {
  try {
    return MediaLayer::get();
  } catch (const LayerLoader::Missing& missing) {
    throw SpeechRecognizer::Error(missing.what());
  }
}

}  // namespace

struct SpeechRecognizer::Decoder {
  std::unique_ptr<MediaLayer::Recognition> recognition;
};

SpeechRecognizer::Model SpeechRecognizer::model() {
  const std::string folder = kModelFolder;
  return Model{folder + "/en-us", folder + "/en-us.lm.bin", folder + "/cmudict-en-us.dict"};
}

bool SpeechRecognizer::modelInstalled() {
  const Model m = model();
  std::error_code error;
  return std::filesystem::is_regular_file(m.acousticModel + "/mdef", error) &&
         std::filesystem::is_regular_file(m.acousticModel + "/means", error) &&
         std::filesystem::is_regular_file(m.languageModel, error) &&
         std::filesystem::is_regular_file(m.dictionary, error);
}

std::optional<std::string> SpeechRecognizer::supportedLocale(std::string_view locale) {
  // "en_US.UTF-8@euro" -> "en_us"; "en-US" -> "en_us".
  std::string id = lowered(locale.substr(0, locale.find_first_of(".@")));
  std::replace(id.begin(), id.end(), '-', '_');
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= id.size()) {
    const std::size_t end = std::min(id.find('_', start), id.size());
    parts.push_back(id.substr(start, end - start));
    start = end + 1;
  }
  // Every English (en_GB, en_AU, en_IN…) is heard with the US model: far
  // better than refusing the user's own locale.
  if (parts.empty() || parts[0] != "en") return std::nullopt;
  if (!modelInstalled()) return std::nullopt;
  return std::string(kLocale);
}

std::vector<std::string> SpeechRecognizer::supportedLocales() {
  if (!modelInstalled()) return {};
  return {std::string(kLocale)};
}

// In the background: the layer's first opening and the model's load take a
// while.
void SpeechRecognizer::prepare() {
  if (!modelInstalled()) return;
  std::thread([] {
    try {
      mediaLayer().prepareRecognition(model());
    } catch (const Error& error) {
      logLine(std::string("couldn't prepare speech recognition: ") + error.what());
    }
  }).detach();
}

// Nothing is cached before the layer is open: opening it only to empty it
// would load what this spares.
void SpeechRecognizer::releaseCache() {
  if (MediaLayer* layer = MediaLayer::ifOpen()) layer->releaseRecognitionCache();
}

SpeechRecognizer::SpeechRecognizer() : decoder_(std::make_unique<Decoder>()) {
  if (!modelInstalled()) throw Error("the US-English speech model (pocketsphinx-en-us) is not installed");
  decoder_->recognition = mediaLayer().recognition(model());
}

SpeechRecognizer::~SpeechRecognizer() = default;

bool SpeechRecognizer::setContext(const std::vector<std::string>&) { return false; }

void SpeechRecognizer::process(const std::int16_t* samples, std::size_t count, const OnResult& onResult) {
  decoder_->recognition->process(samples, count, onResult);
  samplesGiven_ += count;
}

void SpeechRecognizer::finish(const OnResult& onResult) { decoder_->recognition->finish(onResult); }

}  // namespace velmo
