// The desktop app's start, in a headless X session of its own with a tray
// host (trayer), as the desktop tests run:
//   - ColdStart: from starting `velmo` (no Velmo running) until its icon is
//     in the tray; the shortcuts, registered on the next turn of the app's
//     event loop, are checked after each start; median of 10.
//   - IdleMemory: the resident memory of the app 3 seconds after its start,
//     the part of it not backed by files (the app's own) and its threads
//     (their names in the label).
//   - Forward: a later `velmo velmo://palette` handing its link to the
//     running app, from its start to its exit; median of 10.
//   - ColdStartVsTrayFloor: the cold start beside a Qt Widgets program that
//     shows one tray icon, from start to icon (alternated, medians of 9;
//     goal at most 1.3 times the floor).
//   - ForwardVsQtCoreFloor: the hand-over beside a Qt Core program that reads
//     one line, answers and ends, each from start to exit (alternated,
//     medians of 15; goal at most 2 times the floor).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "alternate.h"
#include "x11/tray_host.h"
#include "x11/x11_session.h"
#include "run.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace velmo;

std::unique_ptr<test::x11::TrayHost> tray;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Whether another client holds Alt+Space (our own grab of it is refused).
// A grab of ours that succeeds is let go at once, but could take the key
// from a launch still under way, which then takes it on its next try.
bool altSpaceIsHeld() {
  Display* d = XOpenDisplay(nullptr);
  static int error = 0;
  error = 0;
  XSync(d, False);
  XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
    error = e->error_code;
    return 0;
  });
  const KeyCode space = XKeysymToKeycode(d, XK_space);
  XGrabKey(d, space, Mod1Mask, DefaultRootWindow(d), True, GrabModeAsync, GrabModeAsync);
  XSync(d, False);
  if (error == 0) XUngrabKey(d, space, Mod1Mask, DefaultRootWindow(d));
  XSync(d, False);
  XSetErrorHandler(previous);
  XCloseDisplay(d);
  return error == BadAccess;
}

std::unique_ptr<process::Child> startApp() {
  process::Options options;
  options.executable = VELMO_EXECUTABLE;
  return process::Child::start(options);
}

void stopApp(std::unique_ptr<process::Child>& app) {
  ::kill(app->pid(), SIGTERM);
  app->wait();
  app.reset();
}

void ColdStart(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = Clock::now();
    auto app = startApp();
    const bool shown = test::x11::waitUntil([&] { return tray->iconOf(app->pid()).has_value(); },
                                            std::chrono::seconds(30));
    state.SetIterationTime(seconds(Clock::now() - start));
    if (!shown) state.SkipWithError("the tray icon did not show");
    // The icon comes first at start and the shortcuts on the event loop's
    // next turn: asked until they are in. (A grab of ours in the moment
    // before the app's own takes the key from it; the app takes it on its
    // next try, so the check still ends.)
    if (!test::x11::waitUntil([] { return altSpaceIsHeld(); }, std::chrono::seconds(20)))
      state.SkipWithError("the open shortcut was not registered");
    stopApp(app);
  }
}
BENCHMARK(ColdStart)->UseManualTime()->Iterations(1)->Repetitions(10)->ReportAggregatesOnly(true)->Unit(
    benchmark::kMillisecond);

// A figure of the process's status ("VmRSS:", "RssAnon:", "Threads:").
long statusFigure(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  return -1;
}

// The process's threads by name, with how many have each ("gmain, velmo.sound x2").
std::string threadNames(pid_t pid) {
  std::map<std::string, int> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    ++names[name];
  }
  std::string out;
  for (const auto& [name, count] : names)
    out += (out.empty() ? "" : ", ") + name + (count > 1 ? " x" + std::to_string(count) : "");
  return out;
}

void IdleMemory(benchmark::State& state) {
  for (auto _ : state) {
    auto app = startApp();
    test::x11::waitUntil([&] { return tray->iconOf(app->pid()).has_value(); }, std::chrono::seconds(30));
    test::x11::waitUntil([] { return false; }, std::chrono::seconds(3));
    state.counters["rss_MB"] = static_cast<double>(statusFigure(app->pid(), "VmRSS:")) / 1024.0;
    state.counters["own_MB"] = static_cast<double>(statusFigure(app->pid(), "RssAnon:")) / 1024.0;
    state.counters["threads"] = static_cast<double>(statusFigure(app->pid(), "Threads:"));
    state.SetLabel(threadNames(app->pid()));
    stopApp(app);
  }
}
BENCHMARK(IdleMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void Forward(benchmark::State& state) {
  auto app = startApp();
  test::x11::waitUntil([&] { return tray->iconOf(app->pid()).has_value(); }, std::chrono::seconds(30));
  // A later start meets an app that has finished starting (its first-run
  // window open, the keyring read): let it settle before the clock runs.
  test::x11::waitUntil([] { return false; }, std::chrono::seconds(2));
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto result = test::x11::run({VELMO_EXECUTABLE, "velmo://palette"});
    state.SetIterationTime(seconds(Clock::now() - start));
    if (result.status != 0) state.SkipWithError("the link was not handed over");
  }
  stopApp(app);
}
BENCHMARK(Forward)->UseManualTime()->Iterations(1)->Repetitions(10)->ReportAggregatesOnly(true)->Unit(
    benchmark::kMillisecond);

// From starting `executable` until its icon is in the tray; the program is
// ended afterwards, untimed. Negative when no icon showed.
double startToTrayIcon(const std::string& executable) {
  process::Options options;
  options.executable = executable;
  const auto start = Clock::now();
  auto app = process::Child::start(options);
  const bool shown =
      test::x11::waitUntil([&] { return tray->iconOf(app->pid()).has_value(); }, std::chrono::seconds(30));
  const double elapsed = seconds(Clock::now() - start);
  stopApp(app);
  return shown ? elapsed : -1;
}

void ColdStartVsTrayFloor(benchmark::State& state) {
  for (auto _ : state) {
    const bench::Alternated figures =
        bench::alternate(9, [] { return startToTrayIcon(VELMO_EXECUTABLE); },
                         [] { return startToTrayIcon(VELMO_TRAY_PEER); });
    bench::report(state, figures, "tray_floor");
  }
}
BENCHMARK(ColdStartVsTrayFloor)->Iterations(1)->Unit(benchmark::kMillisecond);

// The floor's run: start, one line in, its answer out, and its exit.
double qtCoreFloorToExit() {
  process::Options options;
  options.executable = VELMO_QTCORE_PEER;
  const auto start = Clock::now();
  auto peer = process::Child::start(options);
  peer->write("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
  const bool answered = peer->readLine({}, process::Seconds(60)).has_value();
  const int status = peer->wait();
  const double elapsed = seconds(Clock::now() - start);
  return answered && status == 0 ? elapsed : -1;
}

void ForwardVsQtCoreFloor(benchmark::State& state) {
  auto app = startApp();
  test::x11::waitUntil([&] { return tray->iconOf(app->pid()).has_value(); }, std::chrono::seconds(30));
  test::x11::waitUntil([] { return false; }, std::chrono::seconds(2));
  for (auto _ : state) {
    const bench::Alternated figures = bench::alternate(
        15,
        [] {
          process::Options options;
          options.executable = VELMO_EXECUTABLE;
          options.arguments = {"velmo://palette"};
          const auto start = Clock::now();
          const int status = process::Child::start(options)->wait();
          return status == 0 ? seconds(Clock::now() - start) : -1.0;
        },
        qtCoreFloorToExit);
    bench::report(state, figures, "qtcore_floor");
  }
  stopApp(app);
}
BENCHMARK(ForwardVsQtCoreFloor)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Runs again inside a headless X session of its own.
  test::x11::runInOwnSession(argc, argv);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  tray = std::make_unique<test::x11::TrayHost>();
  if (!tray->ready()) {
    std::fprintf(stderr, "bench: the tray host did not start\n");
    return 1;
  }
  const int status = velmo::bench::runSpecified();
  tray.reset();
  return status;
}
