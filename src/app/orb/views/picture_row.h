// PictureStrip: the pictures of a turn (files the picture tool saved), one
// under the other, each with the keys "Copy", "Open" and "Show in File
// Manager" under it; a file that cannot be read shows "The picture at … is
// gone." instead.
//
//   auto* strip = new PictureStrip(turn.images);
//   layout->addWidget(strip);
//
// The keys stand 11 points further to the leading side than the pictures,
// so that their labels line up with the pictures' edge: the strip keeps
// those 11 points inside itself (kButtonOverhang), so a host that wants the
// pictures flush with its text places the strip 11 points to the left.
//
// Pictures are decoded in the background by the PictureCache; until a
// picture is ready its entry takes no room, and a picture already cached
// shows at once.
#pragma once

#include <QImage>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QVBoxLayout;

namespace velmo {

class PictureCache;
class PictureThumbnail;

class PictureStrip : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSpacing = 8;
  static constexpr int kEntrySpacing = 6;
  static constexpr int kButtonSpacing = 2;
  static constexpr int kButtonOverhang = 11;

  // What the keys do; the app's own by default.
  struct Actions {
    std::function<void(const QImage& image, const std::string& path)> copy;
    std::function<void(const std::string& path)> open;
    std::function<void(const std::string& path)> reveal;
    static Actions standard();
  };

  enum class EntryState { loading, missing, shown };

  explicit PictureStrip(std::vector<std::string> paths, QWidget* parent = nullptr);
  PictureStrip(std::vector<std::string> paths, PictureCache& cache, Actions actions, QWidget* parent = nullptr);

  const std::vector<std::string>& paths() const { return paths_; }
  // Shows other pictures (the same list again changes nothing).
  void setPaths(std::vector<std::string> paths);

  EntryState state(std::size_t index) const;
  // Every picture is decoded or known to be missing.
  bool isSettled() const;
  PictureThumbnail* thumbnail(std::size_t index) const;
  // The entry's widget (its picture and keys, or the missing-picture label).
  QWidget* entry(std::size_t index) const;

  // The missing-picture label's text for a path.
  static QString missingText(const std::string& path);

 signals:
  // A picture was decoded or found missing.
  void entryChanged(int index);

 private:
  void rebuild();
  void fill(std::size_t index, std::optional<QImage> image);

  PictureCache& cache_;
  Actions actions_;
  std::vector<std::string> paths_;
  struct Entry {
    EntryState state = EntryState::loading;
    QWidget* widget = nullptr;
    PictureThumbnail* thumbnail = nullptr;
  };
  std::vector<Entry> entries_;
  QVBoxLayout* layout_ = nullptr;
  int generation_ = 0;
};

}  // namespace velmo
