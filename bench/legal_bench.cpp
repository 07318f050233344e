// The Privacy & Legal window and the data export, as the user meets them.
//
// - LegalWindowShowVsQTextBrowser: show() with the longest document until
//   the document's first paint, the window built anew each time (as after a
//   close), beside the peer: the same Markdown put into a plain QTextBrowser
//   of the same size (Qt's own Markdown renderer) until its first paint.
//   Warm (the first of each is left out), the two alternated, medians of 21.
// - ExportStall: 5,000 files of 20 KB (100 MB) exported through
//   DataExporter; the time is the longest turn of the GUI thread's event
//   loop while the export runs, and "MB_per_s" the export's throughput. The
//   peer writes the same archive on the calling thread (the whole write is
//   the stall); "Python zipfile" writes the same folder with python3's
//   zipfile module (deflate), for throughput.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QScrollArea>
#include <QTextBrowser>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/foundation/app_settings.h"
#include "app/guides/legal/legal_document.h"
#include "app/guides/legal/legal_view.h"
#include "app/guides/legal/legal_window_controller.h"
#include "app/guides/legal/my_data.h"
#include "app/orb/views/markdown_view.h"
#include "core/data_archive.h"
#include "core/process.h"
#include "alternate.h"
#include "paint_watch.h"
#include "scratch_folder.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

void ensureApplication() {
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "bench_legal";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  (void)app;
}

std::string freshFolder() { return velmo::bench::scratchFolder(); }

void waitFor(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

velmo::LegalDocument longestDocument() {
  velmo::LegalDocument longest = velmo::LegalDocument::privacy;
  std::size_t size = 0;
  for (velmo::LegalDocument document : velmo::legal_document::allCases) {
    const std::size_t n = velmo::legal_document::text(document).size();
    if (n > size) {
      size = n;
      longest = document;
    }
  }
  return longest;
}

// One show of the window, built anew (as after a close), to the document's
// first paint; the window closed and gone afterwards, untimed.
double showOurs(velmo::LegalWindowController& controller, velmo::LegalDocument document) {
  const auto start = Clock::now();
  controller.show(document);
  QWidget* window = controller.window();
  velmo::bench::PaintWatch watch;
  window->findChild<velmo::MarkdownView*>()->installEventFilter(&watch);
  waitFor([&] { return watch.painted; });
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  window->close();
  waitFor([&] { return controller.window() == nullptr; });
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return seconds;
}

// The peer: the same Markdown in a new QTextBrowser of the window's size, to
// its first paint.
double showPeer(const QString& text) {
  const auto start = Clock::now();
  auto* browser = new QTextBrowser;
  browser->setAttribute(Qt::WA_DeleteOnClose);
  browser->resize(820, 640);
  browser->setMarkdown(text);
  velmo::bench::PaintWatch watch;
  browser->viewport()->installEventFilter(&watch);
  browser->show();
  waitFor([&] { return watch.painted; });
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  browser->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return seconds;
}

void BM_LegalWindowShowVsQTextBrowser(benchmark::State& state) {
  ensureApplication();
  const std::string folder = freshFolder();
  velmo::AppSettings settings(velmo::UserDefaults(folder + "/defaults.json"), folder);
  velmo::LegalWindowController controller(settings);
  const velmo::LegalDocument document = longestDocument();
  const QString text = QString::fromStdString(velmo::legal_document::text(document));
  // The first of each is left out: fonts and caches are made once per process.
  showOurs(controller, document);
  showPeer(text);
  for (auto _ : state) {
    velmo::bench::report(state,
                         velmo::bench::alternate(
                             21, [&] { return showOurs(controller, document); }, [&] { return showPeer(text); }),
                         "qtextbrowser");
  }
}
BENCHMARK(BM_LegalWindowShowVsQTextBrowser)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// --- The export -------------------------------------------------------------------

constexpr int fileCount = 5'000;
constexpr std::size_t fileSize = 20'000;
constexpr double totalMB = double(fileCount) * fileSize / 1e6;

// 5,000 files in 50 folders: half text that compresses like chats, half
// random bytes like pictures.
const std::string& dataFolder() {
  static const std::string folder = [] {
    const std::string root = freshFolder() + "/Velmo";
    std::mt19937 random(7);
    std::string bytes(fileSize, '\0');
    for (int i = 0; i < fileCount; ++i) {
      const fs::path dir = fs::path(root) / ("folder-" + std::to_string(i % 50));
      fs::create_directories(dir);
      if (i % 2 == 0) {
        const std::string line = "{\"prompt\":\"Question " + std::to_string(i) + "\",\"response\":\"An answer\"}\n";
        bytes.clear();
        while (bytes.size() + line.size() <= fileSize) bytes += line;
        bytes.resize(fileSize, ' ');
      } else {
        for (char& c : bytes) c = char(random());
      }
      std::ofstream(dir / ("file-" + std::to_string(i) + ".json"), std::ios::binary) << bytes;
    }
    return root;
  }();
  return folder;
}

void BM_ExportStall(benchmark::State& state) {
  ensureApplication();
  const std::string source = dataFolder();
  const std::string out = freshFolder();
  velmo::DataExporter exporter;
  double seconds = 0;
  int runs = 0;
  for (auto _ : state) {
    std::optional<bool> ok;
    const auto connection =
        QObject::connect(&exporter, &velmo::DataExporter::finished, [&](bool result, const QString&) { ok = result; });
    const auto start = Clock::now();
    exporter.start(source, out + "/export.zip");
    double longest = 0;
    while (!ok) {
      const auto turn = Clock::now();
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      longest = std::max(longest, std::chrono::duration<double>(Clock::now() - turn).count());
    }
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    ++runs;
    QObject::disconnect(connection);
    if (!*ok) state.SkipWithError("the export failed");
    state.SetIterationTime(longest);
  }
  state.counters["MB_per_s"] = totalMB * runs / seconds;
  fs::remove_all(out);
}
BENCHMARK(BM_ExportStall)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ExportStall_Peer_OnTheCallingThread(benchmark::State& state) {
  const std::string source = dataFolder();
  const std::string out = freshFolder();
  double seconds = 0;
  int runs = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    velmo::DataArchive::write(source, out + "/export.zip");
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    seconds += s;
    ++runs;
    state.SetIterationTime(s);
  }
  state.counters["MB_per_s"] = totalMB * runs / seconds;
  fs::remove_all(out);
}
BENCHMARK(BM_ExportStall_Peer_OnTheCallingThread)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Export_Peer_PythonZipfile(benchmark::State& state) {
  const std::string source = dataFolder();
  const std::string out = freshFolder();
  const char* script =
      "import os, sys, zipfile\n"
      "src, dst = sys.argv[1], sys.argv[2]\n"
      "top = os.path.dirname(src)\n"
      "with zipfile.ZipFile(dst, 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    for d, dirs, files in os.walk(src):\n"
      "        z.write(d, os.path.relpath(d, top))\n"
      "        for f in files:\n"
      "            p = os.path.join(d, f)\n"
      "            z.write(p, os.path.relpath(p, top))\n";
  double seconds = 0;
  int runs = 0;
  for (auto _ : state) {
    velmo::process::Options options;
    options.executable = "/usr/bin/python3";
    options.arguments = {"-c", script, source, out + "/export.zip"};
    const auto start = Clock::now();
    const auto result = velmo::process::run(options);
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    if (result.status != 0) state.SkipWithError("python3 failed");
    seconds += s;
    ++runs;
    state.SetIterationTime(s);
  }
  state.counters["MB_per_s"] = totalMB * runs / seconds;
  fs::remove_all(out);
}
BENCHMARK(BM_Export_Peer_PythonZipfile)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
