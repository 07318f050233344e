#include "app/history/history_library.h"

#include <QPointer>
#include <algorithm>
#include <exception>

#include "app/foundation/async_wait.h"
#include "core/log.h"

namespace velmo {

HistoryLibrary& HistoryLibrary::shared() {
  static HistoryLibrary* library = new HistoryLibrary(HistoryStore::defaultDirectory());
  return *library;
}

HistoryLibrary::HistoryLibrary(std::string directory, QObject* parent)
    : QObject(parent), store_(std::make_shared<HistoryStore>(std::move(directory))) {
  thread_ = std::jthread([this](std::stop_token stop) { work(stop); });
  QPointer<HistoryLibrary> self(this);
  enqueue([self, store = store_, generation = generation_] {
    auto loaded = std::make_shared<std::vector<ConversationRecord>>(store->loadAll());
    postToGui([self, loaded, generation] {
          if (!self || self->generation_ != generation) return;
          // Records saved before the folder was read are the newer ones.
          std::vector<ConversationRecord> merged = self->records_;
          for (auto& record : *loaded) {
            const bool saved = std::any_of(merged.begin(), merged.end(),
                                           [&](const ConversationRecord& r) { return r.id == record.id; });
            if (!saved) merged.push_back(std::move(record));
          }
          self->records_ = std::move(merged);
          emit self->recordsChanged();
    });
  });
}

// The writer thread (the last member) finishes the queue and is joined first.
HistoryLibrary::~HistoryLibrary() = default;

void HistoryLibrary::save(const ConversationRecord& record) {
  QPointer<HistoryLibrary> self(this);
  enqueue([self, store = store_, record, generation = generation_] {
    try {
      store->save(record);
    } catch (const std::exception& error) {
      logLine(std::string("couldn't save history: ") + error.what());
      return;
    }
    postToGui([self, record, generation] {
          if (!self || self->generation_ != generation) return;
          auto& list = self->records_;
          list.erase(std::remove_if(list.begin(), list.end(),
                                    [&](const ConversationRecord& r) { return r.id == record.id; }),
                     list.end());
          list.insert(list.begin(), record);
          emit self->recordsChanged();
    });
  });
}

void HistoryLibrary::deleteAll() {
  ++generation_;
  records_.clear();
  emit recordsChanged();
  enqueue([store = store_] { store->deleteAll(); });
}

void HistoryLibrary::enqueue(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    ++queued_;
  }
  changed_.notify_all();
}

void HistoryLibrary::work(std::stop_token stop) {
  // Every queued write still runs when the library goes away, so no chat is
  // lost at the end of the app.
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, stop, [&] { return !queue_.empty(); });
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();
    {
      std::lock_guard lock(mutex_);
      ++done_;
    }
    changed_.notify_all();
  }
}

void HistoryLibrary::waitForWrites() {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = queued_;
  changed_.wait(lock, [&] { return done_ >= target; });
}

}  // namespace velmo
