// SystemAudioTap: the sound that chosen apps play (the other side of a
// call), captured from the sound server while it keeps playing to the user.
// Every playback stream (sink input) of those apps is recorded from its
// sink's monitor, limited to that one stream; streams that appear later are
// taken in as soon as the server announces them, streams that end are let
// go. The streams are mixed into one stereo float stream at the server's
// rate and handed on in small blocks, one after the other, on the tap's own
// thread ("velmo.callaudio").
//
// The blocks keep the wall clock's time: they add up to the time since the
// tap's time line began (CaptureOptions::since), what no stream played
// being silence. Each stream's sound lies where it was played, also a
// stream that begins late, pauses or resumes, so that the call's words stay
// in time with the microphone's however many streams come and go. A server
// that goes away (restarted, updated) is reached again once a second; the
// time without it is silence.
//
//   SystemAudioTap tap;
//   tap.start({zoomClient}, [&](AudioBlock block) { transcriber.feed(std::move(block)); });
//   ...
//   tap.stop();                                   // the owner stops it before letting it go
//
// start() and stop() block briefly (a few round trips to the server): call
// them from a worker thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/capture_options.h"
#include "platform/streaming_converter.h"

namespace velmo {

class SystemAudioTapError : public std::runtime_error {
 public:
  // "Couldn't record the call's audio (<step>, <status>). Check that the
  // sound server (PulseAudio or PipeWire) is running."
  SystemAudioTapError(std::string step, int status);
  // "tap" (the server), "format", "device" (a stream), "reader" (its
  // connection), "start" (its readiness).
  const std::string& step() const { return step_; }
  // The sound server's error code; 0 when there was none.
  int status() const { return status_; }

 private:
  std::string step_;
  int status_ = 0;
};

class SystemAudioTap {
 public:
  SystemAudioTap();
  ~SystemAudioTap();
  SystemAudioTap(const SystemAudioTap&) = delete;
  SystemAudioTap& operator=(const SystemAudioTap&) = delete;

  // Captures what the clients `processes` (AudioProcesses' objectIDs) play
  // and, when `app` is given, what every client of that app plays, also a
  // client that connects later (AudioProcesses::belongsTo); with neither,
  // every client's sound but this process's own. The ids name clients of
  // the server as it is at the start: after the server restarted, `app` is
  // followed (every client but ours with neither; nobody for ids alone).
  // Returns once the capture runs; `onBuffer` is called on the tap's thread
  // from then on. Throws SystemAudioTapError when there is no server or the
  // capture cannot start; nothing is left running then. A running tap is
  // stopped first.
  void start(std::vector<std::uint32_t> processes, std::function<void(AudioBlock)> onBuffer, std::string app = {},
             CaptureOptions options = {});
  // From now on also captures what every client of `app` plays, now and
  // later (AudioProcesses::belongsTo): another call app in the call. Nothing
  // when the tap captures every client's sound, or runs not. Blocks briefly.
  void follow(const std::string& app);
  // Ends the capture; once it returns, `onBuffer` is not called again.
  // Never fails; does nothing when nothing runs.
  void stop();

  struct Engine;

 private:
  std::unique_ptr<Engine> engine_;
};

}  // namespace velmo
