// AudioRecorder: records the microphone (the sound server's default input,
// through the sound server's own client in the sound layer's library,
// SoundLayer, opened off the GUI thread by the first recording) into an
// AAC/MPEG-4 file, with a live loudness meter and a time limit after which
// it stops by itself.
//
//   auto* r = new AudioRecorder(path, {}, this);
//   r->record(120, [](std::optional<AudioRecorder::Failure> f) { ... });   // GUI thread, later
//   r->averagePower();   // dB of the latest 50 ms, -160 when silent
//   r->stop();           // returns at once; the file is completed off this thread
//   AudioRecorder::waitUntilWritten(path, stop);   // on a worker, before reading the file
//
// Capture, encoding and writing run on one audio thread shared by every
// recorder; nothing here ever waits on the calling thread. The microphone is
// captured at 48 kHz (the rate sound servers open at once) and converted to
// the file's rate by the encoder. Linux has no per-app microphone permission:
// a missing or unusable input is a failure to start.
#pragma once

#include <QObject>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/aac_file_writer.h"

namespace velmo {

class AudioRecorder : public QObject {
  Q_OBJECT

 public:
  static constexpr int kCaptureRate = 48000;
  // Every delivery of the microphone covers about this long.
  static constexpr int kChunkMs = 50;
  static constexpr double kSilentPower = -160;

  struct Failure {
    enum class Kind {
      create,        // the file could not be made
      start,         // the input would not start, or the sound server is out of reach
      noMicrophone,  // no input to record, or only a monitor of an output
    };
    Kind kind;
    std::string message;  // for the log
  };

  // Nothing is opened yet. `device` names an input of the sound server; empty
  // means the default input.
  explicit AudioRecorder(std::string path, AacFileWriter::Format format = {}, std::string device = {},
                         QObject* parent = nullptr);
  // Stops a recording that still runs (its file is still completed).
  ~AudioRecorder() override;

  // Creates the file and starts the microphone; records for at most
  // `maxSeconds` of sound. Called on the GUI thread; the input is reached on
  // the audio thread. `done` runs on this object's thread: with nothing
  // once recording runs, else with what failed (the file is then gone).
  void record(double maxSeconds, std::function<void(std::optional<Failure>)> done);
  // From a successful start until stop(), the time limit or a lost input.
  bool isRecording() const;
  // Why a recording ended by itself; none while it runs or when it was
  // stopped.
  enum class Ending { none, limit, inputLost };
  Ending ending() const;
  // The average power of the latest delivery, in dB (0 is full scale).
  double averagePower() const;
  // The average power of the loudest delivery since the last call
  // (kSilentPower when none came): what a reader that comes late missed.
  double takeLoudestPower();
  // Seconds of sound recorded so far.
  double currentTime() const;
  // Ends the recording at once. The file is completed on the audio thread;
  // readers wait for it with waitUntilWritten().
  void stop();
  // Ends the recording at once and deletes its file once the audio thread
  // is done with it (also a start still under way).
  void discard();

  const std::string& path() const { return path_; }

  // Sees every captured buffer (kCaptureRate, mono) on the audio thread as
  // it is delivered, then one empty call (null, 0) when the recording ends.
  // It must be quick: capture waits for it. Set before record().
  using SampleTap = std::function<void(const std::int16_t* samples, std::size_t count)>;
  void setSampleTap(SampleTap tap) { tap_ = std::move(tap); }

  // Waits until no recorder is completing the file at `path` (at once when
  // none is). False when `limit` passed first or `stop` was requested.
  static bool waitUntilWritten(const std::string& path, std::stop_token stop = {},
                               std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Completes every recording still running and ends the audio thread; done
  // at quit and, at the latest, when the application object goes (tests
  // call it before their sound server goes). A later record()
  // starts the thread again. Blocks until the files are complete.
  static void shutdown();
  // The loudness in dB of 16-bit samples (their root mean square against
  // full scale), kSilentPower for silence or no samples.
  static double powerOf(const std::int16_t* samples, std::size_t count);
  // Whether the sound server offers a microphone (any input but the
  // monitors of outputs). GUI thread; reads the sound server's cached list,
  // false until the sound layer is open (the first call opens it).
  static bool hasMicrophone();

  // What a recording tells its recorder from the audio thread (sound_layer.h).
  struct Shared;

 private:
  void end(bool discard);

  std::string path_;
  AacFileWriter::Format format_;
  std::string device_;
  SampleTap tap_;
  std::shared_ptr<Shared> shared_;
  QObject* engine_ = nullptr;  // the sound layer's, lives on the audio thread
  // While the sound layer opens for a record(): whether it was ended
  // meanwhile, and whether discarded.
  bool opening_ = false;
  std::optional<bool> endedWhileOpening_;
};

}  // namespace velmo
