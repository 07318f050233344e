// A private PulseAudio server for tests, so that sound can be played and
// recorded without touching (or needing) the machine's own sound setup.
//
//   velmo::test::PulseServer pulse;                 // starts it; ends it by pid in the destructor
//   ASSERT_TRUE(pulse.isRunning()) << pulse.log();
//   pulse.exportEnvironment();                      // PULSE_SERVER etc. for this process's clients
//   auto rec = pulse.record();                      // parec on the sink's monitor
//   ... play something ...
//   EXPECT_TRUE(QTest::qWaitFor([&] { return rec->peak() > 0.01f; }, 10000));
//
// Qt Multimedia's sound client needs the GUI thread's event loop, so a Qt
// test waits with QTest::qWaitFor rather than the blocking waits below.
//
// The server runs `pulseaudio -n` (no default configuration) with its own
// runtime and state folders in a temporary folder, a native socket there,
// anonymous access, no autospawn for its clients, no D-Bus, and a null sink
// "velmo_test" (48 kHz stereo) as the default sink; its monitor source
// "velmo_test.monitor" records what was played. For voice tests,
// addSpeechSource makes a microphone that plays nothing but silence until
// playIntoSource speaks a file into it, in real time (a null sink clocks it;
// the source is a remap of that sink's monitor).
//
// Call exportEnvironment() before the code under test makes its first sound
// connection: Qt Multimedia connects once per process.
//
// The server and every helper it starts end with the test process, also when
// it crashes or is killed; they end with the thread that made them, so make
// the server (and its recordings and playbacks) on the main thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmo::test {

class PulseServer {
 public:
  static constexpr const char* kSink = "velmo_test";

  PulseServer();
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  bool isRunning() const;
  // Ends the server and starts it again at the same address, as a desktop's
  // sound server is restarted: every client loses its connection, and the
  // sources and sinks added since are gone. False when it did not come back.
  bool restart();
  // The two halves of restart(), for a test that looks at what happens
  // while there is no server: stop() ends it (every client loses its
  // connection), start() brings it back at the same address.
  void stop();
  bool start();
  // The server's log, for failure messages.
  std::string log() const;
  // "unix:<folder>/native".
  std::string serverAddress() const;
  // Sets PULSE_SERVER, PULSE_CLIENTCONFIG (autospawn off) and
  // PULSE_RUNTIME_PATH for this process and the children it starts.
  void exportEnvironment() const;

  // Runs `pactl ARGS…` against this server; its standard output, or nothing
  // when it failed.
  std::optional<std::string> pactl(const std::vector<std::string>& args) const;
  // The number of playback streams (sink inputs) open now.
  int sinkInputCount() const;

  // Records the sink's monitor as 48 kHz stereo float until destroyed.
  class Recording {
   public:
    ~Recording();
    // The largest absolute sample recorded so far.
    float peak() const;
    // Waits (bounded) until a sample louder than `threshold` was recorded.
    bool waitForPeak(float threshold, std::chrono::milliseconds limit) const;
    // Waits (bounded) until at least `seconds` of sound were recorded.
    bool waitForSeconds(double seconds, std::chrono::milliseconds limit) const;
    double seconds() const;
    // What was recorded so far, interleaved stereo.
    std::vector<float> samples() const;

   private:
    friend class PulseServer;
    pid_t pid_ = -1;
    std::string file_;
  };
  std::unique_ptr<Recording> record() const;

  // A source named `name` that plays the 16-bit mono 16 kHz samples of
  // `rawFile` as if spoken into a microphone, then silence.
  bool addFileSource(const std::string& name, const std::string& rawFile) const;

  // A source named `name` (16 kHz mono) that records silence until
  // playIntoSource() speaks into it.
  bool addSpeechSource(const std::string& name) const;
  // The same as a USB headset's microphone (a module-virtual-source), which
  // unplug() takes away again.
  bool addHeadset(const std::string& name) const;
  // Takes the source `name` away as unplugging its device does: the server
  // moves (or ends) whatever records it, and picks another default.
  bool unplug(const std::string& name) const;
  // Makes `name` the server's default source (the microphone of the code
  // under test).
  bool setDefaultSource(const std::string& name) const;

  // Plays a file into the source `name` in real time: a ".wav" file as it
  // is, any other file as raw 16-bit mono 16 kHz samples.
  class Playback {
   public:
    ~Playback();
    // Waits (bounded) until the whole file was played.
    bool waitForEnd(std::chrono::milliseconds limit);
    // Without waiting: nothing while it plays, else whether it played the
    // whole file.
    std::optional<bool> poll();
    pid_t pid() const { return pid_; }

   private:
    friend class PulseServer;
    pid_t pid_ = -1;
    std::optional<bool> ended_;
  };
  std::unique_ptr<Playback> playIntoSource(const std::string& name, const std::string& file) const;

  // Records from the default source the way a call app takes the
  // microphone (parecord, into nothing) until the handle goes; `properties`
  // as for play().
  std::unique_ptr<Playback> takeMicrophone(const std::vector<std::string>& properties) const;

  // A call app's stream that the test pauses and resumes (the player of
  // tests/fixtures/pulse_player.cpp): it plays a raw file described by
  // `rawFormat` ({"--format=s16le", "--rate=16000", "--channels=1"}) on
  // `sink` (the default sink when empty), with `properties` as for play(),
  // keeping `latencyMs` in hand.
  class Player {
   public:
    ~Player();
    // Waits (bounded) for the player's next line that begins with `word`;
    // the rest of that line. Nothing when the player ended or said nothing
    // of the kind in time.
    std::optional<std::string> waitFor(const std::string& word, std::chrono::milliseconds limit);
    // Pauses or resumes the stream; true once the server did it.
    bool cork(std::chrono::milliseconds limit);
    bool uncork(std::chrono::milliseconds limit);
    pid_t pid() const { return pid_; }

   private:
    friend class PulseServer;
    bool say(const std::string& line);
    pid_t pid_ = -1;
    int in_ = -1;   // its standard input
    int out_ = -1;  // its standard output
    std::string buffered_;
  };
  std::unique_ptr<Player> player(const std::string& file, const std::vector<std::string>& rawFormat,
                                 const std::vector<std::string>& properties, int latencyMs = 100,
                                 const std::string& sink = {}) const;

  // Plays a file on the default sink the way an app does (paplay): a ".wav"
  // file as it is, any other file as raw samples described by `rawFormat`
  // (e.g. {"--format=s16le", "--rate=16000", "--channels=1"}). `properties`
  // ("application.id=us.zoom.Zoom", …) are set on the client and its stream.
  std::unique_ptr<Playback> play(const std::string& file, const std::vector<std::string>& rawFormat,
                                 const std::vector<std::string>& properties = {}) const;

 private:
  void launch();
  bool addMicrophone(const std::string& name, const std::string& module) const;
  std::unique_ptr<Playback> startPlayer(std::vector<std::string> options, int latencyMs, const std::string& file,
                                        const std::vector<std::string>& rawFormat,
                                        std::vector<std::pair<std::string, std::string>> env,
                                        const std::string& log) const;

  std::string folder_;
  pid_t pid_ = -1;
  mutable std::vector<std::unique_ptr<Playback>> feeders_;
};

// What a capture told of its sound server (its onServer callback, on the
// capture's thread): false when it went away, true once it was back.
class ServerReports {
 public:
  std::function<void(bool)> sink() {
    return [this](bool connected) {
      std::lock_guard lock(mutex_);
      told_.push_back(connected);
    };
  }
  std::vector<bool> told() const {
    std::lock_guard lock(mutex_);
    return told_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<bool> told_;
};

}  // namespace velmo::test
