// Every store on a small disk of its own that fills up, comes free again and
// turns read-only: what the user makes meanwhile stays in memory, is told
// once on screen with the folder and the reason, and is on disk once there
// is room, at a retry or as the store ends (the app's quit). Ended while the
// disk is still full, what it holds is kept in another folder and put back
// at the next start. Nothing says it was saved before it is.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/foundation/app_settings.h"
#include "app/foundation/save_notice.h"
#include "app/foundation/toast.h"
#include "app/history/history_library.h"
#include "app/providers/usage_store.h"
#include "app/quick/clipboard_store.h"
#include "app/quick/sticky_note_store.h"
#include "app/quick/sticky_notes_panel.h"
#include "app/search/memory_store.h"
#include "app/search/memory_tools.h"
#include "core/agent_tool.h"
#include "core/json.h"
#include "core/kept_unsaved.h"
#include "core/save_failures.h"
#include "platform/pasteboard.h"
#include "platform/user_defaults.h"
#include "platform/workspace.h"
#include "process_setup.h"
#include "qt/test_home.h"
#include "qt/wait_until.h"
#include "small_disk.h"

namespace velmo {
namespace VELMO_UNITY_ID {

VELMO_PROCESS_SETUP(ownMounts) { test::enterOwnMountNamespace(); }

namespace fs = std::filesystem;
using testing::waitUntil;

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Whether a file in the folder (or below) holds the text.
bool folderHolds(const std::string& folder, const std::string& text) {
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file() && it->path().filename().string()[0] != '.' &&
        readText(it->path().string()).find(text) != std::string::npos)
      return true;
  }
  return false;
}

// The error number SaveFailures holds for the file, 0 while it is written.
int failing(const std::string& file) {
  for (const SaveFailure& failure : SaveFailures::shared().outstanding())
    if (failure.path == file) return failure.code;
  return 0;
}

// One store, as the scenario drives it.
struct Subject {
  std::function<void(const std::string& marker)> change;
  // Waits until every write asked so far is done.
  std::function<void()> settle;
  std::string file;  // the one a failure names
  std::function<void()> end;  // the store goes, as at the app's quit
  // How a change shows in the file (nothing: as its marker).
  std::function<std::string(const std::string& marker)> shows = {};
};

class StoreSaves : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The folders a quit keeps what it can't write in, the test's own.
    const std::string own = testing::testHome() + "/kept-" + info->name();
    fs::remove_all(own);
    ::setenv("XDG_STATE_HOME", (own + "/state").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (own + "/cache").c_str(), 1);
    folder_ = testing::testHome() + "/disk-" + info->name() + "/Velmo";
    disk_ = std::make_unique<test::SmallDisk>(folder_);
    if (!disk_->mounted()) GTEST_SKIP() << disk_->whyNot();
  }
  void TearDown() override {
    if (disk_ && disk_->mounted()) {
      disk_->setReadOnly(false);
      disk_->free();
    }
    SaveFailures::shared().retryAll();
  }

  // The folder as the notice names it.
  std::string shownFolder(const std::string& file) const {
    return "~" + fs::path(file).parent_path().string().substr(testing::testHome().size());
  }

  bool holds(const Subject& store, const std::string& marker) const {
    return folderHolds(folder_, store.shows ? store.shows(marker) : marker);
  }

  // What every store goes through: a change on the full disk is not written
  // and is told once (also when more changes come); a retry writes them
  // once there is room, and the notice goes; on the disk made read-only a
  // change is told again, with that reason, and written as the store ends.
  // With the disk full as the app quits, what the store holds is kept in
  // another folder (the quit keeps what every writer could not write), and
  // the next start puts it in place.
  void goThrough(Subject store) {
    std::vector<std::string> shown;
    std::vector<std::string> withdrawn;
    SaveNotice::Services services;
    services.show = [&](const QString& text) { shown.push_back(text.toStdString()); };
    services.withdraw = [&](const QString& text) { withdrawn.push_back(text.toStdString()); };
    services.retryEvery = std::chrono::hours(1);  // the test retries itself
    services.home = testing::testHome();
    SaveNotice notice(SaveFailures::shared(), services);
    const std::string full = "Not saved yet: the disk that holds " + shownFolder(store.file) +
                             " is full. Velmo tries again when there's room, and as it quits.";
    const std::string readOnly = "Nothing can be saved: " + shownFolder(store.file) +
                                 " is on a read-only disk. Velmo tries again now and then, and as it quits.";

    disk_->fill();
    store.change("made-on-a-full-disk");
    store.settle();
    EXPECT_FALSE(holds(store, "made-on-a-full-disk"));
    ASSERT_TRUE(waitUntil([&] { return failing(store.file) == ENOSPC; })) << store.file;
    ASSERT_TRUE(waitUntil([&] { return !shown.empty(); }));
    EXPECT_EQ(shown, std::vector<std::string>{full});
    store.change("more-on-the-full-disk");
    store.settle();
    QTest::qWait(50);
    EXPECT_EQ(shown.size(), 1u) << "told once";

    disk_->free();
    SaveFailures::shared().retryAll();
    ASSERT_TRUE(waitUntil([&] {
      store.settle();
      return holds(store, "made-on-a-full-disk") && holds(store, "more-on-the-full-disk");
    }));
    ASSERT_TRUE(waitUntil([&] { return notice.outstanding().empty(); }));
    EXPECT_EQ(failing(store.file), 0);
    EXPECT_EQ(withdrawn, std::vector<std::string>{full});

    disk_->setReadOnly(true);
    store.change("made-read-only");
    store.settle();
    ASSERT_TRUE(waitUntil([&] { return failing(store.file) == EROFS; }));
    ASSERT_TRUE(waitUntil([&] { return shown.size() == 2; }));
    EXPECT_EQ(shown[1], readOnly);
    disk_->setReadOnly(false);
    disk_->fill();
    store.change("made-before-the-quit");
    store.settle();
    const KeptUnsaved::Kept kept = KeptUnsaved::shared().keep(SaveFailures::shared().unsavedFiles());
    EXPECT_EQ(kept.files, std::vector<std::string>{store.file});
    EXPECT_TRUE(kept.lost.empty());
    store.end();
    EXPECT_FALSE(holds(store, "made-before-the-quit"));

    // The next start, with room again.
    disk_->free();
    EXPECT_EQ(KeptUnsaved::shared().putBack().putBack, std::vector<std::string>{store.file});
    for (const char* marker : {"made-on-a-full-disk", "made-read-only", "made-before-the-quit"})
      EXPECT_TRUE(holds(store, marker)) << marker;
    ASSERT_TRUE(waitUntil([&] { return failing(store.file) == 0; }));
  }

  std::string folder_;
  std::unique_ptr<test::SmallDisk> disk_;
};

TEST_F(StoreSaves, Settings) {
  auto defaults = std::make_unique<UserDefaults>(folder_ + "/defaults.json");
  goThrough({[&](const std::string& marker) { defaults->set(marker, DefaultsValue(true)); },
             [&] { defaults->flush(); }, defaults->path(), [&] {
               // The app's quit: the failed saves once more, then the flush.
               SaveFailures::shared().retryAll();
               defaults->flush();
               defaults.reset();
             }});
}

TEST_F(StoreSaves, Memory) {
  auto store = std::make_unique<MemoryStore>(folder_ + "/Memory.json", [] { return true; });
  goThrough({[&](const std::string& marker) { store->add(marker); }, [&] { store->waitForWrites(); }, store->file(),
             [&] { store.reset(); }});
}

TEST_F(StoreSaves, StickyNotes) {
  auto store = std::make_unique<StickyNoteStore>(folder_ + "/StickyNotes.json");
  ASSERT_TRUE(waitUntil([&] { return store->isLoaded(); }));
  goThrough({[&](const std::string& marker) { store->add(marker, StickyNote::Color::blue); },
             [&] { store->waitForWrites(); }, store->file(), [&] { store.reset(); }});
}

TEST_F(StoreSaves, ClipboardHistory) {
  Pasteboard board;
  InMemoryWorkspace workspace;
  auto store = std::make_unique<ClipboardStore>(folder_ + "/Clipboard.json", board, &workspace);
  ASSERT_TRUE(waitUntil([&] { return store->isLoaded(); }));
  store->update(true);
  goThrough({[&](const std::string& marker) {
               QGuiApplication::clipboard()->setText(QString::fromStdString(marker));
               ASSERT_TRUE(waitUntil([&] { return !store->items().empty() && store->items()[0].text == marker; }));
             },
             [&] { store->waitForWrites(); }, store->file(), [&] { store.reset(); }});
}

TEST_F(StoreSaves, SavedChats) {
  auto library = std::make_unique<HistoryLibrary>(folder_ + "/History");
  ASSERT_TRUE(waitUntil([&] { return library->isLoaded(); }));
  const std::string id = "00000000-0000-4000-8000-000000000001";
  ConversationRecord chat;
  chat.id = id;
  chat.created = chat.updated = dates::fromUnixSeconds(1741950000);
  goThrough({[&](const std::string& marker) {
               chat.turns.push_back({marker, "An answer"});
               library->save(chat);
             },
             [&] { library->waitForWrites(); }, folder_ + "/History/" + id + ".json", [&] {
               SaveFailures::shared().retryAll();
               library->waitForWrites();
               library.reset();
             }});
}

TEST_F(StoreSaves, Usage) {
  auto store = std::make_unique<UsageStore>(folder_ + "/Usage.json");
  // Each change is a day of its own, named in the file by its date.
  std::map<std::string, int> days = {{"made-on-a-full-disk", 1}, {"more-on-the-full-disk", 2}, {"made-read-only", 3}};
  goThrough({[&](const std::string& marker) {
               const dates::TimePoint day = dates::fromUnixSeconds(1900000000 + days[marker] * 86400);
               store->record(TokenUsage{10, 20, std::nullopt}, Provider::openAI, true, day);
             },
             [&] { store->flush(); }, store->file(), [&] { store.reset(); },
             [&](const std::string& marker) {
               return UsageStore::dayKey(dates::fromUnixSeconds(1900000000 + days[marker] * 86400));
             }});
}

// A list assigned as the app quits with the disk full: the quit keeps the
// settings elsewhere with the list in them (the store's writer had not
// encoded it into any file), and the next start, with room, reads it back.
TEST_F(StoreSaves, AListAssignedAsTheAppQuitsOnAFullDiskIsKept) {
  const std::string file = folder_ + "/defaults.json";
  std::vector<MCPServerConfig> servers;
  for (int i = 0; i < 40; ++i) {
    servers.push_back({"0A1B2C3D-0000-4000-8000-" + std::to_string(100000000000 + i), "server" + std::to_string(i),
                       "/bin/true", {"--port", std::to_string(i)}, "", i % 2 == 0});
  }
  disk_->fill();
  {
    AppSettings settings(UserDefaults(file), testing::testHome());
    settings.setMcpServers(servers);
    // The app's quit: the failed saves once more, the flush, and what could
    // not be written kept in another folder.
    SaveFailures::shared().retryAll();
    settings.defaults().flush();
    EXPECT_EQ(failing(file), ENOSPC);
    const KeptUnsaved::Kept kept = KeptUnsaved::shared().keep(SaveFailures::shared().unsavedFiles());
    EXPECT_EQ(kept.files, std::vector<std::string>{file});
    EXPECT_TRUE(kept.lost.empty());
  }
  disk_->free();
  EXPECT_EQ(KeptUnsaved::shared().putBack().putBack, std::vector<std::string>{file});
  AppSettings next(UserDefaults(file), testing::testHome());
  EXPECT_EQ(next.mcpServers(), servers);
}

// The next start comes while the disk is still full: what the last quit kept
// waits, is told as not saved yet, and is what a store reads (the user sees
// the fact); once there is room it is in the file, with what came since.
TEST_F(StoreSaves, AStoreStartedBeforeThereIsRoomHoldsWhatTheQuitKept) {
  const std::string file = folder_ + "/Memory.json";
  disk_->fill();
  {
    MemoryStore quitting(file, [] { return true; });
    quitting.add("kept-as-the-app-quit");
    quitting.waitForWrites();
    KeptUnsaved::shared().keep(SaveFailures::shared().unsavedFiles());
  }
  // The next start, the disk still full.
  EXPECT_EQ(KeptUnsaved::shared().putBack().waiting, std::vector<std::string>{file});
  EXPECT_EQ(failing(file), ENOSPC);
  MemoryStore store(file, [] { return true; });
  ASSERT_EQ(store.items().size(), 1u);
  EXPECT_EQ(store.items()[0].text, "kept-as-the-app-quit");
  store.add("made-in-the-next-run");
  store.waitForWrites();

  disk_->free();
  SaveFailures::shared().retryAll();
  ASSERT_TRUE(waitUntil([&] {
    store.waitForWrites();
    return folderHolds(folder_, "kept-as-the-app-quit") && folderHolds(folder_, "made-in-the-next-run");
  }));
  KeptUnsaved::shared().flush();
  EXPECT_FALSE(KeptUnsaved::shared().isWaiting(file));
}

// The remember tool answers "Saved." and shows "Remembered: …" only once the
// fact is on disk; on a full disk the model is told it is not saved yet,
// and nothing on screen says it was remembered. Forget likewise.
TEST_F(StoreSaves, TheMemoryToolsSaySavedOnlyOnceOnDisk) {
  MemoryStore store(folder_ + "/Memory.json", [] { return true; });
  std::vector<ToastNotice> toasts;
  const ShowToast showToast = [&](const ToastNotice& notice) { toasts.push_back(notice); };
  RememberTool remember(store, showToast);
  ForgetTool forget(store, showToast);
  const auto run = [](const AgentTool& tool, const std::string& fact) {
    return tool.run(JSON::object({{"fact", fact}}), ToolContext{});
  };

  disk_->fill();
  const ToolResult kept = run(remember, "Mirel is the user's manager");
  EXPECT_TRUE(kept.isError);
  EXPECT_TRUE(kept.text.starts_with("Remembered for now, but not saved yet: Could not write the file \"" + store.file() +
                                    "\": No space left on device."))
      << kept.text;
  EXPECT_TRUE(kept.text.ends_with(" Velmo tries again when there's room, and as it quits.")) << kept.text;
  EXPECT_TRUE(toasts.empty());
  ASSERT_EQ(store.items().size(), 1u);  // kept for this session

  const ToolResult forgot = run(forget, "Mirel manager");
  EXPECT_TRUE(forgot.isError);
  EXPECT_TRUE(forgot.text.starts_with("Forgot: Mirel is the user's manager. Forgotten for now, but not saved yet: "))
      << forgot.text;
  EXPECT_TRUE(toasts.empty());

  disk_->free();
  EXPECT_EQ(run(remember, "Ana prefers short answers"), ToolResult::ok("Saved."));
  EXPECT_EQ(toasts, (std::vector<ToastNotice>{{"Remembered: Ana prefers short answers", "brain", 3}}));
  const std::string written = readText(store.file());
  EXPECT_NE(written.find("Ana prefers short answers"), std::string::npos);
  EXPECT_EQ(written.find("Mirel"), std::string::npos);
}

// A note stuck from another app says "Stuck a note" (with the done cue) only
// once it is on disk; on a full disk the toast says it is not saved yet.
TEST_F(StoreSaves, ANoteStuckFromAnotherAppSaysStuckOnlyOnceOnDisk) {
  StickyNoteStore store(folder_ + "/StickyNotes.json");
  ASSERT_TRUE(waitUntil([&] { return store.isLoaded(); }));
  Toast toast;
  int cues = 0;
  const auto cue = [&](SoundDesign::Sound) { ++cues; };

  disk_->fill();
  StickyNotesPanel::saveQuietly("Buy milk", StickyNote::Color::yellow, store, toast, cue);
  ASSERT_TRUE(waitUntil([&] { return failing(store.file()) == ENOSPC; }));
  store.waitForWrites();
  ASSERT_TRUE(waitUntil([&] { return Toast::shared().isShowing(); }));
  EXPECT_TRUE(Toast::shared().model().text.startsWith(QStringLiteral("Not saved yet: the disk that holds ")))
      << Toast::shared().model().text.toStdString();
  QTest::qWait(50);
  EXPECT_FALSE(toast.isShowing());
  EXPECT_EQ(cues, 0);
  EXPECT_EQ(store.notes().size(), 1u);

  disk_->free();
  StickyNotesPanel::saveQuietly("Call Ana", StickyNote::Color::pink, store, toast, cue);
  ASSERT_TRUE(waitUntil([&] { return toast.isShowing(); }));
  EXPECT_EQ(toast.model().text, QStringLiteral("Stuck a note: Call Ana"));
  EXPECT_EQ(cues, 1);
  const std::string written = readText(store.file());
  EXPECT_NE(written.find("Buy milk"), std::string::npos);
  EXPECT_NE(written.find("Call Ana"), std::string::npos);
  Toast::shared().hide();
}

// A chat that could not be written is written when another chat's save
// finds room, and is listed then; until then the list leaves it out.
TEST_F(StoreSaves, AChatThatCouldNotBeWrittenGoesAlongWithTheNextSave) {
  HistoryLibrary library(folder_ + "/History");
  ASSERT_TRUE(waitUntil([&] { return library.isLoaded(); }));
  const auto chat = [](int n, const std::string& prompt) {
    ConversationRecord record;
    record.id = "00000000-0000-4000-8000-00000000000" + std::to_string(n);
    record.created = record.updated = dates::fromUnixSeconds(1741950000 + n * 60);
    record.turns = {{prompt, "An answer"}};
    return record;
  };
  disk_->fill();
  library.save(chat(1, "made-on-a-full-disk"));
  library.waitForWrites();
  QTest::qWait(50);
  EXPECT_TRUE(library.records().empty());
  disk_->free();
  library.save(chat(2, "made-with-room"));
  ASSERT_TRUE(waitUntil([&] {
    library.waitForWrites();
    return library.records().size() == 2;
  }));
  EXPECT_TRUE(folderHolds(folder_, "made-on-a-full-disk"));
  EXPECT_TRUE(folderHolds(folder_, "made-with-room"));

  // A chat deleted while its save is failing is not written later.
  disk_->fill();
  library.save(chat(3, "deleted-while-failing"));
  library.waitForWrites();
  library.deleteRecord(chat(3, "").id);
  disk_->free();
  SaveFailures::shared().retryAll();
  library.waitForWrites();
  EXPECT_FALSE(folderHolds(folder_, "deleted-while-failing"));
}

}  // namespace
}  // namespace velmo
