// SoundLayer: the sound output through Qt Multimedia (with the sound server's
// client library and Qt Network under it) and the meeting captures on the
// sound server's own client library, kept in libvelmo_sound.so
// (src/platform/sound) and opened with the first sound or capture, so the
// app's start never loads them. AudioOutput, MicrophoneCapture,
// SystemAudioTap and AudioProcesses are its public faces.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio_output.h"
#include "platform/audio_processes.h"
#include "platform/microphone_capture.h"
#include "platform/system_audio_tap.h"

namespace velmo {

// The stream of one AudioOutput; it lives on the output's audio thread.
class SoundOutputStream : public QObject {
 public:
  // GUI thread (Qt Multimedia's device list is read there): takes the
  // default output now and gives the play to run on the audio thread.
  virtual std::function<void()> play(int voice, AudioOutput::Samples samples, float volume) = 0;
  // Audio thread: stops every voice and closes the stream.
  virtual void pause() = 0;

 protected:
  explicit SoundOutputStream(AudioOutput& owner) : owner_(owner) {}
  // Audio thread: what the stream did, told to the output.
  void opened();
  void dropped();
  void setRunning(bool running);

 private:
  AudioOutput& owner_;
};

// A running capture; letting it go ends it.
struct MicrophoneCapture::Engine {
  virtual ~Engine() = default;
};
struct SystemAudioTap::Engine {
  virtual ~Engine() = default;
};

// What AudioProcesses reads: the latest snapshot of the server's clients
// and how many connections were tried.
struct AudioClients {
  std::vector<AudioProcesses::Process> processes;
  bool microphoneRunning = true;  // not known: taken as in use
  bool ready = false;
  int tries = 0;
};

class SoundLayer {
 public:
  static constexpr std::string_view layerName = "sound";

  virtual ~SoundLayer() = default;
  virtual SoundOutputStream* outputStream(AudioOutput& owner, int voices) = 0;
  // Worker threads: a capture once it records (MicrophoneCapture::start,
  // SystemAudioTap::start tell what they throw).
  virtual std::unique_ptr<MicrophoneCapture::Engine> startMicrophone(std::function<void(AudioBlock)> onBuffer,
                                                                     CaptureOptions options) = 0;
  virtual std::unique_ptr<SystemAudioTap::Engine> startCallAudio(std::vector<std::uint32_t> processes,
                                                                 std::function<void(AudioBlock)> onBuffer,
                                                                 std::string app, CaptureOptions options) = 0;
  // Any thread, never waits: the first call starts following the server.
  virtual AudioClients audioClients() = 0;

  // The layer, its library opened on first use. Throws LayerLoader::Missing.
  static SoundLayer& get();
  // The layer when its library is open already, else null; never opens it
  // and never waits (also while another thread opens a library).
  static SoundLayer* ifOpen();
  // Opens the library on a worker thread, once per process; a missing
  // library is logged.
  static void openInBackground();
  // Opens the library on a worker thread, then runs `then` on the GUI
  // thread (open or not: ifOpen() tells) unless `context` is gone.
  static void openAhead(QObject* context, std::function<void()> then);
};

}  // namespace velmo

// The library's one export.
extern "C" __attribute__((visibility("default"))) velmo::SoundLayer* velmo_sound_layer();
