// SoundLayer: the sound output, the voice recorder and the meeting captures
// on the sound server's client library, and the device lists through Qt
// Multimedia (with Qt Network under it), kept in libvelmo_sound.so
// (src/platform/sound) and opened with the first sound or capture, so the
// app's start never loads them. AudioOutput, MicrophoneCapture,
// SystemAudioTap and AudioProcesses are its public faces.
#pragma once

#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio_output.h"
#include "platform/audio_processes.h"
#include "platform/audio_recorder.h"
#include "platform/audio_stream_player.h"
#include "platform/microphone_capture.h"
#include "platform/system_audio_tap.h"

namespace velmo {

// The stream of one AudioOutput; it lives on the output's audio thread.
class SoundOutputStream : public QObject {
 public:
  // GUI thread (Qt Multimedia's device list is read there): takes the
  // default output now and gives the play to run on the audio thread.
  virtual std::function<void()> play(int voice, AudioOutput::Samples samples, float volume) = 0;
  // GUI thread: reads what play() reads here once, so that the first play
  // sets up nothing on this thread.
  virtual void prepare() = 0;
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

// The output of one AudioStreamPlayer; it lives on the player's output
// thread.
class AudioStreamEngine : public QObject {
 public:
  // A stream began: make sure the output runs.
  virtual void wake() = 0;
  // Closes the output.
  virtual void close() = 0;
};

struct AudioRecorder::Shared {
  std::atomic<bool> recording{false};
  std::atomic<double> power{kSilentPower};
  // The loudest delivery's power since the GUI thread last took it.
  std::atomic<double> loudestPower{kSilentPower};
  std::atomic<std::int64_t> frames{0};
  std::atomic<AudioRecorder::Ending> ending{AudioRecorder::Ending::none};
};

// What an AudioRecorder asks the layer to record.
struct AudioRecording {
  // GUI thread: what failed, if anything, once the recording runs; and the
  // recording it is about.
  using Started = std::function<void(std::optional<AudioRecorder::Failure>, QObject* recording)>;
  std::shared_ptr<AudioRecorder::Shared> shared;
  std::string path;
  AacFileWriter::Format format;
  std::string device;
  double maxSeconds = 0;
  AudioRecorder::SampleTap tap;
};

// The platform library's list of files being written: a recording tells it
// when its file is complete (or gone).
void recordingCompleted(const std::string& path);

// A running capture; letting it go ends it.
struct MicrophoneCapture::Engine {
  virtual ~Engine() = default;
};
struct SystemAudioTap::Engine {
  virtual ~Engine() = default;
  // SystemAudioTap::follow.
  virtual void follow(const std::string& app) = 0;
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

  // Owner's thread: follows the default output for a player's streams,
  // read now and whenever the outputs change, and on readOutput().
  virtual std::shared_ptr<SoundOutputChoice> followOutputs(QObject* owner) = 0;
  virtual void readOutput(SoundOutputChoice& output) = 0;
  virtual AudioStreamEngine* streamEngine(std::shared_ptr<AudioStreamPlayer::Queue> queue,
                                          std::shared_ptr<SoundOutputChoice> output) = 0;

  // GUI thread: starts a recording on the recorders' audio thread, which
  // reaches the input; `started` follows. Gives the
  // recording, to be let go with releaseRecording().
  virtual QObject* startRecording(const AudioRecording& recording, AudioRecording::Started started) = 0;
  // Ends the recording and completes (or, discarded, deletes) its file on
  // the audio thread.
  virtual void releaseRecording(QObject* recording, bool discard) = 0;
  // AudioRecorder::shutdown().
  virtual void shutdownRecordings() = 0;
  // AudioRecorder::hasMicrophone().
  virtual bool hasMicrophone() = 0;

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
