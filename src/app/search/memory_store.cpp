#include "app/search/memory_store.h"

#include <QPointer>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/foundation/app_settings.h"
#include "app/foundation/async_wait.h"
#include "app/foundation/velmo_folder.h"
#include "core/text.h"
#include "core/uuid.h"

namespace velmo {

MemoryStore& MemoryStore::shared() {
  static MemoryStore* store = [] {
    auto* made =
        new MemoryStore(VelmoFolder::url("Memory.json"), [] { return AppSettings::shared().memoryEnabled(); });
    handToGuiThread(made);
    return made;
  }();
  return *store;
}

MemoryStore::MemoryStore(std::string file, std::function<bool()> memoryEnabled, QObject* parent)
    : QObject(parent),
      file_(std::move(file)),
      memoryEnabled_(std::move(memoryEnabled)),
      unreadable_(file_),
      onDisk_(std::make_shared<StoreFile>(file_)),
      writer_(std::make_unique<BackgroundWriter>()) {
  load();
}

MemoryStore::~MemoryStore() = default;

void MemoryStore::load() {
  items_.clear();
  const StoreFile::Stamp stamp = onDisk_->stamp();
  try {
    std::optional<std::vector<Item>> read = StoreFile::read(file_, memory::largestFile, memory::decode);
    if (!read) return;  // nothing kept yet
    items_ = std::move(*read);
  } catch (const std::exception&) {
    items_.clear();
    unreadable_.mark();
  }
  std::vector<std::string> ids;
  for (const Item& item : items_) ids.push_back(item.id);
  onDisk_->read(stamp, std::move(ids));
  *onDiskItems_ = items_;
}

void MemoryStore::save(BackgroundWriter::Outcome saved) {
  ++saves_;
  QPointer<MemoryStore> self(this);
  auto written = std::make_shared<std::vector<Item>>();
  writer_->write(
      file_,
      [self, items = items_, file = file_, onDisk = onDisk_, onDiskItems = onDiskItems_, unreadable = unreadable_,
       written]() mutable -> std::optional<std::string> {
        // Facts whose file the user removed are not written back.
        if (auto removed = onDisk->removedSinceLastLook(); !removed.empty()) {
          postToGui([self, removed = std::move(removed)] {
            if (self) self->dropRemoved(removed);
          });
        }
        std::erase_if(items, [&](const Item& item) { return onDisk->isDeleted(item.id); });
        // Another file was put in place of ours: what it holds stays, with
        // this store's changes on top.
        if (onDisk->replacedSinceLastLook()) {
          std::optional<std::vector<Item>> there;
          try {
            there = StoreFile::read(file, memory::largestFile, memory::decode);
          } catch (const std::exception&) {
            unreadable.mark();  // kept aside before the write
          }
          if (there) {
            std::vector<std::string> lost;
            std::vector<Item> merged = mergeChanges(
                *onDiskItems, *there, items, [](const Item& item) { return item.id; },
                [](const Item& a, const Item& b) { return a == b; }, false, &lost);
            std::vector<std::string> back;
            for (const Item& item : *there) back.push_back(item.id);
            onDisk->restored(back);
            onDisk->deleted(lost);
            postToGui([self, sent = items, merged] {
              if (self) self->takeMerged(sent, merged);
            });
            items = std::move(merged);
          }
        }
        *written = items;
        return memory::encode(items);
      },
      0600, unreadable_.preparation(),
      [onDisk = onDisk_, onDiskItems = onDiskItems_, written] {
        std::vector<std::string> ids;
        for (const Item& item : *written) ids.push_back(item.id);
        onDisk->written(std::move(ids));
        *onDiskItems = *written;
      },
      std::move(saved));
}

void MemoryStore::takeMerged(const std::vector<Item>& sent, std::vector<Item> merged) {
  std::vector<Item> now = mergeChanges(
      sent, merged, items_, [](const Item& item) { return item.id; },
      [](const Item& a, const Item& b) { return a == b; }, false);
  if (now == items_) return;
  const bool more = now != merged;
  items_ = std::move(now);
  changed();
  // Changed here since the merged list was written: written again.
  if (more) save();
}

void MemoryStore::dropRemoved(const std::vector<std::string>& ids) {
  const std::size_t before = items_.size();
  std::erase_if(items_,
                [&](const Item& item) { return std::find(ids.begin(), ids.end(), item.id) != ids.end(); });
  if (items_.size() != before) changed();
}

void MemoryStore::changed() {
  ++version_;
  emit itemsChanged();
}

void MemoryStore::setItems(std::vector<Item> items) {
  items_ = std::move(items);
  changed();
}

bool MemoryStore::add(std::string_view input, BackgroundWriter::Outcome saved) {
  const std::string trimmed = text::trim(input);
  if (trimmed.empty()) return false;
  const std::string folded = text::foldCase(trimmed);
  for (const auto& item : items_)
    if (text::foldCase(item.text) == folded) return false;
  // Whole seconds, as the file keeps them, so a fact equals itself after a reload.
  const double now = std::floor(dates::unixSeconds(dates::now()));
  items_.push_back({uuid::make(), trimmed, dates::fromUnixSeconds(now)});
  changed();
  save(std::move(saved));
  return true;
}

void MemoryStore::update(const std::string& id, std::string_view input) {
  auto found = std::find_if(items_.begin(), items_.end(), [&](const Item& item) { return item.id == id; });
  if (found == items_.end()) return;
  std::string trimmed = text::trim(input);
  if (trimmed.empty()) items_.erase(found);
  else found->text = std::move(trimmed);
  changed();
  save();
}

void MemoryStore::remove(const std::string& id) {
  const auto before = items_.size();
  std::erase_if(items_, [&](const Item& item) { return item.id == id; });
  if (items_.size() != before) changed();
  save();
}

std::vector<std::string> MemoryStore::forget(std::string_view query, BackgroundWriter::Outcome saved) {
  if (memory::queryWords(query).empty()) return {};
  const std::vector<std::size_t> chosen = memory::factsToForget(query, items_);
  std::vector<std::string> removed;
  std::vector<Item> kept;
  std::size_t next = 0;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (next < chosen.size() && chosen[next] == i) {
      removed.push_back(items_[i].text);
      ++next;
    } else {
      kept.push_back(std::move(items_[i]));
    }
  }
  items_ = std::move(kept);
  if (removed.empty()) {
    save();
  } else {
    changed();
    save(std::move(saved));
  }
  return removed;
}

std::optional<std::string> MemoryStore::instructions() const {
  return memory::instructions(items_, memoryEnabled_ ? memoryEnabled_() : true);
}

void MemoryStore::waitForWrites() { writer_->flush(); }

}  // namespace velmo
