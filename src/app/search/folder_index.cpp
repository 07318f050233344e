#include "app/search/folder_index.h"

#include <QMetaObject>
#include <algorithm>
#include <set>

#include "core/document_text.h"
#include "core/paths.h"
#include "core/text.h"

namespace velmo {

FolderIndex::FolderIndex(std::function<std::vector<std::string>()> watchedFolders, WatchedFolders::Options options,
                         QObject* parent)
    : QObject(parent),
      watchedFolders_(std::move(watchedFolders)),
      options_(std::move(options)),
      passages_(std::make_shared<const Passages>()) {}

FolderIndex::~FolderIndex() {
  // Stop everything first, then wait: the readers check for the stop between
  // files, and a document's reader program is ended by it.
  if (reading_) reading_->thread.request_stop();
  for (auto& worker : retired_) worker->thread.request_stop();
  reading_.reset();
  retired_.clear();
}

std::vector<std::string> FolderIndex::folders() const {
  std::vector<std::string> out;
  for (const auto& folder : watchedFolders_()) out.push_back(paths::expandTilde(folder));
  return out;
}

bool FolderIndex::busy() const {
  if (reading_ && !reading_->done->load()) return true;
  return std::any_of(retired_.begin(), retired_.end(),
                     [](const std::unique_ptr<Worker>& worker) { return !worker->done->load(); });
}

void FolderIndex::start() {
  if (timer_) return;
  timer_ = std::make_unique<QTimer>();
  timer_->setInterval(refreshInterval * 1000);
  // Coarse timing leaves the system room to group wake-ups, like a tolerance.
  timer_->setTimerType(Qt::VeryCoarseTimer);
  connect(timer_.get(), &QTimer::timeout, this, &FolderIndex::refresh);
  timer_->start();
}

void FolderIndex::setReading(bool reading) {
  if (isReading_ == reading) return;
  isReading_ = reading;
  emit isReadingChanged(reading);
}

void FolderIndex::reap() {
  std::erase_if(retired_, [](const std::unique_ptr<Worker>& worker) { return worker->done->load(); });
}

bool FolderIndex::givesTextNow(const std::vector<std::string>& unread, const std::stop_token& stop) {
  // A document that gave no text for a reason that may pass (it could not be
  // read then, its reader was missing or too slow) changes no signature
  // when it passes: a chmod keeps the file's date and size. Once a reader is
  // found missing, the other documents of its kind wait for the next
  // refresh (thousands of PDFs would start thousands of programs that are
  // not there); once one is too slow, all do.
  std::set<std::string> kindsWithoutReader;
  for (const std::string& path : unread) {
    if (stop.stop_requested()) return false;
    const std::string kind = text::lowercased(paths::extension(path));
    if (kindsWithoutReader.count(kind)) continue;
    switch (DocumentText::read(path, stop).status) {
      case DocumentText::Status::text:
        return true;
      case DocumentText::Status::readerMissing:
        kindsWithoutReader.insert(kind);
        break;
      case DocumentText::Status::timedOut:
        return false;
      case DocumentText::Status::noText:
      case DocumentText::Status::unreadable:
        break;
    }
  }
  return false;
}

void FolderIndex::refresh() {
  std::vector<std::string> list = folders();
  ++generation_;
  if (reading_) {
    reading_->thread.request_stop();
    retired_.push_back(std::move(reading_));
  }
  reap();

  if (list.empty()) {
    if (!passages_->empty() || fileCount_ != 0) {
      passages_ = std::make_shared<const Passages>();
      fileCount_ = 0;
      ++version_;
      emit published();
    }
    lastSignature_.reset();
    unread_.clear();
    setReading(false);
    return;
  }

  const std::optional<std::uint64_t> previous = lastSignature_;
  const std::uint64_t generation = generation_;
  setReading(!previous.has_value());
  auto worker = std::make_unique<Worker>();
  worker->thread = std::jthread([this, list, previous, generation, options = options_, unread = unread_,
                                 done = worker->done](std::stop_token stop) {
    Result result;
    // Taken before the read: a file saved while the read runs then differs
    // from it, and the next refresh reads that file again.
    const std::uint64_t signature = WatchedFolders::signature(list, stop);
    result.signature = signature;
    if (!previous || signature != *previous || givesTextNow(unread, stop)) {
      WatchedFolders::Reading reading = WatchedFolders::read(list, stop, options);
      result.count = stop.stop_requested() ? -1 : reading.fileCount;
      result.passages = std::make_shared<const Passages>(std::move(reading.passages));
      result.unread = std::move(reading.unread);
    }
    if (!stop.stop_requested()) {
      QMetaObject::invokeMethod(
          this, [this, generation, result = std::move(result)]() mutable { finish(generation, std::move(result)); },
          Qt::QueuedConnection);
    }
    done->store(true);
  });
  reading_ = std::move(worker);
}

void FolderIndex::finish(std::uint64_t generation, Result result) {
  // A newer refresh superseded this one: it publishes, not this.
  if (generation != generation_) return;
  setReading(false);
  if (result.count < 0) return;
  passages_ = result.passages ? result.passages : std::make_shared<const Passages>();
  fileCount_ = result.count;
  unread_ = std::move(result.unread);
  ++version_;
  lastSignature_ = result.signature;
  emit published();
}

}  // namespace velmo
