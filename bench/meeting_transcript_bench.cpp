// The Meeting Notes window offscreen while a long meeting is noted, beside a
// plain append in the same run:
//
// - Tentative: one tentative result (what a side is saying now, about twice
//   a second per side while anyone speaks) from the notes' signal to the
//   painted window: the sidebar with 40 saved meetings and the running
//   meeting, the live view with its transcript of N lines.
// - Final: one final result, a line added to the running meeting, the same
//   way.
// - Peer, "plain append": one line appended to a QPlainTextEdit that holds
//   the same N lines, in a window of the same size, to its painted frame.
//
// An update runs until the event loop has done what it set off: layout,
// scrolling to the newest line and painting what was marked dirty (the
// offscreen window paints into its backing store as on a screen); neither
// side repaints more than that. Each figure is the median of 40 updates at
// that length, on the thread's processor clock (the GUI thread's own time,
// which a loaded machine disturbs least) unless VELMO_BENCH_WALL is set;
// the worst update is shown too. The three take turns for 5 rounds, the
// order changing each round.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/look/theme.h"
#include "app/meetings/meeting_notes_port.h"
#include "app/meetings/meeting_notes_window.h"
#include "app/meetings/meeting_translator.h"
#include "app/meetings/meeting_window_state.h"
#include "alternate.h"
#include "manual_time.h"
#include "offscreen_app.h"

namespace {

using namespace velmo;
using velmo::bench::timed;

constexpr int kUpdates = 40;
constexpr int kRounds = 5;
constexpr int kSaved = 40;

QApplication& app() {
  static bool once = [] {
    // Settings and data of a home of its own: the user's are never read.
    const std::string home = std::filesystem::temp_directory_path().string() + "/velmo-transcript-bench";
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    return true;
  }();
  (void)once;
  return velmo::bench::offscreenApp();
}

// The notes of a running meeting, as the controller publishes them.
class Notes : public MeetingNotesPort {
 public:
  Meeting live;
  std::map<Meeting::Speaker, std::string> saying;
  std::shared_ptr<const Meetings> saved = std::make_shared<const Meetings>();

  Phase phase() const override { return Phase::recording; }
  const Meeting* liveMeeting() const override { return &live; }
  std::string volatileText(Meeting::Speaker speaker) const override {
    auto it = saying.find(speaker);
    return it == saying.end() ? std::string() : it->second;
  }
  std::shared_ptr<const Meetings> meetings() const override { return saved; }
  std::set<std::string> summarizing() const override { return {}; }
  std::optional<std::string> lastError() const override { return std::nullopt; }
  std::optional<std::string> callBundlePrefix() const override { return std::nullopt; }
  std::optional<BootClock::Duration> startWhenCallBegins() const override { return std::nullopt; }
  void setStartWhenCallBegins(std::optional<BootClock::Duration>) override {}
  void start(const std::optional<std::string>&, const std::optional<std::string>&) override {}
  void stop() override {}
  void rename(const std::string&, const std::string&) override {}
  void remove(const std::string&) override {}
  void summarize(const std::string&) override {}
  void addReminders(const std::string&, std::function<void(RemindersResult)>) override {}
};

std::string lineText(int i) {
  return "Line " + std::to_string(i) + ": we went through the numbers for the quarter and agreed to look again.";
}

Meeting::Segment segment(int i) {
  return {"SEG-" + std::to_string(i), i / 3 % 2 ? Meeting::Speaker::others : Meeting::Speaker::you, i * 4.0,
          lineText(i)};
}

// Everything the change set off, as the event loop runs it: the layout,
// the scroll to the newest line and the painting of what was marked dirty
// (the offscreen window paints into its backing store as a screen's does).
void settleWindow() {
  for (int pass = 0; pass < 3; ++pass) QApplication::processEvents();
}

struct Figures {
  std::vector<double> times;  // seconds per update
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The window with a meeting of `lines` lines; `step` makes one update.
Figures runWindow(int lines, bool tentative) {
  Notes notes;
  notes.live.id = "LIVE";
  notes.live.title = "Weekly planning";
  notes.live.startedAt = dates::now() - std::chrono::minutes(40);
  for (int i = 0; i < lines; ++i) notes.live.segments.push_back(segment(i));
  MeetingNotesPort::Meetings saved;
  for (int i = 0; i < kSaved; ++i) {
    Meeting m;
    m.id = "SAVED-" + std::to_string(i);
    m.title = "Meeting " + std::to_string(i);
    m.startedAt = dates::now() - std::chrono::hours(6 * (i + 1));
    m.endedAt = m.startedAt + std::chrono::minutes(45);
    for (int j = 0; j < 50; ++j) m.segments.push_back(segment(j));
    saved.push_back(std::move(m));
  }
  notes.saved = std::make_shared<const MeetingNotesPort::Meetings>(std::move(saved));
  MeetingWindowState state;
  state.setSelection(MeetingSelection::live());
  MeetingTranslator translator([](const std::string&, auto) {}, [] { return std::string("German"); });
  MeetingNotesView view(state, notes, translator, {});
  view.resize(900, 620);
  Theme::setAppearance(&view, Appearance::light);
  view.show();
  const auto settle = [&] { settleWindow(); };
  settle();
  Figures figures;
  for (int i = 0; i < kUpdates; ++i) {
    figures.times.push_back(timed([&] {
      if (tentative) {
        notes.saying[Meeting::Speaker::others] = lineText(lines + i).substr(0, 20 + std::size_t(i % 40));
        emit notes.volatileChanged();
      } else {
        notes.live.segments.push_back(segment(lines + i));
        emit notes.liveChanged();
      }
      settle();
    }));
  }
  return figures;
}

Figures runPlainAppend(int lines) {
  QPlainTextEdit edit;
  edit.setFrameShape(QFrame::NoFrame);
  QString text;
  for (int i = 0; i < lines; ++i) text += QString::fromStdString(lineText(i)) + QLatin1Char('\n');
  edit.setPlainText(text);
  edit.resize(900, 620);
  Theme::setAppearance(&edit, Appearance::light);
  edit.show();
  const auto settle = [&] { settleWindow(); };
  settle();
  Figures figures;
  for (int i = 0; i < kUpdates; ++i) {
    figures.times.push_back(timed([&] {
      edit.appendPlainText(QString::fromStdString(lineText(lines + i)));
      settle();
    }));
  }
  return figures;
}

void TranscriptUpdate(benchmark::State& state) {
  app();
  const int lines = int(state.range(0));
  std::vector<double> tentative, finals, plain;
  double worstTentative = 0, worstFinal = 0, worstPlain = 0;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      for (int k = 0; k < 3; ++k) {
        const int side = (k + round) % 3;
        const Figures f = side == 0 ? runWindow(lines, true) : side == 1 ? runWindow(lines, false) : runPlainAppend(lines);
        auto& into = side == 0 ? tentative : side == 1 ? finals : plain;
        double& worst = side == 0 ? worstTentative : side == 1 ? worstFinal : worstPlain;
        into.push_back(median(f.times));
        worst = std::max(worst, *std::max_element(f.times.begin(), f.times.end()));
      }
    }
  }
  state.counters["tentative_ms"] = median(tentative) * 1e3;
  state.counters["final_ms"] = median(finals) * 1e3;
  state.counters["plain_append_ms"] = median(plain) * 1e3;
  state.counters["tentative_worst_ms"] = worstTentative * 1e3;
  state.counters["final_worst_ms"] = worstFinal * 1e3;
  state.counters["plain_append_worst_ms"] = worstPlain * 1e3;
  state.counters["load1"] = velmo::bench::loadAverage();
}
BENCHMARK(TranscriptUpdate)->Arg(100)->Arg(300)->Arg(600)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
