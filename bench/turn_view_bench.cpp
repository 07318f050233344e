// Streaming an answer into the orb's turn view, offscreen: each delta is
// appended to the turn's response, the turn view takes it (Markdown parse
// of the whole text, refill of the changed block), the layout settles and
// the visible 508 × 400 conversation is painted, as the orb does it.
// Deltas of 10 characters; answers of 5,000, 20,000 (2,000 deltas) and
// 80,000 characters of mixed blocks. Reported: the median and the worst
// time of one delta (parse + layout + paint), in milliseconds.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/look/theme.h"
#include "app/orb/orb_session.h"
#include "app/orb/views/turn_view.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace velmo;

QApplication& app() {
  static int argc = 1;
  static char name[] = "bench_turn_view";
  static char* argv[] = {name, nullptr};
  // Kept to the end of the process: benchmark's own statics go first.
  static QApplication* instance = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *instance;
}

// Mixed blocks, repeated to the length asked for.
std::string answerOf(std::size_t length) {
  const std::string part =
      "## A heading for this part\n\n"
      "A paragraph with **bold**, *emphasis*, `code` and a [link](https://example.com) that runs on for a while "
      "so that it wraps over more than one line in the orb.\n\n"
      "- the first point of a list\n- a second point with `code`\n- a third point\n\n"
      "1. step one\n2. step two\n\n"
      "> A quoted line from somewhere.\n\n"
      "```python\nfor i in range(10):\n    print(i)\n```\n\n";
  std::string out;
  while (out.size() < length) out += part;
  out.resize(length);
  return out;
}

void StreamAnswer(benchmark::State& state) {
  app();
  const std::string answer = answerOf(std::size_t(state.range(0)));
  constexpr std::size_t kDelta = 10;
  std::vector<double> times;
  for (auto _ : state) {
    times.clear();
    OrbSession::Turn turn;
    turn.id = "bench";
    turn.prompt = "Explain it in parts";
    QScrollArea scroll;
    scroll.setWidgetResizable(true);
    scroll.setFrameShape(QFrame::NoFrame);
    scroll.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* view = new TurnView(turn, true);
    scroll.setWidget(view);
    scroll.resize(508, 400);
    Theme::setAppearance(&scroll, Appearance::light);
    scroll.show();
    QApplication::processEvents();
    for (std::size_t at = 0; at < answer.size(); at += kDelta) {
      const auto start = Clock::now();
      turn.response.append(answer, at, kDelta);
      view->setTurn(turn, true);
      QApplication::processEvents();
      scroll.verticalScrollBar()->setValue(scroll.verticalScrollBar()->maximum());
      // Painted now, through the window's backing store, as the next frame
      // would be: only what shows in the 400 points is drawn.
      scroll.repaint();
      times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
  }
  std::vector<double> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  state.counters["deltas"] = double(times.size());
  state.counters["median_ms"] = sorted[sorted.size() / 2];
  state.counters["p95_ms"] = sorted[sorted.size() * 95 / 100];
  state.counters["worst_ms"] = sorted.back();
  // The last tenth of the stream, where the answer is longest.
  std::vector<double> tail(times.end() - std::ptrdiff_t(times.size() / 10), times.end());
  std::sort(tail.begin(), tail.end());
  state.counters["last_tenth_median_ms"] = tail[tail.size() / 2];
}
BENCHMARK(StreamAnswer)->Arg(5000)->Arg(20000)->Arg(80000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
