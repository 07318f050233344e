// Screen regions, in a headless X session of their own (1280x800) split
// into two monitors side by side:
//   - RunToOverlays: from ScreenRegion::run() to an overlay painted on every
//     screen (the screens grabbed through shared memory first); the peer
//     grabs each screen with QScreen::grabWindow instead, as a Qt app would.
//   - Recognition of a rendered picture in process (one kept engine) against
//     the `tesseract` command on the same PNG: 560x100 and 1400x784.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QScreen>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/look/fonts.h"
#include "app/quick/region_selector.h"
#include "app/quick/screen_region.h"
#include "core/process.h"
#include "platform/text_recognition.h"
#include "x11/x11_session.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace velmo;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Counts the overlays that have been sent a paint event.
class PaintWatch : public QObject {
 public:
  std::set<QObject*> painted;
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Paint && object->objectName() == "velmoRegionOverlay") painted.insert(object);
    return false;
  }
};

void RunToOverlays(benchmark::State& state) {
  PaintWatch watch;
  qApp->installEventFilter(&watch);
  const std::size_t screens = QGuiApplication::screens().size();
  for (auto _ : state) {
    watch.painted.clear();
    const auto start = Clock::now();
    ScreenRegion::run(ScreenRegion::Purpose::grabText);
    test::x11::waitUntil([&] { return watch.painted.size() == screens; }, std::chrono::seconds(10));
    state.SetIterationTime(seconds(Clock::now() - start));
    if (watch.painted.size() != screens) state.SkipWithError("an overlay was not painted");
    if (RegionSelector::current()) RegionSelector::current()->finish(std::nullopt);
    test::x11::waitUntil([] { return false; }, std::chrono::milliseconds(50));
  }
  qApp->removeEventFilter(&watch);
}
BENCHMARK(RunToOverlays)->UseManualTime()->Iterations(1)->Repetitions(15)->ReportAggregatesOnly(true)->Unit(
    benchmark::kMillisecond);

void RunToOverlays_PeerGrabWindow(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = Clock::now();
    std::vector<QPixmap> frames;
    for (QScreen* screen : QGuiApplication::screens()) frames.push_back(screen->grabWindow(0));
    state.SetIterationTime(seconds(Clock::now() - start));
    if (frames.empty() || frames.front().isNull()) state.SkipWithError("no picture");
  }
}
BENCHMARK(RunToOverlays_PeerGrabWindow)->UseManualTime()->Iterations(1)->Repetitions(15)->ReportAggregatesOnly(
    true)->Unit(benchmark::kMillisecond);

QImage page(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(QColor(246, 245, 242));
  QPainter p(&image);
  p.setFont(Fonts::system(13));
  p.setPen(QColor(28, 28, 29));
  const char* lines[] = {"Quarterly report 2026: revenue rose 14.5% to $3,280.",
                         "Contact maria.lopez@example.com (ext. 4471) before Friday.",
                         "The meeting moved from 10:30 to 11:45, room B-204."};
  const int step = QFontMetrics(p.font()).height() + 8;
  int i = 0;
  for (int y = 24; y < size.height() - 8; y += step, ++i) {
    for (int x = 16; x + 420 < size.width(); x += 440) p.drawText(x, y, QString::fromLatin1(lines[i % 3]));
  }
  return image;
}

std::string savedPage(QSize size) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("velmo-region-bench-" + std::to_string(size.width()) + ".png"))
                               .string();
  page(size).save(QString::fromStdString(path));
  return path;
}

void Recognition(benchmark::State& state) {
  const QImage image = page(QSize(int(state.range(0)), int(state.range(1))));
  static TextRecognition engine;
  engine.read(page(QSize(80, 40)));  // the engine starts once, before timing
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto lines = engine.read(image);
    state.SetIterationTime(seconds(Clock::now() - start));
    if (lines.empty()) state.SkipWithError("nothing read");
  }
}
BENCHMARK(Recognition)->Args({560, 100})->Args({1400, 784})->UseManualTime()->Iterations(1)->Repetitions(7)
    ->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

void Recognition_PeerTesseractCommand(benchmark::State& state) {
  const std::string path = savedPage(QSize(int(state.range(0)), int(state.range(1))));
  for (auto _ : state) {
    const auto start = Clock::now();
    process::Options options;
    options.executable = "tesseract";
    options.arguments = {path, "stdout", "-l", "eng"};
    const auto result = process::run(options);
    state.SetIterationTime(seconds(Clock::now() - start));
    if (result.status != 0) state.SkipWithError("tesseract failed");
  }
  std::filesystem::remove(path);
}
// The command starts its engine for every picture, and its OpenMP threads
// are not held back: a few runs are enough to compare.
BENCHMARK(Recognition_PeerTesseractCommand)->Args({560, 100})->Args({1400, 784})->UseManualTime()->Iterations(1)
    ->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  test::x11::runInOwnSession(argc, argv);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  test::x11::run({"xrandr", "--setmonitor", "left", "640/169x800/254+0+0", "screen"});
  test::x11::run({"xrandr", "--setmonitor", "right", "640/169x800/254+640+0", "none"});
  test::x11::waitUntil([] { return QGuiApplication::screens().size() == 2; }, std::chrono::seconds(20));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
