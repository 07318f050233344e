// MemoryStore: the assistant's long-term memory, the facts about the user it
// was asked to keep, in Memory.json in the data folder. A GUI-thread object:
// every operation runs on the thread that made it; the file is read once when
// the store is made and written after every change on a writer thread of its
// own (atomic, mode 0600 in the 0700 data folder). A file the user removed
// (or the whole data folder) takes its facts with it: the next write leaves
// them out and they leave the list; a file put in its place (a restore) is
// read again and the store's own changes are laid over it (StoreFile). A
// write that fails is kept and tried again (BackgroundWriter).
//
// Readers: the orb session reads instructions() for every question and uses
// explicitFact()/add(); the memory tools call add() and forget(); the settings
// section edits the list; the local search index and the MCP server mode read
// items(). Change detection: version() rises by one with every change of the
// list, and itemsChanged() follows it; a fact keeps its id and createdAt for
// life, so a reader may key what it derives by id and compare texts.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/background_writer.h"
#include "core/memory.h"
#include "core/store_file.h"
#include "core/unreadable_file.h"

namespace velmo {

class MemoryStore : public QObject {
  Q_OBJECT

 public:
  using Item = MemoryItem;

  // The one store of the app, on the data folder's Memory.json, gated by the
  // memoryEnabled setting. Made on first use; use it on the GUI thread.
  static MemoryStore& shared();


  // A store on `file`, loaded from it now. A missing or unreadable file gives
  // an empty memory; an unreadable one is moved aside (to "<file>.unreadable",
  // then ".unreadable.2" and so on, never over an earlier copy) before the
  // first save writes a new one.
  MemoryStore(std::string file, std::function<bool()> memoryEnabled, QObject* parent = nullptr);
  ~MemoryStore() override;

  const std::vector<Item>& items() const { return items_; }
  // Replaces the whole list (the settings section clears the memory this
  // way, then calls save()). Does not save by itself.
  void setItems(std::vector<Item> items);
  std::uint64_t version() const { return version_; }
  const std::string& file() const { return file_; }

  // Adds a fact (trimmed of white space and line breaks) and saves; false,
  // changing nothing, for a blank text or one already stored in other letter
  // case. `saved` hears on the writer thread how the write went.
  bool add(std::string_view text, BackgroundWriter::Outcome saved = {});
  // Replaces the text of the fact with `id` (trimmed; blank removes the
  // fact) and saves. An unknown id changes nothing and saves nothing.
  void update(const std::string& id, std::string_view text);
  // Removes the fact with `id` and saves (also when there was none).
  void remove(const std::string& id);
  // Removes the facts the query means (memory::factsToForget: of those
  // that share at least half of its words, the ones that share the most)
  // and saves; the removed texts in stored order. A query without words
  // worth matching (see memory::queryWords) changes and saves nothing.
  // `saved` hears on the writer thread how the write went (only when
  // something was removed).
  std::vector<std::string> forget(std::string_view query, BackgroundWriter::Outcome saved = {});
  // Writes the file (in the background); `saved` hears on the writer thread
  // how it went.
  void save(BackgroundWriter::Outcome saved = {});

  // The memory block of the system instructions, or nothing when memory is
  // off or empty.
  std::optional<std::string> instructions() const;
  static std::optional<std::string> explicitFact(std::string_view message) { return memory::explicitFact(message); }

  // Blocks until every save asked so far is on disk. For tests and the end of
  // the app only.
  void waitForWrites();
  // Saves asked since the store was made (tests check that nothing was written).
  std::uint64_t saveCount() const { return saves_; }

 signals:
  void itemsChanged();

 private:
  void load();
  void changed();
  // The facts went with a file removed from outside.
  void dropRemoved(const std::vector<std::string>& ids);
  // The file had been put in place of ours: `merged` was written for the
  // list as it was (`sent`); the changes made here since are kept on top.
  void takeMerged(const std::vector<Item>& sent, std::vector<Item> merged);

  std::string file_;
  std::function<bool()> memoryEnabled_;
  std::vector<Item> items_;
  std::uint64_t version_ = 0;
  std::uint64_t saves_ = 0;
  // A file that could not be read, kept aside before the next write.
  UnreadableFile unreadable_;
  std::shared_ptr<StoreFile> onDisk_;
  // The facts as the file held them when the store last read or wrote it
  // (the writer's alone once the store is made).
  std::shared_ptr<std::vector<Item>> onDiskItems_ = std::make_shared<std::vector<Item>>();
  std::unique_ptr<BackgroundWriter> writer_;
};

}  // namespace velmo
