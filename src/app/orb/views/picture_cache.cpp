#include "app/orb/views/picture_cache.h"

#include <QImageReader>
#include <memory>

#include "app/foundation/async_wait.h"

namespace velmo {

PictureCache& PictureCache::shared() {
  static PictureCache* cache = new PictureCache();
  return *cache;
}

PictureCache::PictureCache(qint64 costLimit, QObject* parent) : QObject(parent), cache_(costLimit) {
  thread_ = std::jthread([this](std::stop_token stop) { work(stop); });
}

// Pictures still queued are dropped; one being decoded is finished first.
PictureCache::~PictureCache() {
  thread_.request_stop();
  changed_.notify_all();
  thread_.join();
}

QUrl PictureCache::urlFor(const std::string& path) { return QUrl::fromLocalFile(QString::fromStdString(path)); }

qint64 PictureCache::costOf(const QImage& image) { return image.sizeInBytes(); }

std::optional<QImage> PictureCache::decode(const QString& path) {
  QImageReader reader(path);
  reader.setAutoTransform(true);
  QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  // The formats painting wants, so drawing never converts.
  if (image.hasAlphaChannel()) {
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
      image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  } else if (image.format() != QImage::Format_RGB32) {
    image = image.convertToFormat(QImage::Format_RGB32);
  }
  return image;
}

std::optional<QImage> PictureCache::cached(const QUrl& url) {
  if (const QImage* image = cache_.object(url.toString())) return *image;
  return std::nullopt;
}

void PictureCache::image(const QUrl& url, QObject* receiver, std::function<void(std::optional<QImage>)> done) {
  if (auto image = cached(url)) {
    if (done) done(std::move(image));
    return;
  }
  const QString key = url.toString();
  auto& waiters = waiting_[key];
  const bool first = waiters.empty();
  waiters.push_back(Waiter{receiver, receiver != nullptr, std::move(done)});
  if (!first) return;  // already on its way
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(url);
  }
  changed_.notify_all();
}

void PictureCache::finished(const QString& key, std::optional<QImage> image) {
  ++decodes_;
  // A picture larger than the whole cache is handed over but not kept.
  if (image) cache_.insert(key, new QImage(*image), costOf(*image));
  auto found = waiting_.find(key);
  if (found == waiting_.end()) return;
  std::vector<Waiter> waiters = std::move(found->second);
  waiting_.erase(found);
  for (auto& waiter : waiters) {
    if (waiter.guarded && !waiter.receiver) continue;
    if (waiter.done) waiter.done(image);
  }
}

void PictureCache::work(std::stop_token stop) {
  for (;;) {
    QUrl url;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, stop, [&] { return !queue_.empty(); });
      if (stop.stop_requested() || queue_.empty()) return;
      url = queue_.front();
      queue_.pop_front();
    }
    auto image = std::make_shared<std::optional<QImage>>(decode(url.toLocalFile()));
    QPointer<PictureCache> self(this);
    postToGui([self, key = url.toString(), image] {
      if (self) self->finished(key, std::move(*image));
    });
  }
}

}  // namespace velmo
