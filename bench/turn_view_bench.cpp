// Streaming an answer into the orb's turn view, offscreen, against appending
// the same text to a QTextBrowser (the peer), in one run.
//
// Each delta of 10 characters is appended to the turn's response, the turn
// view takes it (Markdown parse, refill of the changed block), the layout
// settles and the visible 508 × 400 conversation is painted, as the orb
// does it (the turn stands in a column laid out from the top, as in the
// orb's conversation list). The peer appends the delta at the end of a
// 508 × 400 QTextBrowser holding the same text, scrolls to the end and
// paints. Both start from the answer less its last 2,000 characters (all of
// it for shorter answers) and stream the rest, so each delta is measured at
// the answer's length. Four kinds of answer: a mix of headings, paragraphs
// with inline styles, lists, quotes and code blocks with blank lines
// between them; prose in paragraphs; one long table; one long tight list.
// The last two have no blank line at all, so the block that grows is as
// long as the answer. Neither side shows a scroll bar: the bar is the same
// chrome on both sides, and the style fills its groove through the thread
// pool, which on a loaded machine only adds waiting.
//
// The peer runs twice: in its default font, and in the answer's body font
// (the turn view's text is set in it, and its shaping costs more per
// character). The streams take turns for a number of rounds
// (VELMO_BENCH_ROUNDS, 7 when unset), the order turning each round.
// Reported per kind and length: the median over rounds of each round's
// median time of one delta, for the turn view and the peer, their ratio,
// and the worst single delta of each, in milliseconds; wall time, and the
// thread's processor time (which a loaded machine disturbs less); the
// peer in the answer's font and the ratio to it; and the one-minute load
// average.
//
// The burst: one paragraph of about 10,000 characters in 2,000 deltas with
// an emoji in every twelfth, as a fast local model or a buffering proxy
// delivers it. BurstToScreen: the replay server sends all 2,000 events of a
// chat/completions stream at once to a real session shown in the orb's
// view; timed from the send until the whole answer is in the view and
// painted, against a QTextBrowser in the answer's font given the same final
// text at once and painted (the peer). EmojiParagraph: one update of that
// paragraph (its last 400 deltas streamed one by one, each settled and
// painted as above), with the emoji and with a two-letter word in each
// emoji's place; the ratio of the two, and the QTextBrowser with the same
// two paragraphs beside them.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextCursor>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/look/fonts.h"
#include "app/look/motion.h"
#include "app/look/theme.h"
#include "app/orb/orb_session.h"
#include "app/orb/views/conversation_list.h"
#include "app/orb/views/markdown_view.h"
#include "app/orb/views/orb_view.h"
#include "app/orb/views/turn_view.h"
#include "alternate.h"
#include "markdown_answers.h"
#include "orb_kit.h"
#include "replay_server.h"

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

using Kind = bench::AnswerKind;
using bench::answerOf;
constexpr const auto& kKindNames = bench::kAnswerKindNames;

double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

struct Times {
  std::vector<double> wall, cpu;  // per delta, ms
};

// Settles a side after its start, before any delta is timed: a first
// showing takes several rounds of layout and painting, which would
// otherwise land on the first delta.
void settleFully(const std::function<void()>& settle) {
  for (int i = 0; i < 5; ++i) settle();
}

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

// Streams the last `streamed` of the deltas one by one through `step`,
// after `start` was given the text of the ones before them.
Times streamDeltas(const std::vector<std::string>& deltas, std::size_t streamed,
                   const std::function<void(const std::string&)>& start,
                   const std::function<void(const std::string&, const std::string&)>& step) {
  const std::size_t from = deltas.size() > streamed ? deltas.size() - streamed : 0;
  std::string text;
  for (std::size_t i = 0; i < from; ++i) text += deltas[i];
  start(text);
  Times times;
  for (std::size_t i = from; i < deltas.size(); ++i) {
    const auto wall = Clock::now();
    const double cpu = threadSeconds();
    text += deltas[i];
    step(text, deltas[i]);
    times.cpu.push_back((threadSeconds() - cpu) * 1000);
    times.wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - wall).count());
  }
  return times;
}

// The two sides as streams of their own: given how to stream, each shows
// its text as the deltas come.
using Streamer = std::function<Times(const std::function<void(const std::string&)>&,
                                     const std::function<void(const std::string&, const std::string&)>&)>;

Times streamTurnView(const Streamer& streamer) {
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
  return streamer(
      [&](const std::string& text) {
        turn.response = text;
        // In a column laid out from the top that leaves the height it does
        // not need below the turn, as the orb's conversation list does.
        auto* column = new QWidget;
        column->setAttribute(Qt::WA_StaticContents);
        auto* stack = new QVBoxLayout(column);
        stack->setContentsMargins(0, 0, 0, 0);
        view = new TurnView(turn, true);
        stack->addWidget(view);
        stack->addStretch(1);
        scroll.setWidget(column);
        scroll.resize(508, 400);
        Theme::setAppearance(&scroll, Appearance::light);
        scroll.show();
        settleFully(settle);
      },
      [&](const std::string&, const std::string& delta) {
        turn.response += delta;
        view->setTurn(turn, true);
        settle();
      });
}

Times streamTurnView(const std::string& answer) {
  return streamTurnView([&](const auto& start, const auto& step) { return stream(answer, start, step); });
}

// The peer in its default font, or in the answer's body font.
Times streamPeer(const Streamer& streamer, bool answerFont) {
  QTextBrowser browser;
  browser.setFrameShape(QFrame::NoFrame);
  if (answerFont) browser.setFont(Fonts::system(MarkdownView::kBodySize));
  browser.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  browser.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  const auto settle = [&] {
    QApplication::processEvents();
    browser.verticalScrollBar()->setValue(browser.verticalScrollBar()->maximum());
    browser.repaint();
  };
  return streamer(
      [&](const std::string& text) {
        browser.setPlainText(QString::fromStdString(text));
        browser.resize(508, 400);
        Theme::setAppearance(&browser, Appearance::light);
        browser.show();
        settleFully(settle);
      },
      [&](const std::string&, const std::string& delta) {
        QTextCursor end(browser.document());
        end.movePosition(QTextCursor::End);
        end.insertText(QString::fromStdString(delta));
        settle();
      });
}

Times streamPeer(const std::string& answer, bool answerFont) {
  return streamPeer([&](const auto& start, const auto& step) { return stream(answer, start, step); }, answerFont);
}

struct Side {
  std::vector<double> wall, cpu;  // each round's median delta
  double worst = 0, worstCpu = 0;

  void add(const Times& times) {
    wall.push_back(bench::median(times.wall));
    cpu.push_back(bench::median(times.cpu));
    worst = std::max(worst, *std::max_element(times.wall.begin(), times.wall.end()));
    worstCpu = std::max(worstCpu, *std::max_element(times.cpu.begin(), times.cpu.end()));
  }
};

void StreamAnswer(benchmark::State& state, Kind kind, std::size_t length) {
  app();
  const std::string answer = answerOf(kind, length);
  const char* rounds = std::getenv("VELMO_BENCH_ROUNDS");
  const int count = std::max(1, rounds ? std::atoi(rounds) : 7);
  // The turn view, the peer, and the peer in the answer's font, which
  // shapes text as the turn view must (the peer's default font is cheaper
  // to shape): their order turns each round.
  const std::function<Times()> runs[] = {[&] { return streamTurnView(answer); },
                                         [&] { return streamPeer(answer, false); },
                                         [&] { return streamPeer(answer, true); }};
  Side sides[3];
  const double loadBefore = bench::loadAverage();
  for (auto _ : state) {
    for (int round = 0; round < count; ++round)
      for (int i = 0; i < 3; ++i) {
        const int side = (round + i) % 3;
        sides[side].add(runs[side]());
      }
  }
  const Side &turn = sides[0], &peer = sides[1], &peerFont = sides[2];
  const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
  state.counters["rounds"] = count;
  state.counters["turn_ms"] = bench::median(turn.wall);
  state.counters["peer_ms"] = bench::median(peer.wall);
  state.counters["ratio"] = ratio(bench::median(turn.wall), bench::median(peer.wall));
  state.counters["turn_cpu_ms"] = bench::median(turn.cpu);
  state.counters["peer_cpu_ms"] = bench::median(peer.cpu);
  state.counters["cpu_ratio"] = ratio(bench::median(turn.cpu), bench::median(peer.cpu));
  state.counters["turn_worst_ms"] = turn.worst;
  state.counters["peer_worst_ms"] = peer.worst;
  state.counters["turn_worst_cpu_ms"] = turn.worstCpu;
  state.counters["peer_worst_cpu_ms"] = peer.worstCpu;
  state.counters["peer_font_ms"] = bench::median(peerFont.wall);
  state.counters["font_ratio"] = ratio(bench::median(turn.wall), bench::median(peerFont.wall));
  state.counters["load1"] = std::max(loadBefore, bench::loadAverage());
}

// --- The burst of one paragraph ---------------------------------------------------------

constexpr int kBurstDeltas = 2000;
constexpr std::size_t kEmojiStreamed = 400;

// The paragraph's deltas: words, and in every twelfth an emoji (with `emoji`
// off a two-letter word in its place).
std::vector<std::string> paragraphDeltas(bool emoji) {
  static const char* const words[] = {"the ",   "answer ", "goes ", "on ",  "in ",   "one ",   "long ",
                                      "paragraph, ", "with ", "words ", "and ", "a ", "number ", "like ",
                                      "42 ",    "so ",     "it ",   "wraps "};
  static const char* const faces[] = {"😀 ", "🚀 ", "🎉 ", "👍 ", "🔥 ", "✨ ",
                                      "🤖 ", "💡 ", "📈 ", "🌍 ", "🙂 ", "🧪 "};
  std::vector<std::string> out;
  for (int i = 0; i < kBurstDeltas; ++i) {
    if (i % 12 == 11) {
      out.emplace_back(emoji ? faces[std::size_t(i / 12) % std::size(faces)] : "ok ");
    } else {
      out.emplace_back(words[std::size_t(i * 7) % std::size(words)]);
    }
  }
  return out;
}

std::string joined(const std::vector<std::string>& deltas) {
  std::string out;
  for (const std::string& d : deltas) out += d;
  return out;
}

// The deltas as one chat/completions event stream (no delta holds a quote or
// a backslash).
std::string chatStream(const std::vector<std::string>& deltas) {
  std::string s;
  for (const std::string& d : deltas)
    s += "data: {\"id\":\"b\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" +
         d + "\"},\"finish_reason\":null}]}\n\n";
  s += "data: {\"id\":\"b\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":{},"
       "\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n";
  return s;
}

std::string scratchRoot() {
  static const std::string root = [] {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/velmo-turn-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  static int counter = 0;
  return root + "/" + std::to_string(++counter);
}

// How long a side may take before it counts as never done.
std::chrono::seconds burstLimit() {
  const char* limit = std::getenv("VELMO_BENCH_BURST_LIMIT");
  return std::chrono::seconds(std::max(1, limit ? std::atoi(limit) : 120));
}

// The orb's view over a real session on a local model server that sends the
// whole burst at once: seconds from the send until the answer is whole in
// the view and painted (negative: not within the limit).
double burstIntoOrb(const std::string& answer, const std::string& baseURL) {
  velmo::test::OrbKit kit(scratchRoot());
  kit.settings.setSaveHistory(false);
  kit.settings.setProvider(Provider::local);
  kit.settings.setLocalModel("local-model");
  kit.setup.localServerURL = baseURL + "/v1";
  OrbSession session({}, kit.services());
  OrbView view(session, kit.settings, [] {}, {}, false);
  Theme::setAppearance(&view, Appearance::light);
  view.show();
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  const auto shown = [&] {
    const TurnView* turn = view.conversation()->turnView(0);
    return turn && turn->markdown()->text() == answer;
  };
  const auto start = Clock::now();
  session.send("Tell me everything", "Tell me everything");
  const auto end = start + burstLimit();
  while (!shown()) {
    if (Clock::now() > end) return -1;
    QApplication::processEvents(QEventLoop::AllEvents);
    if (!shown()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  }
  view.repaint();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // The run's end is not timed.
  bool settled = !session.isRunning();
  QObject::connect(&session, &OrbSession::runSettled, [&] { settled = true; });
  while (!settled && Clock::now() < end + std::chrono::seconds(30)) QApplication::processEvents(QEventLoop::AllEvents, 10);
  return seconds;
}

// The peer: the same final text set at once into a QTextBrowser in the
// answer's font, of the orb's conversation size, and painted.
double burstIntoPeer(const std::string& answer) {
  QTextBrowser browser;
  browser.setFrameShape(QFrame::NoFrame);
  browser.setFont(Fonts::system(MarkdownView::kBodySize));
  browser.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  browser.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  browser.resize(508, 400);
  Theme::setAppearance(&browser, Appearance::light);
  browser.show();
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  const auto start = Clock::now();
  browser.setPlainText(QString::fromStdString(answer));
  QApplication::processEvents();
  browser.verticalScrollBar()->setValue(browser.verticalScrollBar()->maximum());
  browser.repaint();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BurstToScreen(benchmark::State& state) {
  app();
  Motion::setReduced(true);
  const std::vector<std::string> deltas = paragraphDeltas(true);
  const std::string answer = joined(deltas);
  velmo::test::ReplayServer server;
  server.route("POST", "/v1/chat/completions", velmo::test::Reply::eventStream(chatStream(deltas)));
  const char* rounds = std::getenv("VELMO_BENCH_ROUNDS");
  const int count = std::max(1, rounds ? std::atoi(rounds) : 5);
  std::vector<double> ours, peer;
  bool late = false;
  const double loadBefore = bench::loadAverage();
  for (auto _ : state) {
    for (int round = 0; round < count; ++round) {
      for (int i = 0; i < 2; ++i) {
        if ((round + i) % 2 == 0) {
          const double s = burstIntoOrb(answer, server.baseURL());
          late = late || s < 0;
          ours.push_back(s < 0 ? double(burstLimit().count()) : s);
        } else {
          peer.push_back(burstIntoPeer(answer));
        }
      }
    }
  }
  if (late) state.SkipWithError("the burst's answer was not on screen within the limit");
  state.counters["rounds"] = count;
  state.counters["characters"] = double(QString::fromStdString(answer).size());
  state.counters["orb_ms"] = bench::median(ours) * 1000;
  state.counters["peer_ms"] = bench::median(peer) * 1000;
  state.counters["ratio"] = bench::median(peer) > 0 ? bench::median(ours) / bench::median(peer) : 0;
  state.counters["load1"] = std::max(loadBefore, bench::loadAverage());
}
BENCHMARK(BurstToScreen)->Iterations(1)->Unit(benchmark::kMillisecond);

void EmojiParagraph(benchmark::State& state) {
  app();
  const std::vector<std::string> withEmoji = paragraphDeltas(true), without = paragraphDeltas(false);
  const auto streamerOf = [](const std::vector<std::string>& deltas) -> Streamer {
    return [&deltas](const auto& start, const auto& step) { return streamDeltas(deltas, kEmojiStreamed, start, step); };
  };
  const char* rounds = std::getenv("VELMO_BENCH_ROUNDS");
  const int count = std::max(1, rounds ? std::atoi(rounds) : 7);
  // The turn view with and without the emoji, and the peer (in the answer's
  // font) with and without: their order turns each round.
  const std::function<Times()> runs[] = {[&] { return streamTurnView(streamerOf(withEmoji)); },
                                         [&] { return streamTurnView(streamerOf(without)); },
                                         [&] { return streamPeer(streamerOf(withEmoji), true); },
                                         [&] { return streamPeer(streamerOf(without), true); }};
  Side sides[4];
  const double loadBefore = bench::loadAverage();
  for (auto _ : state) {
    for (int round = 0; round < count; ++round)
      for (int i = 0; i < 4; ++i) {
        const int side = (round + i) % 4;
        sides[side].add(runs[side]());
      }
  }
  const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
  const auto ms = [&](int side) { return bench::median(sides[side].wall); };
  const auto cpu = [&](int side) { return bench::median(sides[side].cpu); };
  state.counters["rounds"] = count;
  state.counters["turn_emoji_ms"] = ms(0);
  state.counters["turn_plain_ms"] = ms(1);
  state.counters["emoji_ratio"] = ratio(ms(0), ms(1));
  state.counters["emoji_cpu_ratio"] = ratio(cpu(0), cpu(1));
  state.counters["peer_emoji_ms"] = ms(2);
  state.counters["peer_plain_ms"] = ms(3);
  state.counters["peer_emoji_ratio"] = ratio(ms(2), ms(3));
  state.counters["turn_worst_emoji_ms"] = sides[0].worst;
  state.counters["turn_worst_plain_ms"] = sides[1].worst;
  state.counters["load1"] = std::max(loadBefore, bench::loadAverage());
}
BENCHMARK(EmojiParagraph)->Iterations(1)->Unit(benchmark::kMillisecond);

// StreamAnswer/<kind>/<length>: every kind at every length.
const bool registered = [] {
  for (const Kind kind : {Kind::mixed, Kind::prose, Kind::table, Kind::list}) {
    for (const std::size_t length : {1000, 5000, 20000, 40000, 80000}) {
      const std::string name =
          std::string("StreamAnswer/") + kKindNames[int(kind)] + "/" + std::to_string(length);
      benchmark::RegisterBenchmark(name.c_str(), StreamAnswer, kind, length)
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

}  // namespace
