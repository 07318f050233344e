// Pasteboard: the desktop clipboard (the X11 CLIPBOARD selection, through
// QClipboard): its text, a snapshot of everything on it that can be put back
// byte for byte, marks for content that clipboard managers should not record,
// and a counter that moves whenever the content changes. GUI thread only.
//
// Reading another app's clipboard is a round trip to that app per type, and
// a frozen app answers none of them: readSnapshot() and readString() read
// without blocking the event loop (another app's content on a thread of its
// own, content of this process at once). snapshot(), types() and string()
// wait for the owner (Qt bounds each round trip to 5 s).
#pragma once

#include <QByteArray>
#include <QClipboard>
#include <QImage>
#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

// A copy of the clipboard's content. X11 has a single item; the list form
// keeps the shape callers expect.
struct PasteboardSnapshot {
  struct Entry {
    std::string type;  // a MIME type ("text/plain") or a private type name
    QByteArray data;
    friend bool operator==(const Entry&, const Entry&) = default;
  };
  using Item = std::vector<Entry>;

  std::vector<Item> items;
  // The clipboard had an owner that did not hand out its content in time
  // (a frozen app). The content is unknown, not empty: restoring such a
  // snapshot leaves the clipboard alone instead of clearing it.
  bool unreadable = false;

  bool isEmpty() const { return items.empty(); }
  friend bool operator==(const PasteboardSnapshot&, const PasteboardSnapshot&) = default;
};

class SelectionReader;

class Pasteboard : public QObject {
  Q_OBJECT

 public:
  // Marks content that clipboard managers should not keep: ours while a
  // paste borrows the clipboard.
  static constexpr std::string_view transientType = "org.nspasteboard.TransientType";
  // The mark password managers put on secrets; Linux clipboard managers
  // (and the app's own history) skip content that carries it.
  static constexpr std::string_view concealedType = "x-kde-passwordManagerHint";

  // The desktop clipboard, made on first use (GUI thread).
  static Pasteboard& general();
  // The X11 PRIMARY selection (what is highlighted, pasted by the middle
  // button and by Shift+Insert in xterm), made on first use (GUI thread).
  static Pasteboard& primary();

  explicit Pasteboard(QClipboard::Mode mode = QClipboard::Clipboard, QObject* parent = nullptr);
  ~Pasteboard() override;

  // Moves on every change of the content, by anyone (this app included).
  std::int64_t changeCount() const { return changeCount_; }

  // Every type on offer with its bytes, in the owner's order. X11 protocol
  // targets (TARGETS, MULTIPLE, TIMESTAMP…), the text aliases of
  // "text/plain" and types Qt makes up itself are left out. Each type is a
  // round trip to the owner, which Qt bounds (5 s for a frozen one).
  PasteboardSnapshot snapshot() const;
  // Clears the clipboard and puts the snapshot's types back with their
  // bytes. An empty snapshot leaves the clipboard empty; an unreadable one
  // changes nothing.
  void restore(const PasteboardSnapshot& snapshot);

  // The types on offer, in the owner's order, without X11 protocol targets
  // and Qt's own aliases (as in snapshot()), without fetching their bytes:
  // one round trip to the owner.
  std::vector<std::string> types() const;
  // The plain text on the clipboard; nothing when it holds none.
  std::optional<std::string> string() const;

  // snapshot(), without blocking the event loop: `done` runs on the GUI
  // thread once the content is read (for content this process owns, at once,
  // inside the call).
  void readSnapshot(std::function<void(PasteboardSnapshot)> done);
  // types() and then, when `wantsText` (nothing: always) takes those types,
  // string(), without blocking the event loop; `done` runs as with
  // readSnapshot(). The text is nothing when none is on offer or it was not
  // asked for. `wantsText` may run on the reader's thread.
  using TextDone = std::function<void(std::vector<std::string> types, std::optional<std::string> text)>;
  void readString(TextDone done, std::function<bool(const std::vector<std::string>&)> wantsText = {});
  void clearContents();
  // Replaces the content with the text. `transient` adds the transient and
  // concealed marks, so clipboard managers do not record it.
  void writeString(std::string_view text, bool transient = false);
  // Replaces the content with a picture: the image itself (apps that paste
  // pictures take it as PNG) and, with a file, that file too (file managers
  // paste a copy of it; editors that take files attach it).
  void writeImage(const QImage& image, const std::string& filePath = {});
  // Whether the content carries the transient mark.
  bool isTransient() const;
  // How many times other apps fetched the text of the content writeString()
  // put there last (back to 0 with each write). A paste is over once the
  // target app has fetched the text, not after a fixed time.
  std::int64_t textFetches() const { return *textFetches_; }
  // Whether the content is still what writeString() put there last: false
  // once anyone (another app, the user copying) replaced it.
  bool holdsWrittenText() const;

 signals:
  void changed(std::int64_t changeCount);

 private:
  // Whether reading the content waits for another client.
  bool ownedElsewhere() const;
  SelectionReader& reader();

  QClipboard::Mode mode_;
  std::int64_t changeCount_ = 0;
  std::unique_ptr<SelectionReader> reader_;
  std::shared_ptr<std::int64_t> textFetches_ = std::make_shared<std::int64_t>(0);
  const QMimeData* written_ = nullptr;  // compared, never read
};

}  // namespace velmo
