// PictureCache: the decoded pictures of answers, keyed by file URL, so a
// picture is read and decoded once however often its turn is redrawn (an
// answer streaming above it redraws it many times).
//
// Decoding runs on the cache's own worker thread, one file after another;
// the GUI thread only looks pictures up. A file that is missing or is no
// picture gives nothing and nothing is cached, so it is tried again the next
// time it is shown. A cached picture is never refreshed from its file while
// it stays cached.
//
// The cache holds at most about 256 MB of decoded pixels; beyond that the
// pictures used longest ago leave first.
//
//   cache.image(url, this, [this](std::optional<QImage> image) { show(image); });
#pragma once

#include <QCache>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmo {

class PictureCache : public QObject {
  Q_OBJECT

 public:
  static constexpr qint64 kDefaultCostLimit = qint64(256) * 1024 * 1024;

  static PictureCache& shared();
  explicit PictureCache(qint64 costLimit = kDefaultCostLimit, QObject* parent = nullptr);
  ~PictureCache() override;

  // The key of a picture file.
  static QUrl urlFor(const std::string& path);

  // The picture when it is cached; never reads the file. GUI thread.
  std::optional<QImage> cached(const QUrl& url);
  // The cached picture, or the file decoded in the background and then
  // cached. `done` runs on the GUI thread, once, unless `receiver` is gone by
  // then: with the picture, or nothing when the file is missing or is no
  // picture. A cached picture is handed over at once, within this call.
  void image(const QUrl& url, QObject* receiver, std::function<void(std::optional<QImage>)> done);

  // Decodes a picture file (any thread); nothing when it is missing or is no
  // picture. Turned as its orientation tag says.
  static std::optional<QImage> decode(const QString& path);
  // What a picture costs the cache: its decoded bytes.
  static qint64 costOf(const QImage& image);

  qint64 totalCost() const { return cache_.totalCost(); }
  qint64 costLimit() const { return cache_.maxCost(); }
  int count() const { return int(cache_.count()); }
  // How many files were decoded so far (tests).
  int decodes() const { return decodes_; }

 private:
  struct Waiter {
    QPointer<QObject> receiver;
    bool guarded = false;  // a receiver was given: run only while it lives
    std::function<void(std::optional<QImage>)> done;
  };
  void finished(const QString& key, std::optional<QImage> image);
  void work(std::stop_token stop);

  QCache<QString, QImage> cache_;
  std::map<QString, std::vector<Waiter>> waiting_;
  int decodes_ = 0;

  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<QUrl> queue_;
  std::jthread thread_;
};

}  // namespace velmo
