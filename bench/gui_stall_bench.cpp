// The longest the GUI thread is held by the stores' own work: the saved-chats
// list taking in a large folder, the clipboard history recording and saving
// a copy beside 200 long texts, the sticky notes being read and saved. Each
// benchmark's time is the longest call on the GUI thread (making the store,
// the event loop's turn that takes the worker's result, a save); the peer
// beside each is the same work done wholly on the calling thread, as a store
// that reads, merges or encodes there would do it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/history/history_library.h"
#include "app/quick/clipboard_store.h"
#include "app/quick/sticky_note_store.h"
#include "core/dates.h"
#include "core/file_io.h"
#include "core/history.h"
#include "core/json.h"
#include "core/sticky_notes.h"
#include "core/uuid.h"
#include "platform/pasteboard.h"
#include "platform/workspace.h"
#include "scratch_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

void ensureApplication() {
  static QGuiApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "bench_gui_stall";
    static char* argv[] = {name, nullptr};
    return new QGuiApplication(argc, argv);
  }();
  (void)app;
}

std::string freshFolder() { return velmo::bench::scratchFolder(); }

// Runs the event loop until `done`; the longest single turn, in seconds.
double longestTurn(const std::function<bool()>& done) {
  double longest = 0;
  while (!done()) {
    const auto start = Clock::now();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    longest = std::max(longest, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return longest;
}

double timed(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// --- Saved chats: 16,000 in the folder ------------------------------------------

constexpr int chatCount = 16'000;

const std::string& historyFolder() {
  static const std::string folder = [] {
    const std::string dir = freshFolder() + "/History";
    velmo::HistoryStore store(dir);
    const auto now = velmo::dates::now();
    for (int i = 0; i < chatCount; ++i) {
      velmo::ConversationRecord record;
      record.id = velmo::uuid::make();
      record.created = record.updated = now - std::chrono::seconds(i);
      record.appName = "Text Editor";
      record.turns.push_back({"Question " + std::to_string(i), "An answer of a few words, number " + std::to_string(i)});
      store.save(record);
    }
    return dir;
  }();
  return folder;
}

void BM_SavedChatsMergeStall(benchmark::State& state) {
  ensureApplication();
  const std::string& folder = historyFolder();
  for (auto _ : state) {
    std::unique_ptr<velmo::HistoryLibrary> library;
    const double made = timed([&] { library = std::make_unique<velmo::HistoryLibrary>(folder); });
    // Once the worker is done, its result is one call from the event loop.
    library->waitForWrites();
    state.SetIterationTime(std::max(made, longestTurn([&] { return library->isLoaded(); })));
    if (library->records().size() != static_cast<std::size_t>(chatCount)) state.SkipWithError("chats missing");
    library.reset();
  }
}
BENCHMARK(BM_SavedChatsMergeStall)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Peer: the merge as a scan of the list for each chat.
void BM_SavedChatsMergeListScan(benchmark::State& state) {
  velmo::HistoryStore store(historyFolder());
  const std::vector<velmo::ConversationRecord> loaded = store.loadAll();
  for (auto _ : state) {
    std::vector<velmo::ConversationRecord> list;
    state.SetIterationTime(timed([&] {
      for (const auto& record : loaded) {
        const bool listed =
            std::any_of(list.begin(), list.end(), [&](const velmo::ConversationRecord& r) { return r.id == record.id; });
        if (!listed) list.push_back(record);
      }
    }));
  }
}
BENCHMARK(BM_SavedChatsMergeListScan)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// --- Clipboard history: 200 texts of 99,999 characters ---------------------------

std::vector<velmo::ClipboardStore::Item> longItems() {
  std::vector<velmo::ClipboardStore::Item> items;
  for (int i = 0; i < 200; ++i) {
    velmo::ClipboardStore::Item item;
    item.id = velmo::uuid::make();
    item.text = std::string(99'990, static_cast<char>('a' + i % 26)) + std::to_string(i);
    item.copied = velmo::dates::now();
    item.app = "Text Editor";
    items.push_back(std::move(item));
  }
  return items;
}

// A copy noticed with 200 texts of 99,999 characters in the history, from
// the look at the clipboard to the save handed to the writer (the save alone
// in the counter save_ms).
void BM_ClipboardCopyStall(benchmark::State& state) {
  ensureApplication();
  const std::string folder = freshFolder();
  {
    const std::string file = folder + "/Clipboard.json";
    velmo::file_io::writeFileAtomically(file, velmo::ClipboardStore::Item::listToJSON(longItems()).encodedOrThrow(),
                                        0600);
    velmo::Pasteboard board;
    velmo::InMemoryWorkspace workspace;
    velmo::ClipboardStore store(file, board, &workspace);
    longestTurn([&] { return store.isLoaded(); });
    store.update(true);
    // The recording ends with the change signal, and the save follows it.
    Clock::time_point recorded;
    QObject::connect(&store, &velmo::ClipboardStore::itemsChanged, [&] { recorded = Clock::now(); });
    double longestSave = 0;
    int n = 0;
    for (auto _ : state) {
      // The change is told at once; the store's own look waits for the
      // event loop, so this one is the first.
      QGuiApplication::clipboard()->setText(QString(99'990, QChar('z')) + QString::number(n++));
      const auto seen = store.saveCount();
      const double took = timed([&] { store.check(); });
      longestSave = std::max(longestSave, std::chrono::duration<double>(Clock::now() - recorded).count());
      if (store.saveCount() != seen + 1) {
        state.SkipWithError("the copy was looked at outside the timing");
        break;
      }
      state.SetIterationTime(took);
      store.waitForWrites();
      QCoreApplication::processEvents();
    }
    // Of which the save (what the writer is handed), at its longest.
    state.counters["save_ms"] = longestSave * 1000;
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ClipboardCopyStall)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// Peer: encoding the history on the calling thread.
void BM_ClipboardEncodeOnCaller(benchmark::State& state) {
  const auto items = longItems();
  for (auto _ : state) {
    state.SetIterationTime(timed([&] {
      benchmark::DoNotOptimize(velmo::ClipboardStore::Item::listToJSON(items).encodedOrThrow());
    }));
  }
}
BENCHMARK(BM_ClipboardEncodeOnCaller)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// --- Sticky notes: 1,000 ------------------------------------------------------------

const std::string& notesFile() {
  static const std::string file = [] {
    const std::string path = freshFolder() + "/StickyNotes.json";
    std::vector<velmo::StickyNote> notes;
    const auto now = velmo::dates::now();
    for (int i = 0; i < 1000; ++i)
      notes.emplace_back(velmo::uuid::make(), "A note of a line or two, number " + std::to_string(i),
                         velmo::StickyNote::Color::yellow, i % 7 == 0, now, now);
    velmo::file_io::writeFileAtomically(path, velmo::StickyNote::listToJSON(notes).encodedOrThrow(), 0600);
    return path;
  }();
  return file;
}

void BM_StickyNotesLoadStall(benchmark::State& state) {
  ensureApplication();
  double made = 0, turns = 0;
  const std::string& file = notesFile();
  for (auto _ : state) {
    std::unique_ptr<velmo::StickyNoteStore> store;
    double longest = timed([&] { store = std::make_unique<velmo::StickyNoteStore>(file); });
    // Once the writer has read the file, its result is one call from the
    // event loop.
    store->waitForWrites();
    const double turn = longestTurn([&] { return store->isLoaded(); });
    made = std::max(made, longest);
    turns = std::max(turns, turn);
    longest = std::max(longest, turn);
    state.SetIterationTime(longest);
    if (store->notes().size() != 1000u) state.SkipWithError("notes missing");
  }
  // The longest of each part: making the store, and the turn that takes the
  // notes in.
  state.counters["make_ms"] = made * 1000;
  state.counters["merge_ms"] = turns * 1000;
}
BENCHMARK(BM_StickyNotesLoadStall)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_StickyNotesSaveStall(benchmark::State& state) {
  ensureApplication();
  const std::string file = freshFolder() + "/StickyNotes.json";
  std::filesystem::copy_file(notesFile(), file);
  velmo::StickyNoteStore store(file);
  longestTurn([&] { return store.isLoaded(); });
  for (auto _ : state) {
    state.SetIterationTime(timed([&] { store.saveNow(); }));
    store.waitForWrites();
  }
  std::filesystem::remove_all(std::filesystem::path(file).parent_path());
}
BENCHMARK(BM_StickyNotesSaveStall)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// Peer: reading and decoding the notes on the calling thread.
void BM_StickyNotesReadOnCaller(benchmark::State& state) {
  for (auto _ : state) {
    state.SetIterationTime(timed([&] {
      benchmark::DoNotOptimize(
          velmo::StickyNote::listFromJSON(velmo::JSON::parse(velmo::file_io::readFile(notesFile()))));
    }));
  }
}
BENCHMARK(BM_StickyNotesReadOnCaller)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
