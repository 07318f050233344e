// Streaming an answer into the orb's turn view, offscreen, against appending
// the same text to a QTextBrowser (the peer), in one run.
//
// Each delta of 10 characters is appended to the turn's response, the turn
// view takes it (Markdown parse of the whole text, refill of the changed
// block), the layout settles and the visible 508 × 400 conversation is
// painted, as the orb does it. The peer appends the delta at the end of a
// 508 × 400 QTextBrowser holding the same text, scrolls to the end and
// paints. Both start from the answer less its last 2,000 characters (all of
// it for shorter answers) and stream the rest, so each delta is measured at
// the answer's length; the answer is a mix of headings, paragraphs with
// inline styles, lists, quotes and code blocks. Neither shows a scroll bar:
// the bar is the same chrome on both sides, and the style fills its groove
// through the thread pool, which on a loaded machine only adds waiting.
//
// The two streams alternate for a number of rounds (VELMO_BENCH_ROUNDS,
// 7 when unset), the order flipping each round. Reported per length: the
// median over rounds of each round's median time of one delta, for the turn
// view and the peer, their ratio, and the worst single delta of each, in
// milliseconds; wall time, and the thread's processor time (which a loaded
// machine disturbs less).
#include <benchmark/benchmark.h>
#include <time.h>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextCursor>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/look/theme.h"
#include "app/orb/orb_session.h"
#include "app/orb/views/turn_view.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace velmo;

constexpr std::size_t kDelta = 10;
constexpr std::size_t kStreamed = 2000;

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

double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

struct Times {
  std::vector<double> wall, cpu;  // per delta, ms
};

// Streams the answer's tail through `step` (given the text so far and the
// delta), after `start` was given the text before it.
Times stream(const std::string& answer, const std::function<void(const std::string&)>& start,
             const std::function<void(const std::string&, const std::string&)>& step) {
  const std::size_t from = answer.size() > kStreamed ? answer.size() - kStreamed : 0;
  std::string text = answer.substr(0, from);
  start(text);
  Times times;
  for (std::size_t at = from; at < answer.size(); at += kDelta) {
    const std::string delta = answer.substr(at, kDelta);
    const auto wall = Clock::now();
    const double cpu = threadSeconds();
    text += delta;
    step(text, delta);
    times.cpu.push_back((threadSeconds() - cpu) * 1000);
    times.wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - wall).count());
  }
  return times;
}

Times streamTurnView(const std::string& answer) {
  OrbSession::Turn turn;
  turn.id = "bench";
  turn.prompt = "Explain it in parts";
  QScrollArea scroll;
  scroll.setWidgetResizable(true);
  scroll.setFrameShape(QFrame::NoFrame);
  scroll.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  TurnView* view = nullptr;
  const auto settle = [&] {
    QApplication::processEvents();
    scroll.verticalScrollBar()->setValue(scroll.verticalScrollBar()->maximum());
    // Painted now, through the window's backing store, as the next frame
    // would be: only what shows in the 400 points is drawn.
    scroll.repaint();
  };
  return stream(
      answer,
      [&](const std::string& text) {
        turn.response = text;
        view = new TurnView(turn, true);
        scroll.setWidget(view);
        scroll.resize(508, 400);
        Theme::setAppearance(&scroll, Appearance::light);
        scroll.show();
        settle();
      },
      [&](const std::string&, const std::string& delta) {
        turn.response += delta;
        view->setTurn(turn, true);
        settle();
      });
}

Times streamPeer(const std::string& answer) {
  QTextBrowser browser;
  browser.setFrameShape(QFrame::NoFrame);
  browser.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  browser.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  const auto settle = [&] {
    QApplication::processEvents();
    browser.verticalScrollBar()->setValue(browser.verticalScrollBar()->maximum());
    browser.repaint();
  };
  return stream(
      answer,
      [&](const std::string& text) {
        browser.setPlainText(QString::fromStdString(text));
        browser.resize(508, 400);
        Theme::setAppearance(&browser, Appearance::light);
        browser.show();
        settle();
      },
      [&](const std::string&, const std::string& delta) {
        QTextCursor end(browser.document());
        end.movePosition(QTextCursor::End);
        end.insertText(QString::fromStdString(delta));
        settle();
      });
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

void StreamAnswer(benchmark::State& state) {
  app();
  const std::string answer = answerOf(std::size_t(state.range(0)));
  const char* rounds = std::getenv("VELMO_BENCH_ROUNDS");
  const int count = std::max(1, rounds ? std::atoi(rounds) : 7);
  std::vector<double> turnWall, turnCpu, peerWall, peerCpu;
  double turnWorst = 0, peerWorst = 0, turnWorstCpu = 0, peerWorstCpu = 0;
  for (auto _ : state) {
    for (int round = 0; round < count; ++round) {
      for (int side = 0; side < 2; ++side) {
        const bool turnView = (side == 0) == (round % 2 == 0);
        const Times times = turnView ? streamTurnView(answer) : streamPeer(answer);
        (turnView ? turnWall : peerWall).push_back(median(times.wall));
        (turnView ? turnCpu : peerCpu).push_back(median(times.cpu));
        double& worst = turnView ? turnWorst : peerWorst;
        double& worstCpu = turnView ? turnWorstCpu : peerWorstCpu;
        worst = std::max(worst, *std::max_element(times.wall.begin(), times.wall.end()));
        worstCpu = std::max(worstCpu, *std::max_element(times.cpu.begin(), times.cpu.end()));
      }
    }
  }
  const double turn = median(turnWall), peer = median(peerWall);
  const double turnC = median(turnCpu), peerC = median(peerCpu);
  state.counters["rounds"] = count;
  state.counters["turn_ms"] = turn;
  state.counters["peer_ms"] = peer;
  state.counters["ratio"] = peer > 0 ? turn / peer : 0;
  state.counters["turn_worst_ms"] = turnWorst;
  state.counters["peer_worst_ms"] = peerWorst;
  state.counters["turn_cpu_ms"] = turnC;
  state.counters["peer_cpu_ms"] = peerC;
  state.counters["cpu_ratio"] = peerC > 0 ? turnC / peerC : 0;
  state.counters["turn_worst_cpu_ms"] = turnWorstCpu;
}
BENCHMARK(StreamAnswer)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(20000)
    ->Arg(40000)
    ->Arg(80000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
