#include "platform/pasteboard.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <algorithm>

#include "platform/selection_reader.h"
#include "platform/x11_display.h"

namespace velmo {

namespace {

// X11 protocol targets every owner offers, text aliases Qt folds into
// "text/plain" (and offers again when it owns the clipboard), and a type Qt
// makes up from any image type. None of them is content of its own.
bool isProtocolType(const QString& type) {
  static const QSet<QString> skipped = {
      "TARGETS",     "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS",   "DELETE",
      "INSERT_SELECTION", "INSERT_PROPERTY", "INCR", "TARGET_SIZES", "UTF8_STRING",
      "STRING",      "TEXT",     "COMPOUND_TEXT", "application/x-qt-image",
  };
  return skipped.contains(type);
}

// Whether another client owns the X11 selection behind the mode.
bool selectionHasOwner(QClipboard::Mode mode) {
  Display* d = x11::display();
  if (d == nullptr) return false;
  const char* name = mode == QClipboard::Selection ? "PRIMARY" : "CLIPBOARD";
  return XGetSelectionOwner(d, x11::atom(d, name)) != 0;
}

}  // namespace

Pasteboard& Pasteboard::general() {
  static Pasteboard* board = new Pasteboard(QClipboard::Clipboard, QGuiApplication::instance());
  return *board;
}

Pasteboard& Pasteboard::primary() {
  static Pasteboard* board = new Pasteboard(QClipboard::Selection, QGuiApplication::instance());
  return *board;
}

Pasteboard::Pasteboard(QClipboard::Mode mode, QObject* parent) : QObject(parent), mode_(mode) {
  connect(QGuiApplication::clipboard(), &QClipboard::changed, this, [this](QClipboard::Mode changedMode) {
    if (changedMode != mode_) return;
    ++changeCount_;
    emit changed(changeCount_);
  });
}

Pasteboard::~Pasteboard() = default;

bool Pasteboard::ownedElsewhere() const {
  if (x11::display() == nullptr) return false;  // another platform: Qt's clipboard is in this process
  QClipboard* clipboard = QGuiApplication::clipboard();
  const bool ours = mode_ == QClipboard::Selection ? clipboard->ownsSelection() : clipboard->ownsClipboard();
  return !ours && selectionHasOwner(mode_);
}

namespace {

// Reads of our own content from this process (GUI thread only), which are
// not another app fetching it.
int ownReads = 0;

struct OwnRead {
  OwnRead() { ++ownReads; }
  ~OwnRead() { --ownReads; }
  OwnRead(const OwnRead&) = delete;
  OwnRead& operator=(const OwnRead&) = delete;
};

// Text whose fetches are counted: Qt asks the content for its text when
// another client converts the selection to a text target.
class CountedText : public QMimeData {
 public:
  explicit CountedText(std::shared_ptr<std::int64_t> fetches) : fetches_(std::move(fetches)) {}

 protected:
  QVariant retrieveData(const QString& type, QMetaType preferred) const override {
    if (ownReads == 0 && type.startsWith(QLatin1String("text/plain"))) ++*fetches_;
    return QMimeData::retrieveData(type, preferred);
  }

 private:
  std::shared_ptr<std::int64_t> fetches_;
};

}  // namespace

SelectionReader& Pasteboard::reader() {
  if (!reader_) reader_ = std::make_unique<SelectionReader>(mode_ == QClipboard::Selection ? "PRIMARY" : "CLIPBOARD");
  return *reader_;
}

void Pasteboard::readSnapshot(std::function<void(PasteboardSnapshot)> done) {
  if (!ownedElsewhere()) {
    done(snapshot());
    return;
  }
  QPointer<Pasteboard> self(this);
  reader().read(
      [](const std::vector<std::string>& types) {
        std::vector<std::string> wanted;
        for (const std::string& type : types)
          if (!isProtocolType(QString::fromStdString(type))) wanted.push_back(type);
        return wanted;
      },
      [self, done = std::move(done)](SelectionReader::Result result) mutable {
        PasteboardSnapshot snapshot;
        PasteboardSnapshot::Item item;
        for (auto& entry : result.entries) item.push_back({entry.type, std::move(entry.data)});
        if (result.unanswered || (result.owned && result.types.empty())) {
          // Content that could not be read whole is unknown, not empty.
          snapshot.unreadable = true;
        } else if (!item.empty()) {
          snapshot.items.push_back(std::move(item));
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, done = std::move(done), snapshot = std::move(snapshot)]() mutable {
              if (self) done(std::move(snapshot));
            },
            Qt::QueuedConnection);
      });
}

void Pasteboard::readString(TextDone done, std::function<bool(const std::vector<std::string>&)> wantsText) {
  if (!ownedElsewhere()) {
    std::vector<std::string> offered = types();
    std::optional<std::string> text;
    if (!wantsText || wantsText(offered)) text = string();
    done(std::move(offered), std::move(text));
    return;
  }
  QPointer<Pasteboard> self(this);
  auto offered = std::make_shared<std::vector<std::string>>();
  reader().read(
      [offered, wantsText = std::move(wantsText)](const std::vector<std::string>& types) {
        for (const std::string& type : types)
          if (!isProtocolType(QString::fromStdString(type))) offered->push_back(type);
        const bool hasText = std::find(offered->begin(), offered->end(), "text/plain") != offered->end();
        if (hasText && (!wantsText || wantsText(*offered))) return std::vector<std::string>{"text/plain"};
        return std::vector<std::string>{};
      },
      [self, offered, done = std::move(done)](SelectionReader::Result result) mutable {
        std::optional<std::string> text;
        for (const auto& entry : result.entries)
          if (entry.type == "text/plain") text = QString::fromUtf8(entry.data).toStdString();  // as Qt reads it
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, done = std::move(done), types = std::move(*offered), text = std::move(text)]() mutable {
              if (self) done(std::move(types), std::move(text));
            },
            Qt::QueuedConnection);
      });
}

PasteboardSnapshot Pasteboard::snapshot() const {
  const OwnRead own;
  PasteboardSnapshot snapshot;
  const QMimeData* data = QGuiApplication::clipboard()->mimeData(mode_);
  PasteboardSnapshot::Item item;
  // Each call is a round trip to the owner, which Qt bounds: ask once.
  const QStringList types = data != nullptr ? data->formats() : QStringList();
  if (data != nullptr) {
    for (const QString& type : types) {
      if (isProtocolType(type)) continue;
      // Qt cannot tell a type that came back empty from one the owner
      // failed to deliver; both are kept, so marks with empty data (the
      // transient type) survive.
      item.push_back({type.toStdString(), data->data(type)});
    }
  }
  if (!item.empty()) {
    snapshot.items.push_back(std::move(item));
  } else if (types.isEmpty() && selectionHasOwner(mode_)) {
    // Someone owns the clipboard but handed out nothing in time.
    snapshot.unreadable = true;
  }
  return snapshot;
}

void Pasteboard::restore(const PasteboardSnapshot& snapshot) {
  if (snapshot.unreadable) return;
  if (snapshot.items.empty()) {
    clearContents();
    return;
  }
  auto* data = new QMimeData;
  // X11 holds one item; a snapshot from elsewhere with more keeps the first.
  for (const auto& entry : snapshot.items.front()) data->setData(QString::fromStdString(entry.type), entry.data);
  QGuiApplication::clipboard()->setMimeData(data, mode_);
}

std::vector<std::string> Pasteboard::types() const {
  std::vector<std::string> types;
  const QMimeData* data = QGuiApplication::clipboard()->mimeData(mode_);
  if (data == nullptr) return types;
  for (const QString& type : data->formats())
    if (!isProtocolType(type)) types.push_back(type.toStdString());
  return types;
}

std::optional<std::string> Pasteboard::string() const {
  const OwnRead own;
  const QMimeData* data = QGuiApplication::clipboard()->mimeData(mode_);
  if (data == nullptr || !data->hasText()) return std::nullopt;
  return data->text().toStdString();
}

void Pasteboard::clearContents() { QGuiApplication::clipboard()->clear(mode_); }

void Pasteboard::writeString(std::string_view text, bool transient) {
  textFetches_ = std::make_shared<std::int64_t>(0);
  auto* data = new CountedText(textFetches_);
  written_ = data;
  data->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  if (transient) {
    data->setData(QString::fromUtf8(transientType.data(), transientType.size()), QByteArray());
    data->setData(QString::fromUtf8(concealedType.data(), concealedType.size()), QByteArrayLiteral("secret"));
  }
  QGuiApplication::clipboard()->setMimeData(data, mode_);
}

void Pasteboard::writeImage(const QImage& image, const std::string& filePath) {
  auto* data = new QMimeData;
  data->setImageData(image);
  if (!filePath.empty()) {
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(filePath));
    data->setUrls({url});
    // GNOME's and most file managers' own form of a copied file.
    data->setData(QStringLiteral("x-special/gnome-copied-files"), "copy\n" + url.toEncoded());
  }
  QGuiApplication::clipboard()->setMimeData(data, mode_);
}

bool Pasteboard::holdsWrittenText() const {
  // Qt hands out the content we set for as long as we own the selection;
  // another owner's content is a different object.
  return written_ != nullptr && QGuiApplication::clipboard()->mimeData(mode_) == written_;
}

bool Pasteboard::isTransient() const {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData(mode_);
  return data != nullptr && data->hasFormat(QString::fromUtf8(transientType.data(), transientType.size()));
}

}  // namespace velmo
