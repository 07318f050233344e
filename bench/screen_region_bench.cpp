// Screen regions, in a headless X session of their own (1280x800) split
// into two monitors side by side:
//   - RunToOverlays: from ScreenRegion::run() to an overlay painted on every
//     screen (the screens grabbed through shared memory first); the peer
//     grabs each screen with QScreen::grabWindow instead, as a Qt app would.
//   - Recognition of a rendered picture in process (one kept engine) against
//     the `tesseract` command on the same PNG: 560x100 and 1400x784, and a
//     whole 4K screen (3840x2160), which the engine reads only up to its
//     deadline. The command runs on one thread (OMP_THREAD_LIMIT=1), as the
//     engine does:
//     its default OpenMP threads take the whole machine and measure the
//     machine's load rather than the recognition. Beside the time, each
//     reports what it read wrong: "word_errors", the words drawn that it did
//     not read plus the words it read that were not drawn (any order), of
//     "words" drawn.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/look/fonts.h"
#include "app/quick/region_selector.h"
#include "app/quick/screen_region.h"
#include "core/process.h"
#include "core/screen_text.h"
#include "platform/text_recognition.h"
#include "x11/x11_session.h"
#include "run.h"
#include "scratch_folder.h"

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

const char* const kPageLines[] = {"Quarterly report 2026: revenue rose 14.5% to $3,280.",
                                  "Contact maria.lopez@example.com (ext. 4471) before Friday.",
                                  "The meeting moved from 10:30 to 11:45, room B-204."};

// The words of a text, split at white space.
std::multiset<std::string> words(const std::string& text) {
  std::multiset<std::string> out;
  std::istringstream in(text);
  for (std::string word; in >> word;) out.insert(word);
  return out;
}

// The words drawn on a page of this size.
std::multiset<std::string> pageWords(QSize size);

// The words drawn and not read, and the words read and not drawn.
std::size_t wordErrors(const std::multiset<std::string>& drawn, const std::string& read) {
  std::multiset<std::string> missing = drawn;
  std::size_t extra = 0;
  for (const std::string& word : words(read)) {
    if (auto found = missing.find(word); found != missing.end()) {
      missing.erase(found);
    } else {
      ++extra;
    }
  }
  return missing.size() + extra;
}

QImage page(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(QColor(246, 245, 242));
  QPainter p(&image);
  p.setFont(Fonts::system(13));
  p.setPen(QColor(28, 28, 29));
  const int step = QFontMetrics(p.font()).height() + 8;
  int i = 0;
  for (int y = 24; y < size.height() - 8; y += step, ++i) {
    for (int x = 16; x + 420 < size.width(); x += 440) p.drawText(x, y, QString::fromLatin1(kPageLines[i % 3]));
  }
  return image;
}

std::multiset<std::string> pageWords(QSize size) {
  std::multiset<std::string> out;
  const int step = QFontMetrics(Fonts::system(13)).height() + 8;
  int i = 0;
  for (int y = 24; y < size.height() - 8; y += step, ++i) {
    for (int x = 16; x + 420 < size.width(); x += 440) out.merge(words(kPageLines[i % 3]));
  }
  return out;
}

std::string savedPage(QSize size) {
  const std::string path = bench::scratchFolder("velmo-region-bench") + "/page.png";
  page(size).save(QString::fromStdString(path));
  return path;
}

void Recognition(benchmark::State& state) {
  const QSize size(int(state.range(0)), int(state.range(1)));
  const QImage image = page(size);
  static TextRecognition engine;
  engine.read(page(QSize(80, 40)));  // the engine starts once, before timing
  std::size_t errors = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto lines = engine.read(image);
    state.SetIterationTime(seconds(Clock::now() - start));
    if (lines.empty()) state.SkipWithError("nothing read");
    errors = std::max(errors, wordErrors(pageWords(size), ScreenText::joinedText(ScreenText::readingOrder(lines))));
  }
  state.counters["word_errors"] = double(errors);
  state.counters["words"] = double(pageWords(size).size());
}
BENCHMARK(Recognition)->Args({560, 100})->Args({1400, 784})->UseManualTime()->Iterations(1)->Repetitions(7)
    ->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
// A whole 4K screen of text: read up to the deadline (15 s), not to the end.
BENCHMARK(Recognition)->Name("Recognition_FullScreen")->Args({3840, 2160})->UseManualTime()->Iterations(1)
    ->Repetitions(2)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// The environment of this process, with the OpenMP runtime held to one thread.
std::vector<std::string> oneThreadEnvironment() {
  std::vector<std::string> out;
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (std::strncmp(*entry, "OMP_THREAD_LIMIT=", 17) != 0) out.emplace_back(*entry);
  out.emplace_back("OMP_THREAD_LIMIT=1");
  return out;
}

void Recognition_PeerTesseractCommand(benchmark::State& state) {
  const QSize size(int(state.range(0)), int(state.range(1)));
  const std::string path = savedPage(size);
  std::size_t errors = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    process::Options options;
    options.executable = "tesseract";
    options.arguments = {path, "stdout", "-l", "eng"};
    options.environment = oneThreadEnvironment();
    process::RunLimits limits;
    limits.mergeErrors = false;  // its notes on standard error are not what it read
    const auto result = process::run(options, limits);
    state.SetIterationTime(seconds(Clock::now() - start));
    if (result.status != 0) state.SkipWithError("tesseract failed");
    errors = std::max(errors, wordErrors(pageWords(size), result.output.bytes()));
  }
  state.counters["word_errors"] = double(errors);
  state.counters["words"] = double(pageWords(size).size());
}
// The command starts its engine for every picture.
BENCHMARK(Recognition_PeerTesseractCommand)->Args({560, 100})->Args({1400, 784})->UseManualTime()->Iterations(1)
    ->Repetitions(7)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(Recognition_PeerTesseractCommand)->Name("Recognition_FullScreen_PeerTesseractCommand")
    ->Args({3840, 2160})->UseManualTime()->Iterations(1)->Repetitions(2)->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  test::x11::runInOwnSession(argc, argv);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  test::x11::run({"xrandr", "--setmonitor", "left", "640/169x800/254+0+0", "screen"});
  test::x11::run({"xrandr", "--setmonitor", "right", "640/169x800/254+640+0", "none"});
  test::x11::waitUntil([] { return QGuiApplication::screens().size() == 2; }, std::chrono::seconds(20));
  const int status = velmo::bench::runSpecified();
  return status;
}
