// SpeechRecognizer: speech to text on this computer, with pocketsphinx and
// its US-English model (Debian's pocketsphinx-en-us). It is the only
// recognition engine Linux offers here, so English is the only language
// (every English locale is heard with the US model); the model counts as installed when its files are in place, and there is
// nothing to download.
//
//   SpeechRecognizer recognizer;                      // may load the model (~0.4 s)
//   recognizer.process(samples, count, onResult);     // 16 kHz mono 16-bit
//   recognizer.finish(onResult);                      // the last final result
//
// Results come as they are known: interim texts (isFinal false) from the
// running hypothesis of an utterance, and a final text when the utterance
// ends (a pause in the speech, or finish()).
//
// A loaded model is kept for a few minutes after use, so that the next
// dictation starts at once; prepare() loads it ahead of time. Blocking:
// worker threads only. Several recognizers may run at once, each with its
// own decoder. The recognition itself lives in the media layer, opened with
// the first recognizer (see MediaLayer).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

class SpeechRecognizer {
 public:
  class Error : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  struct Result {
    std::string text;
    bool isFinal = false;
    // Seconds of audio given before the utterance's first word (the
    // utterance's own start when no word was heard).
    double start = 0;
  };
  using OnResult = std::function<void(const Result&)>;

  static constexpr int kSampleRate = 16000;
  // The one locale the model serves.
  static constexpr std::string_view kLocale = "en_US";

  struct Model {
    std::string acousticModel;  // folder
    std::string languageModel;
    std::string dictionary;
  };
  static Model model();
  // Every file of the model is in place.
  static bool modelInstalled();
  // kLocale when `locale` (an identifier such as "en_US", "en-GB", "en" or
  // "en_AU.UTF-8") is English of any region, and the model is installed;
  // else nothing.
  static std::optional<std::string> supportedLocale(std::string_view locale);
  // kLocale when the model is installed; else nothing.
  static std::vector<std::string> supportedLocales();
  // Loads a decoder in the background when none is waiting in the cache.
  static void prepare();
  // Frees the cached decoders (the next recognizer loads again).
  static void releaseCache();

  // Takes a cached decoder or loads one; throws Error when the model is
  // missing or will not load.
  SpeechRecognizer();
  ~SpeechRecognizer();
  SpeechRecognizer(const SpeechRecognizer&) = delete;
  SpeechRecognizer& operator=(const SpeechRecognizer&) = delete;

  // Words the recognizer should favour. pocketsphinx has no way to favour
  // words of a list, so this reports false and changes nothing.
  bool setContext(const std::vector<std::string>& words);

  void process(const std::int16_t* samples, std::size_t count, const OnResult& onResult);
  void finish(const OnResult& onResult);

  // Seconds of audio given so far.
  double seconds() const { return double(samplesGiven_) / kSampleRate; }

  // The recognition in the media layer (internal).
  struct Decoder;

 private:
  std::unique_ptr<Decoder> decoder_;
  std::size_t samplesGiven_ = 0;
};

}  // namespace velmo
