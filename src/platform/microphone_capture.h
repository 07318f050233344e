// MicrophoneCapture: records the sound server's default input (the user's
// microphone) in its own format and hands it on in blocks of 4096 frames.
// When the default input changes (a headset plugged in, another microphone
// picked in the sound settings), it moves to the new one by itself, in that
// one's format. When the sound server goes away (restarted, updated), it is
// reached again once a second and the default input recorded anew. The
// blocks keep the wall clock's time: what was not recorded (before the
// first stream ran, between two of them, without a server) is handed on as
// silence, so that they add up to the time since CaptureOptions::since.
//
//   MicrophoneCapture mic;
//   mic.start([&](AudioBlock block) { transcriber.feed(std::move(block)); });
//   ...
//   mic.stop();
//
// start() and stop() block briefly (one round trip to the server): call them
// from a worker thread. `onBuffer` runs on the capture's own thread
// ("velmo.mic").
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/capture_options.h"
#include "platform/streaming_converter.h"

namespace velmo {

class MicrophoneCaptureError : public std::runtime_error {
 public:
  enum class Kind {
    noInput,  // no default input, or only a monitor of an output
    engine,   // the sound server could not be reached or would not record
  };
  static MicrophoneCaptureError noInput();
  static MicrophoneCaptureError engine(std::string step, int status);
  Kind kind() const { return kind_; }
  // For `engine`: what failed ("server", "stream", "reader", "start") and
  // the sound server's error code.
  const std::string& step() const { return step_; }
  int status() const { return status_; }

 private:
  MicrophoneCaptureError(Kind kind, std::string step, int status, const std::string& text);
  Kind kind_;
  std::string step_;
  int status_ = 0;
};

class MicrophoneCapture {
 public:
  static constexpr std::size_t kBlockFrames = 4096;

  MicrophoneCapture();
  ~MicrophoneCapture();
  MicrophoneCapture(const MicrophoneCapture&) = delete;
  MicrophoneCapture& operator=(const MicrophoneCapture&) = delete;

  // Records the default input until stop(). Returns once it records; throws
  // MicrophoneCaptureError (nothing is left running then). A running
  // capture is stopped first.
  void start(std::function<void(AudioBlock)> onBuffer, CaptureOptions options = {});
  // Ends the capture; once it returns, `onBuffer` is not called again.
  // Never fails.
  void stop();

  struct Engine;

 private:
  std::unique_ptr<Engine> engine_;
};

}  // namespace velmo
