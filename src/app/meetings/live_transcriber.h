// LiveTranscriber: one side of a call (the microphone, or the call's sound)
// turned into text on this computer while it is heard. Captured blocks are
// converted to the recogniser's 16 kHz mono and queued without limit; a
// worker of its own recognises them, and every result goes to the owner's
// handler on that worker: tentative texts while someone speaks, a final text
// when the stretch of speech ends. A result's start is the seconds of audio
// fed to this transcriber before that speech began; each transcriber counts
// from its own first block.
//
//   LiveTranscriber others;
//   others.start("", vocabulary, [](std::string text, bool isFinal, double start) { ... });  // a worker
//   tap.start(apps, [&](AudioBlock b) { others.feed(std::move(b)); });
//   ...
//   tap.stop();
//   others.finish();                 // a worker: returns after the last result was handed on
//
// One transcriber serves one meeting. The owner calls finish() before
// letting it go, also after a failed start.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/streaming_converter.h"

namespace velmo {

class LiveTranscriberError : public std::runtime_error {
 public:
  enum class Kind {
    unsupportedLanguage,  // "On-device dictation doesn't support <language> yet. Meeting notes …"
    recognizer,           // the speech model would not load
  };
  LiveTranscriberError(Kind kind, std::string locale, const std::string& text);
  Kind kind() const { return kind_; }
  // The locale asked for.
  const std::string& locale() const { return locale_; }

 private:
  Kind kind_;
  std::string locale_;
};

class LiveTranscriber {
 public:
  // Called on the transcriber's worker, one result at a time, in order.
  using OnResult = std::function<void(std::string text, bool isFinal, double start)>;

  LiveTranscriber();
  // Ends the worker without waiting for the rest of the audio; the owner
  // calls finish() first.
  ~LiveTranscriber();
  LiveTranscriber(const LiveTranscriber&) = delete;
  LiveTranscriber& operator=(const LiveTranscriber&) = delete;

  // `language`: a locale identifier, empty for the user's own. The
  // vocabulary is not used: the recogniser cannot favour words. Blocks while
  // the speech model loads (a worker thread); returns once fed audio is
  // heard. Throws LiveTranscriberError.
  void start(const std::string& language, const std::vector<std::string>& vocabulary, OnResult onResult);
  // A captured block in any format the converter takes; never waits, never
  // fails. Dropped before start() succeeded, after finish(), or when it
  // converts to nothing.
  void feed(AudioBlock block);
  // Ends the input, lets the recogniser finish what it heard, and returns
  // after the last result was handed on. At once when nothing was started.
  void finish();
  // (any thread) Seconds of fed audio the recogniser has not taken yet.
  double pendingSeconds() const;
  // (any thread) Ends the input like finish() without waiting: the fed
  // audio the recogniser has not taken yet comes back (16 kHz mono 16-bit)
  // instead of being recognised; the stretch it is working on still ends
  // in results. finish() still joins the worker afterwards.
  AudioBlock takeUnheard();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace velmo
