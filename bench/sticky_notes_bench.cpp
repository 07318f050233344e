// The sticky-notes board offscreen with 500 and with 1,000 notes (mixed
// lengths, one in 25 pinned; the argument), each beside a peer given the
// same notes in the same run:
//
// - Show: a new opening of the board (search cleared, cards flown in) to its
//   painted frame. Peer: a QListWidget given the same texts and painted.
// - Search keystroke: the search text changes to the repainted grid. Peer:
//   the QListWidget hiding the rows that do not match, painted.
// - Wheel step: one 120-point step of the well to the repainted grid. Peer:
//   the QListWidget scrolled by the same and painted.
// - Editor keystroke: one character typed into an open note, to the store's
//   update (the write comes 0.5 s later, off the GUI thread). Peer: the same
//   character inserted into a bare QPlainTextEdit.
//
// The card widgets alive after each step are reported as "cards" (in view
// plus one row). Times are manual (the change and one synchronous paint), on
// the thread's processor clock unless VELMO_BENCH_WALL is set; read the
// medians (--benchmark_repetitions=9 --benchmark_report_aggregates_only=true).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/foundation/app_settings.h"
#include "app/look/motion.h"
#include "app/quick/note_dictation.h"
#include "app/quick/sticky_note_store.h"
#include "app/quick/sticky_notes_panel.h"
#include "app/quick/sticky_notes_view.h"
#include "manual_time.h"
#include "offscreen_app.h"
#include "platform/boot_clock.h"
#include "platform/user_defaults.h"
#include "scratch_folder.h"

namespace {

using namespace velmo;
using velmo::bench::timed;
namespace fs = std::filesystem;

QApplication& app() { return velmo::bench::offscreenApp(); }

std::string noteText(int i) {
  std::string text = "Note " + std::to_string(i) + " buy milk";
  if (i % 3 == 1) text += " and call the plumber about the kitchen tap before the weekend";
  if (i % 11 == 0) text += "\nsecond line\nthird line\nfourth line\nfifth line\nsixth line";
  return text;
}

struct World {
  std::string root = velmo::bench::scratchFolder("velmo-sticky-bench");
  QApplication& application = app();
  AppSettings settings{UserDefaults(root + "/defaults.json"), root};
  StickyNoteStore store{root + "/StickyNotes.json"};
  ManualBootClock clock;
  NoteDictation dictation{nullptr, NoteDictation::Services{}};
  std::unique_ptr<StickyPanelModel> model;
  std::unique_ptr<StickyNotesView> view;
  std::vector<QString> texts;

  explicit World(int count) {
    store.waitForWrites();
    QCoreApplication::processEvents();
    for (int i = 0; i < count; ++i) {
      const auto note = store.add(noteText(i), sticky_color::allCases[std::size_t(i) % 6]);
      if (i % 25 == 0) store.update(note->id, [](StickyNote& n) { n.pinned = true; });
      texts.push_back(QString::fromStdString(noteText(i)));
    }
    StickyPanelModel::Services s;
    s.store = &store;
    s.dictation = &dictation;
    s.clock = &clock;
    model = std::make_unique<StickyPanelModel>(s);
    StickyNotesView::Services vs;
    vs.now = [] { return dates::now(); };
    view = std::make_unique<StickyNotesView>(*model, store, settings, vs);
    view->resize(StickyNotesView::kWidth, StickyNotesView::kHeight);
    view->show();
    QCoreApplication::processEvents();
  }
};

// One board per number of notes, kept to the end (the application outlives it).
World& world(int count) {
  static std::map<int, World*> made;
  World*& w = made[count];
  if (w == nullptr) {
    // One board shown at a time.
    for (auto& [other, board] : made)
      if (board != nullptr) board->view->hide();
    w = new World(count);
  }
  w->view->show();
  return *w;
}

World& world(const benchmark::State& state) { return world(int(state.range(0))); }

void paint(QWidget& widget) { widget.repaint(); }

void BM_Show(benchmark::State& state) {
  World& w = world(state);
  Motion::setReduced(true);
  for (auto _ : state) {
    w.model->setQuery("x");
    w.view->hide();
    QCoreApplication::processEvents();
    state.SetIterationTime(timed([&] {
      w.model->setQuery({});
      w.model->setRevealed(false);
      w.view->show();
      w.model->setRevealed(true);
      w.model->requestComposerFocus();
      paint(*w.view);
    }));
  }
  state.counters["cards"] = double(w.view->grid()->cards().size());
}

void BM_Show_PeerListWidget(benchmark::State& state) {
  World& w = world(state);
  QListWidget list;
  list.resize(StickyNotesView::kWidth, StickyNotesView::kHeight);
  for (auto _ : state) {
    list.clear();
    list.hide();
    QCoreApplication::processEvents();
    state.SetIterationTime(timed([&] {
      for (const QString& text : w.texts) list.addItem(text);
      list.show();
      paint(list);
    }));
  }
}

const char* const kQueries[] = {"m", "mi", "mil", "milk", "milk p", "milk pl", "milk p", "milk", "mil", "mi"};

void BM_SearchKeystroke(benchmark::State& state) {
  World& w = world(state);
  w.view->searchField()->clear();
  std::size_t i = 0;
  for (auto _ : state) {
    const QString query = QString::fromLatin1(kQueries[i++ % std::size(kQueries)]);
    state.SetIterationTime(timed([&] {
      w.view->searchField()->setText(query);
      paint(*w.view);
    }));
  }
  state.counters["cards"] = double(w.view->grid()->cards().size());
  w.view->searchField()->clear();
}

void BM_SearchKeystroke_PeerListWidget(benchmark::State& state) {
  World& w = world(state);
  QListWidget list;
  list.resize(StickyNotesView::kWidth, StickyNotesView::kHeight);
  for (const QString& text : w.texts) list.addItem(text);
  list.show();
  std::size_t i = 0;
  for (auto _ : state) {
    const QString query = QString::fromLatin1(kQueries[i++ % std::size(kQueries)]);
    state.SetIterationTime(timed([&] {
      for (int row = 0; row < list.count(); ++row)
        list.item(row)->setHidden(!list.item(row)->text().contains(query, Qt::CaseInsensitive));
      paint(list);
    }));
  }
}

void BM_WheelStep(benchmark::State& state) {
  World& w = world(state);
  QScrollBar* bar = w.view->scrollArea()->verticalScrollBar();
  int direction = 1;
  for (auto _ : state) {
    if (bar->value() >= bar->maximum()) direction = -1;
    if (bar->value() <= bar->minimum()) direction = 1;
    state.SetIterationTime(timed([&] {
      bar->setValue(bar->value() + 120 * direction);
      paint(*w.view);
    }));
  }
  state.counters["cards"] = double(w.view->grid()->cards().size());
}

void BM_WheelStep_PeerListWidget(benchmark::State& state) {
  World& w = world(state);
  QListWidget list;
  list.resize(StickyNotesView::kWidth, StickyNotesView::kHeight);
  list.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  for (const QString& text : w.texts) list.addItem(text);
  list.show();
  QScrollBar* bar = list.verticalScrollBar();
  int direction = 1;
  for (auto _ : state) {
    if (bar->value() >= bar->maximum()) direction = -1;
    if (bar->value() <= bar->minimum()) direction = 1;
    state.SetIterationTime(timed([&] {
      bar->setValue(bar->value() + 120 * direction);
      paint(list);
    }));
  }
}

void BM_EditorKeystroke(benchmark::State& state) {
  World& w = world(state);
  const std::size_t middle = w.store.notes().size() / 2;
  const std::string id = w.store.notes()[middle].id;
  std::string text = w.store.notes()[middle].text;
  for (auto _ : state) {
    text += "x";
    state.SetIterationTime(timed([&] { w.store.update(id, [&text](StickyNote& note) { note.text = text; }); }));
  }
}

void BM_EditorKeystroke_PeerPlainTextEdit(benchmark::State& state) {
  QPlainTextEdit edit;
  edit.setPlainText(QString::fromStdString(noteText(250)));
  edit.moveCursor(QTextCursor::End);
  for (auto _ : state) {
    state.SetIterationTime(timed([&] { edit.insertPlainText(QStringLiteral("x")); }));
  }
}

BENCHMARK(BM_Show)->Arg(500)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Show_PeerListWidget)->Arg(500)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchKeystroke)->Arg(500)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchKeystroke_PeerListWidget)->Arg(500)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WheelStep)->Arg(500)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WheelStep_PeerListWidget)->Arg(500)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditorKeystroke)->Arg(500)->Arg(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EditorKeystroke_PeerPlainTextEdit)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
