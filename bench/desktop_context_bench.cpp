// Context capture and the window screenshot against the Qt fixture app, in a
// headless X session of their own (Xvfb 1920x1200, openbox, the AT-SPI bus),
// as the desktop tests run:
//   - Capture: from the call to the filled context (no copy fallback), with
//     the focus events followed as the running app does; median of 20.
//   - WindowJPEG: the fixture at 1600x1000 grabbed, scaled to 1600 pixels on
//     its longer side and encoded; GrabOnly: the grab of that area alone.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/orb/context_capture.h"
#include "app/orb/window_screenshot.h"
#include "x11/x11_session.h"
#include "run.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace velmo;

std::unique_ptr<test::x11::QtFixture> textFixture;
std::unique_ptr<test::x11::QtFixture> bigFixture;
CapturedContext bigContext;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

CapturedContext captureOnce(double* took) {
  QEventLoop loop;
  std::optional<CapturedContext> result;
  const auto start = Clock::now();
  ContextCapture::capture(false, [&](CapturedContext context) {
    result = std::move(context);
    loop.quit();
  });
  if (!result) loop.exec();
  if (took) *took = seconds(Clock::now() - start);
  return *result;
}

void Capture(benchmark::State& state) {
  test::x11::activate(textFixture->window());
  for (auto _ : state) {
    double took = 0;
    const CapturedContext context = captureOnce(&took);
    if (context.selectedText != "quick brown") state.SkipWithError("the capture missed the selection");
    state.SetIterationTime(took);
  }
}
BENCHMARK(Capture)->UseManualTime()->Iterations(1)->Repetitions(20)->ReportAggregatesOnly(true)->Unit(
    benchmark::kMillisecond);

void WindowJPEG(benchmark::State& state) {
  for (auto _ : state) {
    QEventLoop loop;
    std::optional<ScreenCapture::Result> result;
    const auto start = Clock::now();
    ScreenCapture::windowJPEG(bigContext, [&](ScreenCapture::Result r) {
      result = std::move(r);
      loop.quit();
    });
    if (!result) loop.exec();
    state.SetIterationTime(seconds(Clock::now() - start));
    if (result->jpeg.empty()) state.SkipWithError("no picture");
    state.counters["bytes"] = static_cast<double>(result->jpeg.size());
  }
}
BENCHMARK(WindowJPEG)->UseManualTime()->Iterations(1)->Repetitions(20)->ReportAggregatesOnly(true)->Unit(
    benchmark::kMillisecond);

void GrabOnly(benchmark::State& state) {
  const auto window = ScreenCapture::chooseWindow(ScreenCapture::onScreenWindows(), bigContext,
                                                  QRect(0, 0, 1920, 1200));
  for (auto _ : state) {
    if (!window) {
      state.SkipWithError("no window");
      break;
    }
    benchmark::DoNotOptimize(ScreenCapture::grabArea(window->frame));
  }
}
BENCHMARK(GrabOnly)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("VELMO_X11_SESSION") == nullptr) setenv("VELMO_X11_SCREEN", "1920x1200x24", 1);
  // Runs again inside a headless X session of its own.
  test::x11::runInOwnSession(argc, argv);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);

  test::x11::QtFixture::Options big;
  big.title = "Bench Big";
  big.arguments = {"--size", "1600", "1000"};
  bigFixture = std::make_unique<test::x11::QtFixture>(big);
  bigContext = captureOnce(nullptr);

  test::x11::QtFixture::Options text;
  text.title = "Bench Capture";
  text.text = "The quick brown fox";
  text.selectStart = 4;
  text.selectLength = 11;
  textFixture = std::make_unique<test::x11::QtFixture>(text);
  // The running app follows focus events from its start; let it see one.
  captureOnce(nullptr);
  textFixture->command("focus line");
  textFixture->command("select text 4 11");
  test::x11::waitUntil([] { return false; }, std::chrono::milliseconds(200));

  const int status = velmo::bench::runSpecified();
  textFixture.reset();
  bigFixture.reset();
  return status;
}
