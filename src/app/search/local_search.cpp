#include "app/search/local_search.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <chrono>
#include <future>
#include <stdexcept>

#include "core/cancellation.h"
#include "core/log.h"
#include "core/meaning.h"
#include "core/paths.h"
#include "core/text.h"

namespace velmo {

LocalSearch::LocalSearch(Sources sources, std::shared_ptr<FileSearch> files, EmbedderFactory embedder,
                         std::string home, QObject* parent)
    : QObject(parent),
      sources_(std::move(sources)),
      files_(std::move(files)),
      home_(std::move(home)),
      index_(std::move(embedder)) {
  thread_ = std::jthread([this](std::stop_token stop) { work(stop); });
}

// Searches still waiting are dropped (their waiters see a broken promise);
// the one running stops at its next check.
LocalSearch::~LocalSearch() {
  thread_.request_stop();
  wake_.notify_all();
}

void LocalSearch::setFormatting(LocalSearchIndex::Formatting formatting) {
  std::lock_guard lock(mutex_);
  formatting_ = std::move(formatting);
}

void LocalSearch::search(const std::string& query, bool includeFiles, std::function<void(Results)> done) {
  Job job;
  job.query = query;
  job.includeFiles = includeFiles;
  // The GUI-owned sources, as they are now.
  if (sources_.meetings) job.meetings = sources_.meetings();
  if (sources_.memory) job.memory = std::make_shared<const std::vector<MemoryItem>>(sources_.memory());
  if (sources_.passages) job.passages = sources_.passages();
  if (sources_.folderVersion) job.folderVersion = sources_.folderVersion();
  job.done = [this, done = std::move(done)](Results results) {
    QMetaObject::invokeMethod(
        this, [done, results = std::move(results)]() mutable {
          if (done) done(std::move(results));
        },
        Qt::QueuedConnection);
  };
  enqueue(std::move(job));
}

LocalSearch::Results LocalSearch::searchFromWorker(const std::string& query, bool includeFiles,
                                                   std::stop_token stop) {
  if (QThread::currentThread() == thread())
    throw std::logic_error("LocalSearch::searchFromWorker waits for the GUI thread and cannot run on it");
  auto promise = std::make_shared<std::promise<Results>>();
  std::future<Results> future = promise->get_future();
  QMetaObject::invokeMethod(
      this,
      [this, promise, query, includeFiles] {
        Job job;
        job.query = query;
        job.includeFiles = includeFiles;
        if (sources_.meetings) job.meetings = sources_.meetings();
        if (sources_.memory) job.memory = std::make_shared<const std::vector<MemoryItem>>(sources_.memory());
        if (sources_.passages) job.passages = sources_.passages();
        if (sources_.folderVersion) job.folderVersion = sources_.folderVersion();
        // Answered straight from the search thread: the waiter is not on the
        // GUI thread.
        job.done = [promise](Results results) { promise->set_value(std::move(results)); };
        enqueue(std::move(job));
      },
      Qt::QueuedConnection);
  while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) throwIfCancelled(stop);
  return future.get();
}

void LocalSearch::enqueue(Job job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
  }
  wake_.notify_all();
}

SearchSources LocalSearch::sourcesFor(const Job& job) {
  SearchSources sources;
  // Meetings are turned into the index's form once per published list.
  if (job.meetings != convertedFrom_) {
    auto list = std::make_shared<std::vector<SearchMeeting>>();
    std::size_t summaries = 0;
    if (job.meetings) {
      list->reserve(job.meetings->size());
      for (const Meeting& meeting : *job.meetings) {
        SearchMeeting entry{meeting.id, meeting.title, meeting.startedAt, {}, meeting.summary};
        entry.segments.reserve(meeting.segments.size());
        for (const auto& segment : meeting.segments)
          entry.segments.push_back({segment.speaker == Meeting::Speaker::you, segment.text});
        if (meeting.summary) summaries += text::graphemeCount(*meeting.summary);
        list->push_back(std::move(entry));
      }
    }
    convertedFrom_ = job.meetings;
    converted_ = std::move(list);
    convertedSummaries_ = summaries;
  }
  sources.meetings = converted_;
  sources.summaryCharacters = convertedSummaries_;
  sources.chats = sources_.chats ? sources_.chats() : nullptr;
  sources.memory = job.memory;
  sources.passages = job.passages;
  sources.folderVersion = job.folderVersion;
  return sources;
}

void LocalSearch::work(std::stop_token stop) {
  for (;;) {
    Job job;
    LocalSearchIndex::Formatting formatting;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, stop, [&] { return !queue_.empty(); });
      if (stop.stop_requested()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      formatting = formatting_;
    }
    Results results;
    try {
      const std::string before = index_.currentSignature();
      auto files = files_;
      const std::string home = home_;
      results = runLocalSearch(
          index_, {job.query, job.includeFiles}, [&] { return sourcesFor(job); },
          [files, home, stop](const std::string& query) {
            return files ? FileSearch::homeHits(*files, query, home, stop) : Results{};
          },
          formatting, stop);
      if (index_.currentSignature() != before) ++rebuilds_;
    } catch (const std::exception& error) {
      // A search never fails for its caller; an unexpected fault gives no hits.
      logLine(std::string("search failed: ") + error.what());
    }
    if (stop.stop_requested()) return;
    job.done(std::move(results));
  }
}

// --- Chats on disk -----------------------------------------------------------------

std::function<std::shared_ptr<const std::vector<ConversationRecord>>()> LocalSearch::historyChats(
    std::string folder) {
  struct State {
    HistoryStore store;
    std::mutex mutex;
    std::shared_ptr<const std::vector<ConversationRecord>> records;
    std::optional<std::pair<std::int64_t, std::int64_t>> stamp;  // the folder's change time, as read
    explicit State(std::string folder) : store(std::move(folder)) {}
  };
  auto state = std::make_shared<State>(std::move(folder));
  return [state] {
    std::lock_guard lock(state->mutex);
    struct stat info {};
    std::optional<std::pair<std::int64_t, std::int64_t>> stamp;
    if (::stat(state->store.directory().c_str(), &info) == 0)
      stamp = std::pair<std::int64_t, std::int64_t>(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
    // A time within the last two seconds may still be shared by a change
    // made right after this read: such a folder is read again next time.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const bool settled = stamp && std::chrono::seconds(stamp->first) + std::chrono::seconds(2) < now;
    if (!state->records || stamp != state->stamp || !settled) {
      state->records = std::make_shared<const std::vector<ConversationRecord>>(state->store.loadAll());
      state->stamp = settled ? stamp : std::nullopt;
    }
    return state->records;
  };
}


}  // namespace velmo
