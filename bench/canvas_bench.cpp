// Typing in the canvas, offscreen, beside a bare QPlainTextEdit holding the
// same document (the peer), in one run.
//
// TypeInLongDocument/<size>: a document of prose lines (80 characters, a
// blank line every ten) of 1 MB and of 5 MB is loaded into the canvas
// window (720 x 620) and into a QPlainTextEdit of the editor's size and
// font; the caret is put in the middle of the document, and 40 letters are
// typed there one by one, each key handled and painted. Each side runs in a
// fresh process per round, the sides in turns (VELMO_BENCH_ROUNDS rounds,
// 5 when unset). Reported: the medians over the rounds of each side's median
// key and worst key, on the GUI thread's processor clock, the median of the
// per-round ratios, and the load.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "alternate.h"
#include "app/canvas/canvas_model.h"
#include "app/canvas/canvas_view.h"
#include "app/foundation/app_settings.h"
#include "app/look/fonts.h"
#include "manual_time.h"
#include "offscreen_app.h"
#include "platform/user_defaults.h"
#include "scratch_folder.h"

namespace {

using namespace velmo;
using velmo::bench::threadSeconds;

constexpr int kKeys = 40;

struct Size {
  const char* name;
  std::size_t bytes;
};
const Size kSizes[] = {{"1MB", 1'000'000}, {"5MB", 5'000'000}};

std::string document(std::size_t bytes) {
  const std::string line =
      std::string("The quarterly figures came in late, and the team read them twice before anyone spoke.").substr(0, 80) +
      "\n";
  std::string text;
  text.reserve(bytes + line.size());
  for (int i = 0; text.size() < bytes; ++i) text += i % 10 == 9 ? std::string("\n") : line;
  return text;
}

// One key into the editor, handled and painted; its processor time.
double typeKey(QPlainTextEdit* editor) {
  const double cpu = threadSeconds();
  QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
  QCoreApplication::sendEvent(editor, &press);
  QCoreApplication::sendEvent(editor, &release);
  for (int i = 0; i < 8; ++i) QApplication::processEvents();
  editor->viewport()->repaint();
  return threadSeconds() - cpu;
}

// The keys typed in the middle of the editor's document: the median and the
// worst; nothing when the editor did not get them all.
std::vector<double> typeInMiddle(QPlainTextEdit* editor, const QString& expected) {
  for (int i = 0; i < 8; ++i) QApplication::processEvents();
  editor->setFocus();
  QTextCursor cursor = editor->textCursor();
  cursor.setPosition(int(expected.size() / 2));
  editor->setTextCursor(cursor);
  editor->ensureCursorVisible();
  for (int i = 0; i < 8; ++i) QApplication::processEvents();
  std::vector<double> keys;
  for (int i = 0; i < kKeys; ++i) keys.push_back(typeKey(editor));
  if (editor->document()->characterCount() != int(expected.size()) + kKeys + 1) return {};
  return {bench::median(keys), *std::max_element(keys.begin(), keys.end())};
}

std::vector<double> typeInCanvas(std::size_t bytes) {
  bench::offscreenApp();
  const std::string root = bench::scratchFolder("velmo-canvas-bench");
  AppSettings settings(UserDefaults(root + "/defaults.json"), root);
  CanvasServices services;
  services.settings = &settings;
  CanvasModel model(services);
  CanvasView view(model, settings);
  view.resize(720, 620);
  view.show();
  const std::string text = document(bytes);
  model.load(text, std::nullopt);
  std::vector<double> figures = typeInMiddle(view.editor(), QString::fromStdString(text));
  // The model has the keys too.
  if (model.text().size() != text.size() + kKeys) return {};
  return figures;
}

std::vector<double> typeInPeer(std::size_t bytes) {
  bench::offscreenApp();
  QPlainTextEdit editor;
  editor.setFrameShape(QFrame::NoFrame);
  editor.setFont(Fonts::system(CanvasView::kProseSize));
  editor.resize(720 - 2 * CanvasView::kEditorHorizontalPadding, 620 - CanvasView::kHeaderHeight - 80);
  editor.show();
  const QString text = QString::fromStdString(document(bytes));
  editor.setPlainText(text);
  return typeInMiddle(&editor, text);
}

const bool sidesRegistered = [] {
  // A window paints on the next turn of the event loop after a change.
  qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
  std::vector<std::pair<std::string, bench::Figures>> sides;
  for (const Size& size : kSizes) {
    sides.emplace_back(std::string("canvas-") + size.name, [size] { return typeInCanvas(size.bytes); });
    sides.emplace_back(std::string("peer-") + size.name, [size] { return typeInPeer(size.bytes); });
  }
  bench::runFiguresIfAsked(sides);
  return true;
}();

int rounds() {
  const char* asked = std::getenv("VELMO_BENCH_ROUNDS");
  return std::max(1, asked ? std::atoi(asked) : 5);
}

void TypeInLongDocument(benchmark::State& state, const Size& size) {
  const int count = rounds();
  const std::string names[2] = {std::string("canvas-") + size.name, std::string("peer-") + size.name};
  std::vector<std::vector<double>> figures[2];
  double loadBefore = 0, loadAfter = 0;
  bool failed = false;
  for (auto _ : state) {
    loadBefore = bench::loadAverage();
    for (int round = 0; round < count; ++round) {
      for (int k = 0; k < 2; ++k) {
        const int side = (round + k) % 2;
        std::vector<double> got = bench::figuresInFreshProcess(names[side]);
        if (got.size() != 2) {
          failed = true;
          got.assign(2, 0);
        }
        figures[side].push_back(std::move(got));
      }
    }
    loadAfter = bench::loadAverage();
  }
  if (failed) state.SkipWithError("a side failed or lost a key");
  const auto ms = [&](int side, std::size_t i) {
    std::vector<double> values;
    for (const auto& f : figures[side]) values.push_back(f[i]);
    return bench::median(values) * 1e3;
  };
  std::vector<double> ratios;
  for (std::size_t r = 0; r < figures[0].size(); ++r)
    if (figures[1][r][0] > 0) ratios.push_back(figures[0][r][0] / figures[1][r][0]);
  state.counters["rounds"] = count;
  state.counters["canvas_key_cpu_ms"] = ms(0, 0);
  state.counters["canvas_worst_key_cpu_ms"] = ms(0, 1);
  state.counters["peer_key_cpu_ms"] = ms(1, 0);
  state.counters["peer_worst_key_cpu_ms"] = ms(1, 1);
  state.counters["key_cpu_ratio"] = bench::median(ratios);
  state.counters["load1"] = std::max(loadBefore, loadAfter);
}

const bool registered = [] {
  for (const Size& size : kSizes)
    benchmark::RegisterBenchmark((std::string("TypeInLongDocument/") + size.name).c_str(), TypeInLongDocument, size)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
