// The app's one search and one folder index, wired to the app's own sources
// (the meeting notes, the remembered facts, the watched folders of the
// settings), and how a result opens on the desktop. Kept apart from the
// search itself so that the MCP server mode, which reads the files alone,
// links none of the desktop app.
#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

#include "app/foundation/app_settings.h"
#include "app/meetings/meeting_notes.h"
#include "app/search/folder_index.h"
#include "app/search/local_search.h"
#include "app/search/memory_store.h"
#include "core/log.h"
#include "core/meaning.h"
#include "core/paths.h"
#include "platform/workspace.h"

namespace velmo {

FolderIndex& FolderIndex::shared() {
  static FolderIndex* index = new FolderIndex([] { return AppSettings::shared().watchedFolders(); });
  return *index;
}

void FolderIndex::follow(AppSettings& settings) {
  const auto schedule = [this](const std::vector<std::string>& value) {
    if (followed_ && *followed_ == value) return;  // repeated equal values are not followed
    followed_ = value;
    QMetaObject::invokeMethod(this, &FolderIndex::refresh, Qt::QueuedConnection);
  };
  schedule(settings.watchedFolders());
  connect(&settings, &AppSettings::watchedFoldersChanged, this, schedule);
  start();
}

namespace {

void moveToAppThread(QObject* object) {
  if (QCoreApplication::instance() && object->thread() != QCoreApplication::instance()->thread())
    object->moveToThread(QCoreApplication::instance()->thread());
}

}  // namespace

LocalSearch& LocalSearch::shared() {
  static LocalSearch* search = [] {
    Sources sources;
    sources.meetings = [] { return MeetingNotes::shared().meetings(); };
    sources.memory = [] { return MemoryStore::shared().items(); };
    sources.passages = [] { return FolderIndex::shared().snapshot(); };
    sources.folderVersion = [] { return FolderIndex::shared().version(); };
    sources.chats = historyChats(HistoryStore::defaultDirectory());
    const std::string home = paths::homeDirectory();
    auto* made = new LocalSearch(std::move(sources), FileSearch::forUser(home), meaning::defaultEmbedder(), home);
    moveToAppThread(made);
    return made;
  }();
  return *search;
}

// --- Opening a result ----------------------------------------------------------------

LocalSearch::Openers& LocalSearch::openers() {
  static Openers hooks;
  return hooks;
}

void LocalSearch::open(const Result& result) {
  const Openers& hooks = openers();
  switch (result.target.kind) {
    case SearchKind::file:
      // Through the desktop's opener, off the GUI thread; a file it cannot
      // open says why.
      Workspace::open(result.target.value, [](bool ok, const std::string& message) {
        if (ok) return;
        if (openers().failed) {
          openers().failed(message);
        } else {
          logLine("couldn't open a file: " + message);
        }
      });
      return;
    case SearchKind::meeting:
      if (hooks.meeting) {
        hooks.meeting(result.target.value);
      } else {
        logLine("the meetings window is not available yet");
      }
      return;
    case SearchKind::memory:
      if (hooks.settings) {
        hooks.settings("Agent");
      } else {
        logLine("the settings window is not available yet");
      }
      return;
    case SearchKind::chat: {
      // Read afresh from disk, off the GUI thread; a chat that is gone opens nothing.
      const std::string id = result.target.value;
      QObject* context = QCoreApplication::instance();
      QThreadPool::globalInstance()->start([id, context] {
        HistoryStore store(HistoryStore::defaultDirectory());
        for (ConversationRecord& record : store.loadAll()) {
          if (record.id != id) continue;
          if (!context) return;
          QMetaObject::invokeMethod(
              context, [record = std::move(record)] {
                if (openers().chat) {
                  openers().chat(record);
                } else {
                  logLine("the orb is not available yet");
                }
              },
              Qt::QueuedConnection);
          return;
        }
      });
      return;
    }
  }
}

}  // namespace velmo
