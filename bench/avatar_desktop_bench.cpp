// The avatar window on a real X desktop (Xvfb 1280x800, openbox), in a
// session of its own; run it once as is (no compositor) and once with
// VELMO_X11_COMPOSITOR=picom for the two compositor states.
//
// TimerToShapedWindow: what one frame timer costs with the heaviest frame
// (delighted, confetti, the status glow lit): the frame worked out, the
// window repainted, and without a compositor cut to its shown pixels, until
// the X server has it all (XSync). The peer: the same window repainted with
// an unchanged frame and its last shape sent again, the least a frame can
// cost through X. Reported: median and maximum of 300 in milliseconds.
// Goal: both at most 2 ms.
//
// IdleCpu: the process's CPU time (/proc utime + stime, via getrusage) over
// VELMO_BENCH_IDLE_SECONDS (60 when unset) with the avatar shown and the
// pointer still, as a share of one core: the default avatar (calm, idle
// phase), asleep, and with sparkles; the peer is the same process with the
// avatar hidden over the same time. Goal: at most 1 % for the default.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "alternate.h"
#include "app/avatar/avatar_model.h"
#include "app/avatar/avatar_stage.h"
#include "app/avatar/avatar_window.h"
#include "app/foundation/app_settings.h"
#include "app/look/window_utilities.h"
#include "platform/window_shape.h"
#include "platform/x11_display.h"
#include "x11/x11_session.h"
#include "run.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace velmo;

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return s(usage.ru_utime) + s(usage.ru_stime);
}

int idleSeconds() {
  const char* text = std::getenv("VELMO_BENCH_IDLE_SECONDS");
  return text ? std::max(1, std::atoi(text)) : 60;
}

// Runs the event loop for `seconds`: the timers fire as they would.
void idleFor(int seconds) {
  QEventLoop loop;
  QTimer::singleShot(std::chrono::seconds(seconds), &loop, &QEventLoop::quit);
  loop.exec();
}

void sync() {
  if (Display* d = x11::display()) XSync(d, False);
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
  double median = 0;
  double max = 0;
};

Figures summary(std::vector<double> values) {
  Figures f;
  f.median = bench::median(values);
  f.max = values.empty() ? 0 : *std::max_element(values.begin(), values.end());
  return f;
}

const char* stateName() { return WindowShape::compositorRunning() ? "composited" : "bare"; }

void TimerToShapedWindow(benchmark::State& state) {
  AppSettings& settings = AppSettings::shared();
  settings.setAvatarHalo(AvatarHalo::status);
  settings.setAvatarEffect(AvatarEffect::confetti);
  AvatarStage::shared().setReaction(AvatarStage::Reaction{Mood::delighted, dates::now() + std::chrono::hours(1)});
  AvatarModel model(&settings, &AvatarStage::shared(), [] { return 0.0; });
  model.setHovering(true);  // the glow lit
  AvatarWindow window(&model);
  window.move(500, 300);
  window.show();
  test::x11::waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); });
  for (auto _ : state) {
    std::vector<double> ours, peer;
    for (int i = 0; i < 300; ++i) {
      // The clock moves between two frames: each one is new.
      test::x11::waitUntil([] { return false; }, std::chrono::milliseconds(2));
      const auto start = Clock::now();
      window.view()->advance();
      window.repaint();
      sync();
      ours.push_back(ms(Clock::now() - start));

      const auto again = Clock::now();
      window.repaint();
      if (!window.isComposited()) WindowShape::cut(&window, window.mask());
      sync();
      peer.push_back(ms(Clock::now() - again));
    }
    const Figures o = summary(ours), p = summary(peer);
    state.SetIterationTime(o.median / 1000);
    state.counters["median_ms"] = o.median;
    state.counters["max_ms"] = o.max;
    state.counters["peer_median_ms"] = p.median;
    state.counters["peer_max_ms"] = p.max;
    state.counters["load"] = bench::loadAverage();
    state.SetLabel(stateName());
  }
  window.hide();
  AvatarStage::shared().setReaction(std::nullopt);
  settings.setAvatarEffect(AvatarEffect::none);
  settings.setAvatarHalo(AvatarHalo::none);
}
BENCHMARK(TimerToShapedWindow)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// One idle phase: the window shown as `dress` sets it up, the pointer far
// away and still; the share of one core in per cent, against the hidden
// window over the same time.
void idleCpu(benchmark::State& state, const std::function<void(AppSettings&)>& dress, double idle) {
  AppSettings& settings = AppSettings::shared();
  dress(settings);
  AvatarModel model(&settings, &AvatarStage::shared(), [idle] { return idle; });
  AvatarWindow window(&model);
  window.move(500, 300);
  test::x11::run({"xdotool", "mousemove", "5", "5"});
  for (auto _ : state) {
    window.show();
    test::x11::waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); });
    const int seconds = idleSeconds();
    double before = cpuSeconds();
    idleFor(seconds);
    const double shown = (cpuSeconds() - before) / seconds * 100;
    window.hide();
    before = cpuSeconds();
    idleFor(seconds);
    const double hidden = (cpuSeconds() - before) / seconds * 100;
    state.SetIterationTime(seconds);
    state.counters["cpu_percent"] = shown;
    state.counters["hidden_cpu_percent"] = hidden;
    state.counters["load"] = bench::loadAverage();
    state.SetLabel(stateName());
  }
  settings.setAvatarEffect(AvatarEffect::none);
  settings.setSleepAfterMinutes(0);
}

void IdleCpuDefault(benchmark::State& state) {
  idleCpu(state, [](AppSettings&) {}, 0);
}
BENCHMARK(IdleCpuDefault)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void IdleCpuAsleep(benchmark::State& state) {
  idleCpu(state, [](AppSettings& s) { s.setSleepAfterMinutes(1); }, 3600);
}
BENCHMARK(IdleCpuAsleep)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void IdleCpuSparkles(benchmark::State& state) {
  idleCpu(state, [](AppSettings& s) { s.setAvatarEffect(AvatarEffect::sparkles); }, 0);
}
BENCHMARK(IdleCpuSparkles)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  // Runs again inside a headless X session of its own.
  test::x11::runInOwnSession(argc, argv);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  const int status = velmo::bench::runSpecified();
  return status;
}
