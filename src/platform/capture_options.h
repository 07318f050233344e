// CaptureOptions: what the meeting captures (MicrophoneCapture,
// SystemAudioTap) are told besides where to send their blocks: when their
// time line begins, and whom to tell that the sound server went away or came
// back, or that no microphone is the input now.
#pragma once

#include <chrono>
#include <functional>

namespace velmo {

struct CaptureOptions {
  using Clock = std::chrono::steady_clock;
  // The first block handed on begins here: what came before the capture
  // could hear (it connects, its streams start) is handed on as silence, and
  // so is a time without a server, so that a capture's blocks add up to the
  // time since. Now when not given.
  Clock::time_point since = Clock::now();
  // On the capture's thread: false when the sound server went away (the
  // capture then tries to reach it again once a second, as long as it
  // runs), true once it is back. May be empty.
  std::function<void(bool connected)> onServer;
  // The microphone capture's, on its thread: false when the default input
  // became something that is no microphone (a monitor of an output, as the
  // server makes one the default when the last microphone goes), so that
  // nothing is recorded; true once a microphone is recorded again. May be
  // empty.
  std::function<void(bool hearing)> onMicrophone;
};

}  // namespace velmo
