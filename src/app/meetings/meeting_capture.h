// What the meeting notes take audio and text from: the microphone, the call
// app's sound and one live transcriber per side. The notes drive them from a
// worker thread of their own, so every call here may block; failures are
// exceptions whose what() is the sentence for the user. The app's versions
// wrap the sound server's captures and the on-device recogniser; tests put
// in their own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/capture_options.h"
#include "platform/streaming_converter.h"

namespace velmo {

class MeetingTranscriber {
 public:
  // Called on any thread: the text (trimmed), whether it is settled, and
  // the seconds of audio fed before the speech.
  using OnResult = std::function<void(const std::string& text, bool isFinal, double start)>;
  virtual ~MeetingTranscriber() = default;
  // Returns once it listens; throws when it cannot.
  virtual void start(const std::string& language, const std::vector<std::string>& vocabulary, OnResult onResult) = 0;
  // On the capture's thread; never blocks, never throws.
  virtual void feed(const AudioBlock& block) = 0;
  // Returns once the last result was handed on; also after a failed start.
  virtual void finish() = 0;
  // (any thread) Seconds of audio fed and not recognised yet.
  virtual double pendingSeconds() const { return 0; }
  // (any thread) Ends recognition without waiting for it: the audio fed and
  // not recognised yet is handed back instead (what is being recognised
  // still reaches the handler). Never blocks for long, never throws.
  virtual AudioBlock takeUnheard() = 0;
};

// Both captures hand on blocks that add up to the time since
// `options.since` (silence where nothing was heard), and tell
// `options.onServer` when the sound server goes away and comes back; the
// microphone tells `options.onMicrophone` when the input is no microphone.
class MeetingMicrophone {
 public:
  using OnBuffer = std::function<void(const AudioBlock&)>;
  virtual ~MeetingMicrophone() = default;
  virtual void start(OnBuffer onBuffer, CaptureOptions options) = 0;
  virtual void stop() = 0;
};

class MeetingCallAudio {
 public:
  using OnBuffer = std::function<void(const AudioBlock&)>;
  virtual ~MeetingCallAudio() = default;
  // The sound of those sound-server clients and of every client, also a
  // later one, of the app whose ids start with `app` (when given); every
  // client's but ours for neither.
  virtual void start(std::vector<std::uint32_t> processes, std::string app, OnBuffer onBuffer,
                     CaptureOptions options) = 0;
  // Also the sound of every client of another app, now and later; nothing
  // when it hears every client, or runs not.
  virtual void follow(const std::string& app) = 0;
  virtual void stop() = 0;
};

// The app's own: the sound server's captures and the recogniser.
std::unique_ptr<MeetingTranscriber> makeLiveTranscriber();
std::shared_ptr<MeetingMicrophone> makeMicrophoneCapture();
std::shared_ptr<MeetingCallAudio> makeSystemAudioTap();

}  // namespace velmo
