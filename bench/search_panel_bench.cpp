// The search panel end to end at a heavy user's scale, offscreen: 100,000
// chunks (the synthetic corpus of the local search benchmark, held as the
// passages of watched files) in the app's own search (its worker thread, the
// meaning model), behind the panel's own view.
//
// - KeystrokeToRowsVsXapianList: a query's last letter typed into the
//   panel's field until the rows of its results are painted. The panel waits
//   0.22 s after the last keystroke before it searches (it must: typing runs
//   ahead of searching), so the time is given twice: from the keystroke
//   ("with_wait_ms") and from the search's start to the painted rows
//   ("ours_ms"). Peer: the same letter typed into a QLineEdit whose every
//   edit asks Xapian at once (same words, BM25, one hit per target) and fills
//   a QListWidget of the same size with the hits' titles and first 200
//   characters, until its rows are painted. The sides alternate per query
//   (the first 10 queries, 5 rounds each); the figures are the means over
//   the queries of each query's medians.
#include <benchmark/benchmark.h>
#include <xapian.h>  // the peer (xapian_peer.h)

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QAbstractScrollArea>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "alternate.h"
#include "app/search/local_search.h"
#include "app/search/search_panel.h"
#include "core/meaning.h"
#include "offscreen_app.h"
#include "search_corpus.h"
#include "xapian_peer.h"

namespace {

using namespace velmo;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunks = 100'000;
constexpr std::size_t kQueries = 10;
constexpr int kRounds = 5;

// Notes the time of every paint of a widget.
class PaintClock : public QObject {
 public:
  Clock::time_point last{};
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      last = Clock::now();
      ++paints;
    }
    return false;
  }
};

// Runs the event loop until `done`, at most 60 seconds.
bool spinUntil(const std::function<bool()>& done) {
  const auto limit = Clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (Clock::now() > limit) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
  }
  return true;
}

void typeLast(QWidget* field, const std::string& query) {
  const QString letter = QString::fromStdString(query.substr(query.size() - 1));
  const int key = Qt::Key_A + (letter.at(0).toLower().unicode() - 'a');
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, letter);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, letter);
  QCoreApplication::sendEvent(field, &press);
  QCoreApplication::sendEvent(field, &release);
}

std::shared_ptr<const std::vector<WatchedFolders::Passage>> passages() {
  auto list = std::make_shared<std::vector<WatchedFolders::Passage>>();
  for (const SearchEntry& entry : bench::corpus(kChunks).entries)
    list->push_back({entry.target.value, entry.title, entry.detail, entry.text});
  return list;
}

void KeystrokeToRowsVsXapianList(benchmark::State& state) {
  bench::offscreenApp();
  const auto& corpus = bench::corpus(kChunks);

  // Ours: the app's search and the panel's view.
  LocalSearch::Sources sources;
  const auto held = passages();
  sources.passages = [held] { return held; };
  sources.folderVersion = [] { return std::uint64_t(1); };
  LocalSearch search(std::move(sources), nullptr, meaning::defaultEmbedder(), "/nonexistent");
  Clock::time_point searchStart{};
  SearchView::Services services;
  services.search = [&](const std::string& query, std::function<void(SearchView::Results)> done) {
    searchStart = Clock::now();
    search.search(query, false, std::move(done));
  };
  SearchView view(services);
  view.resize(SearchView::kWidth, SearchView::kHeight);
  view.show();
  PaintClock viewPaints;
  view.list()->viewport()->installEventFilter(&viewPaints);
  int answered = 0;
  Clock::time_point answeredAt{};
  QObject::connect(&view, &SearchView::resultsChanged, [&] {
    ++answered;
    answeredAt = Clock::now();
  });

  // The peer: a field and a list, Xapian asked on every edit.
  bench::XapianPeer xapian(corpus.entries);
  QWidget peer;
  auto* column = new QVBoxLayout(&peer);
  auto* field = new QLineEdit;
  auto* list = new QListWidget;
  column->addWidget(field);
  column->addWidget(list, 1);
  peer.resize(SearchView::kWidth, SearchView::kHeight);
  peer.show();
  PaintClock listPaints;
  list->viewport()->installEventFilter(&listPaints);
  QObject::connect(field, &QLineEdit::textEdited, [&](const QString& text) {
    list->clear();
    for (const auto& [title, body] : xapian.hits(text.toStdString()))
      list->addItem(QString::fromStdString(title + "\n" + body.substr(0, LocalSearchIndex::snippetLength)));
  });

  // Warm both: the index built, every chunk embedded, each query asked once.
  for (std::size_t q = 0; q < kQueries; ++q) {
    const int before = answered;
    view.setQuery(corpus.queries[q]);
    if (!spinUntil([&] { return answered > before; })) state.SkipWithError("the search never answered");
    xapian.hits(corpus.queries[q]);
  }

  double withWait = 0, ours = 0, theirs = 0, load = 0;
  for (auto _ : state) {
    for (std::size_t q = 0; q < kQueries; ++q) {
      const std::string& query = corpus.queries[q];
      const std::string prefix = query.substr(0, query.size() - 1);
      std::vector<double> waits;
      const bench::Alternated figures = bench::alternate(
          kRounds,
          [&] {
            view.setQuery(prefix);
            view.field()->setFocus();
            QCoreApplication::processEvents();
            const int before = answered;
            const auto start = Clock::now();
            typeLast(view.field(), query);
            // The rows of the new results, painted.
            const bool shown = spinUntil([&] { return answered > before && viewPaints.last >= answeredAt; }) &&
                               view.query() == query;
            waits.push_back(std::chrono::duration<double>(viewPaints.last - start).count());
            return shown ? std::chrono::duration<double>(viewPaints.last - searchStart).count() : -1.0;
          },
          [&] {
            field->setText(QString::fromStdString(prefix));
            QCoreApplication::processEvents();
            const int before = listPaints.paints;
            const auto start = Clock::now();
            typeLast(field, query);
            const bool shown = spinUntil([&] { return listPaints.paints > before; }) && list->count() > 0;
            return shown ? std::chrono::duration<double>(listPaints.last - start).count() : -1.0;
          });
      if (figures.failed) state.SkipWithError("a run failed");
      ours += bench::median(figures.ours);
      theirs += bench::median(figures.peer);
      withWait += bench::median(waits);
      load = std::max({load, figures.loadBefore, figures.loadAfter});
    }
  }
  const double n = double(kQueries);
  state.counters["ours_ms"] = ours / n * 1e3;
  state.counters["with_wait_ms"] = withWait / n * 1e3;
  state.counters["xapian_list_ms"] = theirs / n * 1e3;
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
  state.counters["load1"] = load;
}
BENCHMARK(KeystrokeToRowsVsXapianList)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
