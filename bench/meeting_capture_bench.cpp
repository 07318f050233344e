// The meeting notes' own capture, on a private sound server: the processor
// time the app's two captures take while a call runs (the microphone in its
// own format in 4096-frame blocks, and the call app's sound from its sink's
// monitor, limited to its stream, 48 kHz stereo float in 20 ms blocks), the
// blocks handed to a feed that only counts them: what the notes cost before
// any recognition. The peer is the sound server's own recorder, `parec`, two
// of them recording the same two streams in the same formats and fragment
// sizes into /dev/null. Rounds of 5 seconds of call, the sides in turns;
// the figures are the medians of the processor time per second of call, in
// percent of one core ("ours_cpu_pct", "parec_cpu_pct").
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "alternate.h"
#include "app/meetings/meeting_capture.h"
#include "platform/audio_processes.h"
#include "pulse/pulse_server.h"
#include "scratch_folder.h"

namespace {

using namespace velmo;
using Clock = std::chrono::steady_clock;

const std::string kData = "/usr/share/pocketsphinx/test/data/";
constexpr auto kRound = std::chrono::seconds(5);

double processSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A child's processor time, user and system, from /proc (it still runs).
double childSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) {
      stime = std::stod(field);
      break;
    }
  }
  return (utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

pid_t startRecorder(const std::vector<std::string>& arguments) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    std::vector<std::string> copy = arguments;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

void endRecorder(pid_t pid) {
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

struct Call {
  std::unique_ptr<test::PulseServer> pulse;
  std::unique_ptr<test::PulseServer::Playback> call, voice;
  std::uint32_t client = 0;     // the call app's client on the server
  std::string sinkInput;        // its stream
  std::string failure;

  Call() {
    pulse = std::make_unique<test::PulseServer>();
    if (!pulse->isRunning()) {
      failure = "the sound server did not start";
      return;
    }
    pulse->exportEnvironment();
    if (!pulse->addSpeechSource("mic") || !pulse->setDefaultSource("mic")) {
      failure = "no microphone";
      return;
    }
    // A long call: the app plays, the user speaks.
    const std::string folder = bench::scratchFolder("velmo-bench-capture");
    std::ifstream in(kData + "numbers.raw", std::ios::binary);
    const std::string once((std::istreambuf_iterator<char>(in)), {});
    {
      std::ofstream out(folder + "/call.raw", std::ios::binary);
      for (int i = 0; i < 200; ++i) out << once;
    }
    call = pulse->play(folder + "/call.raw", {"--format=s16le", "--rate=16000", "--channels=1"},
                       {"application.id=us.zoom.Zoom"});
    voice = pulse->playIntoSource("mic", folder + "/call.raw");
    const auto limit = Clock::now() + std::chrono::seconds(60);
    while (client == 0 && Clock::now() < limit) {
      for (const AudioProcesses::Process& p : AudioProcesses::all())
        if (p.bundleID == "us.zoom.Zoom" && p.isRunningOutput) client = p.objectID;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The call app's stream: the sink input of its client (index, sink,
    // client, ... in each line).
    std::istringstream inputs(pulse->pactl({"list", "short", "sink-inputs"}).value_or(""));
    for (std::string line; std::getline(inputs, line);) {
      std::istringstream fields(line);
      std::string index, sink, owner;
      if (fields >> index >> sink >> owner && owner == std::to_string(client)) sinkInput = index;
    }
    if (client == 0 || sinkInput.empty()) failure = "the call app never played";
  }
};

void CaptureCpuVsParec(benchmark::State& state) {
  static Call call;
  if (!call.failure.empty()) {
    state.SkipWithError(call.failure.c_str());
    return;
  }
  std::atomic<std::uint64_t> frames{0};
  const auto ours = [&]() -> double {
    auto microphone = makeMicrophoneCapture();
    auto callAudio = makeSystemAudioTap();
    try {
      microphone->start([&](const AudioBlock& block) { frames += block.frames(); }, {});
      callAudio->start({call.client}, std::string(), [&](const AudioBlock& block) { frames += block.frames(); }, {});
    } catch (const std::exception& error) {
      std::fprintf(stderr, "bench: %s\n", error.what());
      return -1;
    }
    const double before = processSeconds();
    const auto start = Clock::now();
    std::this_thread::sleep_for(kRound);
    const double cpu = processSeconds() - before;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    microphone->stop();
    callAudio->stop();
    return cpu / wall;
  };
  const auto peer = [&]() -> double {
    const pid_t microphone = startRecorder({"parec", "--device=mic", "--format=s16le", "--rate=16000",
                                            "--channels=1", "--latency-msec=256", "/dev/null"});
    const pid_t monitor = startRecorder({"parec", "--device=" + std::string(test::PulseServer::kSink) + ".monitor",
                                         "--monitor-stream=" + call.sinkInput, "--format=float32le", "--rate=48000",
                                         "--channels=2", "--latency-msec=20", "/dev/null"});
    // Both connected and recording before the round's clock starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double before = childSeconds(microphone) + childSeconds(monitor);
    const auto start = Clock::now();
    std::this_thread::sleep_for(kRound);
    const double cpu = childSeconds(microphone) + childSeconds(monitor) - before;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    endRecorder(microphone);
    endRecorder(monitor);
    return before < 0 ? -1 : cpu / wall;
  };
  for (auto _ : state) {
    const bench::Alternated figures = bench::alternate(5, ours, peer);
    if (figures.failed) state.SkipWithError("a round failed");
    if (frames == 0) state.SkipWithError("the captures handed on nothing");
    state.counters["ours_cpu_pct"] = bench::median(figures.ours) * 100;
    state.counters["parec_cpu_pct"] = bench::median(figures.peer) * 100;
    state.counters["ratio"] = bench::median(figures.peer) > 0 ? bench::median(figures.ours) / bench::median(figures.peer) : 0;
    state.counters["load1"] = std::max(figures.loadBefore, figures.loadAfter);
  }
}
BENCHMARK(CaptureCpuVsParec)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
