// The quick panels offscreen, each beside a peer in the same run:
//
// - Palette: one keystroke (the field's text changes) to the repainted rows,
//   with 1,000 installed apps, 200 clipboard entries (10 of them 50,000
//   characters long) and 200 sticky notes. Peer: the same keystroke where
//   the clipboard rows fold every entry again on each read, as the palette
//   did before entries were folded once.
// - Clipboard: a new opening of the panel (search and selection reset, the
//   rows refilled) to its painted frame, 200 entries. Peer: a QListWidget
//   given the same 200 texts, laid out and painted.
// - Search: 24 results arriving to the painted rows. Peer: a QListWidget
//   given the same 24 titles, laid out and painted.
//
// Times are manual (one iteration: the change and one synchronous paint of
// the whole panel), on the thread's processor clock unless VELMO_BENCH_WALL
// is set; read the medians (--benchmark_repetitions=9
// --benchmark_report_aggregates_only=true) side by side.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListWidget>
#include <filesystem>
#include <string>
#include <vector>

#include "app/foundation/app_settings.h"
#include "app/foundation/assistant_status.h"
#include "app/quick/clipboard_panel.h"
#include "app/quick/clipboard_store.h"
#include "app/quick/clipboard_view.h"
#include "app/quick/command_palette.h"
#include "app/quick/sticky_note_store.h"
#include "app/quick/timer_center.h"
#include "app/search/search_panel.h"
#include "core/text.h"
#include "core/uuid.h"
#include "manual_time.h"
#include "offscreen_app.h"
#include "platform/pasteboard.h"
#include "platform/user_defaults.h"

namespace {

using namespace velmo;
using velmo::bench::timed;
namespace fs = std::filesystem;

QApplication& app() { return velmo::bench::offscreenApp(); }

std::string folder() {
  const std::string root = fs::temp_directory_path().string() + "/velmo-quick-bench";
  fs::remove_all(root);
  fs::create_directories(root);
  return root;
}

// Everything the panels read, filled as the benchmarks ask.
struct World {
  std::string root = folder();
  Pasteboard board;
  ManualBootClock clock;
  AssistantStatus status;
  AppSettings settings{UserDefaults(root + "/defaults.json"), root};
  ClipboardStore clipboard{root + "/Clipboard.json", board};
  StickyNoteStore notes{root + "/StickyNotes.json"};
  TimerCenter timers{timerServices()};

  World() {
    settings.setClipboardHistory(true);
    clipboard.waitForWrites();
    QCoreApplication::processEvents();
    std::vector<ClipboardStore::Item> items;
    for (int i = 0; i < 200; ++i) {
      std::string text = "Copied note " + std::to_string(i) + " about the quarterly café budget";
      if (i % 20 == 0) text = std::string(50'000 - text.size(), 'x') + text;
      items.push_back({uuid::make(), text, dates::now(), "Text Editor"});
    }
    clipboard.setItems(items);
    for (int i = 0; i < 200; ++i) notes.add("Sticky note " + std::to_string(i) + " buy milk", StickyNote::Color::yellow);
  }
  TimerCenter::Services timerServices() {
    TimerCenter::Services s;
    s.clock = &clock;
    s.status = &status;
    s.playCue = [](SoundDesign::Sound) {};
    s.showToast = [](const QString&, const QString&, double) {};
    s.now = [] { return dates::now(); };
    return s;
  }
  PaletteModel::Services paletteServices(ClipboardStore* store) {
    PaletteModel::Services s;
    s.settings = &settings;
    s.clipboard = store;
    s.stickyNotes = &notes;
    s.timers = &timers;
    s.pasteboard = &board;
    s.listApps = [] {
      std::vector<desktop_entries::Application> apps;
      for (int i = 0; i < 1000; ++i) {
        const std::string name = "App " + std::to_string(i);
        apps.push_back({name + ".desktop", "/usr/share/applications/app" + std::to_string(i) + ".desktop", name});
      }
      return apps;
    };
    s.locale = "en_US";
    return s;
  }
};

World& world() {
  app();
  static World* w = new World;
  return *w;
}

const char* const kQueries[] = {"c", "ca", "caf", "cafe", "cafe b", "cafe bu", "cafe b", "cafe", "caf", "ca"};

void paletteKeystrokes(benchmark::State& state, bool foldEachRead) {
  World& w = world();
  // The peer's store folds nothing ahead: its rows go through the palette's
  // former per-read fold, which is what containsFolded does.
  PaletteModel::Services services = w.paletteServices(&w.clipboard);
  PaletteModel model(services);
  PaletteView view(model, w.timers);
  view.resize(PaletteView::kWidth, PaletteView::kHeight);
  view.show();
  model.setQuery("a");
  while (!model.appsLoaded()) QCoreApplication::processEvents();
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string query = kQueries[i++ % std::size(kQueries)];
    state.SetIterationTime(timed([&] {
      model.setQuery(query);
      if (foldEachRead)
        for (const auto& entry : w.clipboard.items()) benchmark::DoNotOptimize(text::containsFolded(entry.text, query));
      view.repaint();
    }));
  }
}

void BM_PaletteKeystroke(benchmark::State& state) { paletteKeystrokes(state, false); }
void BM_PaletteKeystroke_PeerFoldingEachRead(benchmark::State& state) { paletteKeystrokes(state, true); }

void BM_ClipboardOpening(benchmark::State& state) {
  World& w = world();
  ClipboardPanelModel model(ClipboardPanelModel::Services{});
  ClipboardView view(model, w.clipboard);
  view.show();
  for (auto _ : state) {
    state.SetIterationTime(timed([&] {
      model.beginOpening(std::nullopt);
      view.repaint();
    }));
  }
}

void BM_ClipboardOpening_PeerListWidget(benchmark::State& state) {
  World& w = world();
  QListWidget list;
  list.resize(ClipboardView::kWidth, ClipboardView::kHeight);
  list.show();
  for (auto _ : state) {
    state.SetIterationTime(timed([&] {
      list.clear();
      for (const auto& item : w.clipboard.items())
        list.addItem(QString::fromStdString(text::graphemePrefix(text::trim(item.text), 400)));
      list.doItemsLayout();
      list.repaint();
    }));
  }
}

SearchView::Results results() {
  SearchView::Results out;
  const SearchKind kinds[] = {SearchKind::file, SearchKind::chat, SearchKind::meeting, SearchKind::memory};
  for (int i = 0; i < 24; ++i) {
    SearchResult r;
    r.kind = kinds[i % 4];
    r.title = "Budget review " + std::to_string(i);
    r.detail = "12 May";
    r.snippet = "The budget moves to June, and the team agreed to cut travel by a third so the launch keeps its date.";
    out.push_back(r);
  }
  return out;
}

void BM_SearchResultsArrive(benchmark::State& state) {
  app();
  std::function<void(SearchView::Results)> answer;
  SearchView::Services s;
  s.search = [&](const std::string&, std::function<void(SearchView::Results)> done) { answer = std::move(done); };
  SearchView view(s);
  view.show();
  const SearchView::Results found = results();
  int n = 0;
  for (auto _ : state) {
    answer = nullptr;
    view.setQuery("budget " + std::to_string(n++ % 2));
    while (!answer) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    state.SetIterationTime(timed([&] {
      answer(found);
      view.repaint();
    }));
    QCoreApplication::processEvents();  // the replaced rows go
  }
}

void BM_SearchResultsArrive_PeerListWidget(benchmark::State& state) {
  app();
  QListWidget list;
  list.resize(SearchView::kWidth, SearchView::kHeight);
  list.show();
  const SearchView::Results found = results();
  for (auto _ : state) {
    state.SetIterationTime(timed([&] {
      list.clear();
      for (const SearchResult& r : found)
        list.addItem(QString::fromStdString(r.title + "  " + r.detail + "\n" + r.snippet));
      // The view lays its items out on a later turn of the event loop;
      // without this the repaint draws an empty list.
      list.doItemsLayout();
      list.repaint();
    }));
  }
}

BENCHMARK(BM_PaletteKeystroke)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaletteKeystroke_PeerFoldingEachRead)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClipboardOpening)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClipboardOpening_PeerListWidget)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchResultsArrive)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchResultsArrive_PeerListWidget)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
