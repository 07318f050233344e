#include "app/orb/views/picture_row.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "app/look/key_button.h"
#include "app/look/symbol_icon.h"
#include "app/look/theme.h"
#include "app/orb/views/picture_cache.h"
#include "app/orb/views/picture_thumbnail.h"
#include "app/orb/views/view_styles.h"
#include "core/log.h"
#include "platform/file_manager.h"
#include "platform/pasteboard.h"
#include "platform/workspace.h"

namespace velmo {

namespace {

// The symbol beside a wrapping line of text, in the callout size.
class MissingPicture : public QWidget {
 public:
  MissingPicture(const QString& text, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(int(std::ceil(SymbolIcon::boxSide(ViewStyle::kCalloutSize))) + 6, 0, 0, 0);
    label_ = new QLabel(text, this);
    label_->setTextFormat(Qt::PlainText);
    label_->setWordWrap(true);
    label_->setFont(ViewStyle::callout());
    layout->addWidget(label_);
    recolor();
  }
  QString text() const { return label_->text(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal side = SymbolIcon::boxSide(ViewStyle::kCalloutSize);
    const qreal lineHeight = QFontMetricsF(ViewStyle::callout()).height();
    SymbolIcon::paint(p, QRectF(0, (lineHeight - side) / 2, side, side), "photo", ViewStyle::kCalloutSize,
                      ViewStyle::secondary(this));
  }
  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) recolor();
  }

 private:
  void recolor() {
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, ViewStyle::secondary(this));
    label_->setPalette(palette);
  }
  QLabel* label_;
};

}  // namespace

PictureStrip::Actions PictureStrip::Actions::standard() {
  Actions actions;
  actions.copy = [](const QImage& image, const std::string& path) {
    Pasteboard::general().clearContents();
    Pasteboard::general().writeImage(image, path);
  };
  // Neither reports a failure to the user; the log keeps it.
  actions.open = [](const std::string& path) {
    Workspace::open(path, [](bool ok, const std::string& message) {
      if (!ok) logLine("couldn't open a picture: " + message);
    });
  };
  actions.reveal = [](const std::string& path) {
    FileManager::reveal(path, [](bool ok, const std::string& message) {
      if (!ok) logLine("couldn't show a picture: " + message);
    });
  };
  return actions;
}

PictureStrip::PictureStrip(std::vector<std::string> paths, QWidget* parent)
    : PictureStrip(std::move(paths), PictureCache::shared(), Actions::standard(), parent) {}

PictureStrip::PictureStrip(std::vector<std::string> paths, PictureCache& cache, Actions actions, QWidget* parent)
    : QWidget(parent), cache_(cache), actions_(std::move(actions)) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(kSpacing);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  setPaths(std::move(paths));
}

QString PictureStrip::missingText(const std::string& path) {
  return QStringLiteral("The picture at ") + QString::fromStdString(path) + QStringLiteral(" is gone.");
}

void PictureStrip::setPaths(std::vector<std::string> paths) {
  if (paths == paths_ && !entries_.empty()) return;
  paths_ = std::move(paths);
  rebuild();
}

void PictureStrip::rebuild() {
  ++generation_;
  for (auto& entry : entries_) delete entry.widget;
  entries_.assign(paths_.size(), Entry{});
  for (std::size_t i = 0; i < paths_.size(); ++i) {
    auto* holder = new QWidget(this);
    auto* holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    holder->hide();  // no room until the picture is ready
    layout_->addWidget(holder);
    entries_[i].widget = holder;
  }
  const int generation = generation_;
  QPointer<PictureStrip> self(this);
  for (std::size_t i = 0; i < paths_.size(); ++i) {
    cache_.image(PictureCache::urlFor(paths_[i]), this, [self, generation, i](std::optional<QImage> image) {
      if (self && self->generation_ == generation) self->fill(i, std::move(image));
    });
  }
}

void PictureStrip::fill(std::size_t index, std::optional<QImage> image) {
  if (index >= entries_.size()) return;
  Entry& entry = entries_[index];
  QWidget* holder = entry.widget;
  auto* holderLayout = static_cast<QVBoxLayout*>(holder->layout());
  const std::string path = paths_[index];
  if (!image) {
    entry.state = EntryState::missing;
    auto* missing = new MissingPicture(missingText(path), holder);
    holderLayout->setContentsMargins(kButtonOverhang, 0, 0, 0);
    holderLayout->addWidget(missing);
  } else {
    entry.state = EntryState::shown;
    holderLayout->setSpacing(kEntrySpacing);
    auto* pictureRow = new QHBoxLayout;
    pictureRow->setContentsMargins(kButtonOverhang, 0, 0, 0);
    entry.thumbnail = new PictureThumbnail(*image, path, holder);
    pictureRow->addWidget(entry.thumbnail, 1);
    holderLayout->addLayout(pictureRow);

    auto* keys = new QHBoxLayout;
    keys->setContentsMargins(0, 0, 0, 0);
    keys->setSpacing(kButtonSpacing);
    const QImage picture = *image;
    auto add = [&](const QString& title, std::function<void()> action) {
      auto* key = new KeyButton(title, false, holder);
      connect(key, &KeyButton::clicked, holder, [action = std::move(action)] { action(); });
      keys->addWidget(key);
    };
    add(QStringLiteral("Copy"), [this, picture, path] {
      if (actions_.copy) actions_.copy(picture, path);
    });
    add(QStringLiteral("Open"), [this, path] {
      if (actions_.open) actions_.open(path);
    });
    add(QStringLiteral("Show in File Manager"), [this, path] {
      if (actions_.reveal) actions_.reveal(path);
    });
    keys->addStretch(1);
    holderLayout->addLayout(keys);
  }
  holder->show();
  emit entryChanged(int(index));
}

PictureStrip::EntryState PictureStrip::state(std::size_t index) const {
  return index < entries_.size() ? entries_[index].state : EntryState::missing;
}

bool PictureStrip::isSettled() const {
  for (const auto& entry : entries_) {
    if (entry.state == EntryState::loading) return false;
  }
  return true;
}

PictureThumbnail* PictureStrip::thumbnail(std::size_t index) const {
  return index < entries_.size() ? entries_[index].thumbnail : nullptr;
}

QWidget* PictureStrip::entry(std::size_t index) const {
  return index < entries_.size() ? entries_[index].widget : nullptr;
}

}  // namespace velmo
