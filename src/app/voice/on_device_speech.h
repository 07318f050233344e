// OnDeviceSpeech: turns a recording into text on this computer, and answers
// what other features ask before they use it: whether a language can be
// transcribed here and whether its model is installed.
//
//   OnDeviceSpeech::readiness("en_US");            // installed, needsDownload or unsupported
//   std::string text = OnDeviceSpeech::transcribe(file, "", vocabulary, onDownload, stop);  // a worker
//
// The speech modules are the platform's, in order of preference. On Linux
// there is one: pocketsphinx with its US-English model, which is installed
// when its files are there and never needs a download; every other language
// is unsupported. The interface keeps the general shape (modules chosen by
// preference, an asset state, an optional download, a result stream of
// interim and final texts, favoured words) so that another engine can take
// pocketsphinx's place, and tests use a module of their own.
//
// transcribe() blocks: call it on a worker thread. Nothing is kept between
// calls (the platform may keep a loaded model for a while).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::OnDeviceSpeech {

enum class Readiness { installed, needsDownload, unsupported };

class Failure : public std::runtime_error {
 public:
  enum class Kind { unsupportedLanguage, needsOpenAIKey };
  // "On-device dictation doesn't support <language name> yet. …"
  static Failure unsupportedLanguage(const std::string& locale);
  static Failure needsOpenAIKey();
  Kind kind() const { return kind_; }
  // The locale the caller asked for (unsupportedLanguage only).
  const std::string& locale() const { return locale_; }

 private:
  Failure(Kind kind, std::string locale, const std::string& text)
      : std::runtime_error(text), kind_(kind), locale_(std::move(locale)) {}
  Kind kind_;
  std::string locale_;
};

// One result of an analysis: interim texts while a sentence is heard, a
// final one when it is done.
struct Result {
  std::string text;
  bool isFinal = false;
};
using OnResult = std::function<void(const Result&)>;

// One analysis of one recording with one module.
class Analyzer {
 public:
  virtual ~Analyzer() = default;
  // Words to favour; throws when the module cannot take them.
  virtual void setContext(const std::vector<std::string>& contextualStrings) = 0;
  // Reads the whole file through the module; results go to `onResult` as
  // they come. Gives the time (seconds) of the last sample, or nothing when
  // the file held no sound. Throws when the file cannot be read.
  virtual std::optional<double> analyze(const std::string& file, const OnResult& onResult, std::stop_token stop) = 0;
  // Makes the last results final and ends the results.
  virtual void finalizeAndFinish(double throughSeconds, const OnResult& onResult) = 0;
  // Ends the results at once.
  virtual void cancelAndFinishNow() = 0;
};

// Recognition of audio as it comes, for a module that can do it.
class LiveRecognizer {
 public:
  virtual ~LiveRecognizer() = default;
  // 16 kHz mono 16-bit samples; results go to `onResult` as they come.
  // Throws when the module fails.
  virtual void process(const std::int16_t* samples, std::size_t count, const OnResult& onResult) = 0;
  // Makes the last results final.
  virtual void finish(const OnResult& onResult) = 0;
};

// A speech module of the platform.
class Module {
 public:
  virtual ~Module() = default;
  virtual std::string name() const = 0;
  // The supported locale equivalent to `locale`, or nothing.
  virtual std::optional<std::string> supportedLocale(const std::string& locale) const = 0;
  virtual std::vector<std::string> supportedLocales() const = 0;
  virtual bool assetsInstalled(const std::string& locale) const = 0;
  // Keeps the locale's assets for this app; failures do not matter.
  virtual void reserve(const std::string&) {}
  // A download of what the locale lacks (it throws on failure), or nothing
  // when nothing can be installed; may throw.
  virtual std::function<void(std::stop_token)> installRequest(const std::string&) { return {}; }
  virtual std::unique_ptr<Analyzer> analyzer(const std::string& locale) = 0;
  // A recognizer for live audio (may block, loading a model), or nothing
  // when the module only reads files.
  virtual std::unique_ptr<LiveRecognizer> liveRecognizer(const std::string&) { return nullptr; }
};

// The transcript of a recording made while it is being recorded: the
// captured samples go to feed() as they come (any thread, cheap: they are
// queued), a worker recognises them meanwhile, and once the audio has ended
// only its last moments remain to decode.
//
//   auto live = OnDeviceSpeech::LiveTranscript::start("", 48000);  // nothing: use the file
//   recorder.setSampleTap([live](auto* s, auto n) { live->feed(s, n); });
//   std::string text = live->finish(stop);                         // a worker
class LiveTranscript {
 public:
  // Starts recognition of audio at `sampleRate` (16 kHz or a multiple),
  // or nothing when the language has no installed module that recognises
  // live audio (nothing is downloaded here).
  static std::shared_ptr<LiveTranscript> start(std::string_view language, int sampleRate);
  // Stops the worker without waiting for it.
  ~LiveTranscript();
  LiveTranscript(const LiveTranscript&) = delete;
  LiveTranscript& operator=(const LiveTranscript&) = delete;

  // Captured samples; an empty call (count 0) ends the audio.
  void feed(const std::int16_t* samples, std::size_t count);
  // Waits (a worker) for the end of the audio and its last results: the
  // final texts as transcribe() joins them. Throws what failed, a
  // runtime_error when `limit` passed first, CancellationError on `stop`.
  std::string finish(std::stop_token stop = {}, std::chrono::milliseconds limit = std::chrono::seconds(10));

  struct State;

 private:
  explicit LiveTranscript(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// The platform's modules, most preferred first (pocketsphinx on Linux).
std::vector<std::shared_ptr<Module>> modules();
// Puts other modules in place (nothing: the platform's again).
void setModules(std::optional<std::vector<std::shared_ptr<Module>>> modules);

// The locale identifier of a language setting: the empty text means the
// current locale (the environment's, as ICU reads it), anything else is
// taken as it is.
std::string localeOf(std::string_view language);
// A locale's name in the user's language ("German (Germany)"), or the
// identifier itself when there is none.
std::string displayName(std::string_view locale);

Readiness readiness(std::string_view language);
// The transcript: final texts, each trimmed, joined with one space; the
// empty text when nothing final was heard. `onDownload` is called once
// before a missing model is downloaded (on this thread; callers hop).
// Throws Failure::unsupportedLanguage, the module's errors, or
// CancellationError when `stop` fires.
std::string transcribe(const std::string& file, std::string_view language, const std::vector<std::string>& vocabulary,
                       const std::function<void()>& onDownload, std::stop_token stop = {});
// The favoured words: "Velmo", then the vocabulary as it is.
std::vector<std::string> analysisContext(const std::vector<std::string>& vocabulary);
// Every locale some module supports, once each, ordered by display name.
std::vector<std::string> supportedLocales();

}  // namespace velmo::OnDeviceSpeech
