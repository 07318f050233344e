// A quit from the tray's menu while something isn't saved: it says what
// isn't and why, and offers to try again; it quits at once when everything
// is saved, after a try that saves everything, or when told to anyway, and
// goes on when cancelled.
#include "app/shell/quit_guard.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "app/history/history_library.h"
#include "app/quick/clipboard_store.h"
#include "app/quick/sticky_note_store.h"
#include "app/search/memory_store.h"
#include "platform/pasteboard.h"
#include "qt/settings_kit.h"
#include "qt/wait_until.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using testing::waitUntil;

UnsavedFile file(const std::string& path) { return {path, [] { return std::optional<std::string>("{}"); }}; }

struct Rig {
  std::vector<UnsavedFile> unsaved;
  std::vector<SaveFailure> failures;
  int settled = 0;
  int quits = 0;
  // What a try again leaves unsaved.
  std::vector<UnsavedFile> afterTry;
  QuitGuard guard{services()};

  QuitGuard::Services services() {
    QuitGuard::Services s;
    s.unsaved = [this] { return unsaved; };
    s.failures = [this] { return failures; };
    s.settle = [this] {
      ++settled;
      unsaved = afterTry;
    };
    s.quit = [this] { ++quits; };
    s.home = "/home/ada";
    return s;
  }
};

TEST(QuitGuard, SaysWhatIsNotSavedAndWhy) {
  const std::string data = "/home/ada/.local/share/Velmo/";
  struct Case {
    std::vector<std::string> files;
    int code;
    std::string said;
  };
  const std::vector<Case> cases = {
      {{data + "Memory.json"}, ENOSPC,
       "Not saved yet: what Velmo remembers, as the disk that holds ~/.local/share/Velmo is full."},
      {{data + "Clipboard.json", data + "StickyNotes.json", data + "History/A.json", data + "History/B.json",
        data + "Meetings/M.json", data + "Usage.json", "/home/ada/.config/Velmo/defaults.json"},
       ENOSPC,
       "Not saved yet: your clipboard history, your sticky notes, the usage counts, your settings, 2 chats and a "
       "meeting's notes, as the disk that holds ~/.local/share/Velmo is full."},
      {{data + "History/A.json"}, EROFS,
       "Not saved yet: a chat, as ~/.local/share/Velmo/History is on a read-only disk."},
      {{data + "Meetings/M.json"}, 0, "Not saved yet: a meeting's notes."},
  };
  for (const Case& c : cases) {
    std::vector<UnsavedFile> unsaved;
    for (const std::string& path : c.files) unsaved.push_back(file(path));
    std::vector<SaveFailure> failures;
    if (c.code != 0) failures.push_back({c.files.front(), "", c.code});
    EXPECT_EQ(QuitGuard::text(unsaved, failures, "/home/ada"), c.said);
  }
}

TEST(QuitGuard, QuitsAtOnceOrAfterTheUsersAnswer) {
  // Everything saved: no question.
  {
    Rig rig;
    rig.guard.quit();
    EXPECT_EQ(rig.quits, 1);
    EXPECT_EQ(rig.guard.question(), nullptr);
  }
  // Cancel goes on; asked again, the same question comes back.
  {
    Rig rig;
    rig.unsaved = {file("/home/ada/.local/share/Velmo/Memory.json")};
    rig.failures = {{"/home/ada/.local/share/Velmo/Memory.json", "No space left on device", ENOSPC}};
    rig.guard.quit();
    ASSERT_NE(rig.guard.question(), nullptr);
    EXPECT_EQ(rig.guard.question()->text().toStdString(),
              "Not saved yet: what Velmo remembers, as the disk that holds ~/.local/share/Velmo is full.");
    rig.guard.question()->button(QMessageBox::Cancel)->click();
    ASSERT_TRUE(waitUntil([&] { return rig.guard.question() == nullptr; }));
    EXPECT_EQ(rig.quits, 0);

    // A try that saves nothing asks again, saying so; one that saves
    // everything quits.
    rig.afterTry = rig.unsaved;
    rig.guard.quit();
    ASSERT_NE(rig.guard.question(), nullptr);
    rig.guard.tryAgainButton()->click();
    ASSERT_TRUE(waitUntil([&] {
      return rig.settled == 1 && rig.guard.question() != nullptr &&
             rig.guard.question()->informativeText().startsWith(QStringLiteral("Trying again didn't save them."));
    }));
    EXPECT_EQ(rig.quits, 0);
    rig.afterTry.clear();
    rig.guard.tryAgainButton()->click();
    ASSERT_TRUE(waitUntil([&] { return rig.quits == 1; }));
    EXPECT_EQ(rig.settled, 2);
  }
  // Quit Anyway quits (the quit keeps what isn't saved elsewhere).
  {
    Rig rig;
    rig.unsaved = {file("/home/ada/.local/share/Velmo/StickyNotes.json")};
    rig.guard.quit();
    ASSERT_NE(rig.guard.question(), nullptr);
    rig.guard.quitButton()->click();
    EXPECT_EQ(rig.quits, 1);
    EXPECT_EQ(rig.settled, 0);
  }
}

TEST(QuitGuard, TheQuestionIsDrawnWhole) {
  for (Appearance appearance : {Appearance::light, Appearance::dark}) {
    Rig rig;
    rig.unsaved = {file("/home/ada/.local/share/Velmo/Clipboard.json"),
                   file("/home/ada/.local/share/Velmo/StickyNotes.json"),
                   file("/home/ada/.local/share/Velmo/History/A.json")};
    rig.failures = {{"/home/ada/.local/share/Velmo/Clipboard.json", "No space left on device", ENOSPC}};
    rig.guard.quit();
    QMessageBox* question = rig.guard.question();
    ASSERT_NE(question, nullptr);
    Theme::setAppearance(question, appearance);
    QCoreApplication::processEvents();
    const QImage picture = question->grab().toImage();
    EXPECT_TRUE(picture.save(testing::picturePath(
        QStringLiteral("quit-question-%1.png").arg(appearance == Appearance::dark ? "dark" : "light"))));
    // Its buttons, in reach of the keyboard, the first one the default.
    EXPECT_TRUE(rig.guard.tryAgainButton()->isVisible());
    EXPECT_TRUE(rig.guard.quitButton()->isVisible());
    EXPECT_EQ(static_cast<QAbstractButton*>(question->defaultButton()), rig.guard.tryAgainButton());
    EXPECT_EQ(question->escapeButton(), question->button(QMessageBox::Cancel));
  }
}

// "Try Again" settles the stores' writes on a thread of its own, and may be
// the first to ask for a store the user hasn't opened this session. The
// store made there still lives on the GUI thread, with its views, timers and
// queued calls, once that thread has ended and the app goes on.
TEST(QuitGuard, AStoreFirstAskedForByTheLastWritesLivesOnTheGuiThread) {
  const std::vector<std::pair<const char*, std::function<QObject*()>>> stores = {
      {"sticky notes", [] { return static_cast<QObject*>(&StickyNoteStore::shared()); }},
      {"clipboard history", [] { return static_cast<QObject*>(&ClipboardStore::shared()); }},
      {"saved chats", [] { return static_cast<QObject*>(&HistoryLibrary::shared()); }},
      {"memory", [] { return static_cast<QObject*>(&MemoryStore::shared()); }},
  };
  // The app watches the clipboard from its start, on the GUI thread.
  Pasteboard::general();
  for (const auto& [name, shared] : stores) {
    SCOPED_TRACE(name);
    QObject* store = nullptr;
    std::thread([&] { store = shared(); }).join();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->thread(), QCoreApplication::instance()->thread());
    bool called = false;
    QMetaObject::invokeMethod(store, [&] { called = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(waitUntil([&] { return called; }));
  }
}

}  // namespace
}  // namespace velmo
