// ClipboardStore: the clipboard history, the plain texts the user copies,
// newest first, at most 200, kept in Clipboard.json in the data folder
// (compact JSON, dates as seconds since 2001). While the history is on, every
// change of the clipboard (QClipboard's change signal, XFixes underneath) is
// looked at once: content that password managers or this app mark as private
// is skipped, and so is anything that is not text, only white space, or over
// 99,999 characters.
//
// Context capture borrows the clipboard for its simulated copy: it sets
// isBorrowed meanwhile and, when it has put the user's content back, sets
// lastChange to the clipboard's change count, so neither its copy nor the
// restore is recorded.
//
// The file is read in the background when the store is made (it can be
// large); copies noticed meanwhile are merged in front of what was read. A
// file that cannot be read is moved aside, numbered, before the first save.
// A file the user removed (or the whole data folder) takes its entries with
// it: the next save leaves them out and they leave the list; a file put in
// its place (a restore) is read again and the copies made here are laid over
// it (StoreFile). Saves run on a writer thread of the store's own; one that
// fails is kept and tried again (BackgroundWriter). GUI thread.
#pragma once

#include <QObject>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/dates.h"
#include "core/json.h"
#include "core/store_file.h"
#include "core/unreadable_file.h"

namespace velmo {

class Pasteboard;
class Workspace;

class ClipboardStore : public QObject {
  Q_OBJECT

 public:
  struct Item {
    std::string id;  // UUID, 36 upper-case characters
    std::string text;  // exactly as it was on the clipboard
    dates::TimePoint copied{};
    std::optional<std::string> app;  // the frontmost app's name at the time

    // "id", "text", "copied", "app" in this order; "app" left out when absent.
    JSON toJSON() const;
    // "id", "text" and "copied" required, "app" optional (null is absent);
    // throws JSONError otherwise.
    static Item fromJSON(const JSON& json);
    // One bad element fails the whole list.
    static std::vector<Item> listFromJSON(const JSON& json);
    static JSON listToJSON(const std::vector<Item>& items);

    friend bool operator==(const Item& a, const Item& b);
  };

  static constexpr std::size_t maxItems = 200;
  static constexpr std::size_t maxCharacters = 99'999;
  // The largest Clipboard.json read, beyond what 200 long texts take; a
  // larger one, or anything at its path but a regular file, is kept aside as
  // an unreadable one.
  static constexpr std::size_t largestFile = 256u << 20;
  // Types whose presence makes content private: the marks of password
  // managers and of transient content on either desktop, this app's pastes
  // included.
  static const std::vector<std::string_view>& privateTypes();
  // Whether content offered as these types is private (one of them is).
  static bool isPrivate(const std::vector<std::string>& types);

  // The one store of the app, on the data folder's Clipboard.json and the
  // desktop clipboard; made on first use (GUI thread).
  static ClipboardStore& shared();
  // A store on `file` watching `pasteboard`; the frontmost app is asked of
  // `workspace` (nothing: Workspace::shared()).
  ClipboardStore(std::string file, Pasteboard& pasteboard, Workspace* workspace = nullptr,
                 QObject* parent = nullptr);
  ~ClipboardStore() override;

  // Newest first.
  const std::vector<Item>& items() const { return items_; }
  // The entry's text folded for matching without regard to case and
  // accents (text::foldCaseAndDiacritics), worked out once per entry: an
  // entry's text never changes, and folding 200 long entries on every
  // keystroke took a tenth of a second.
  const std::string& foldedText(const Item& item) const;
  // Whether the entry's text holds `foldedQuery` (already folded; empty
  // matches everything).
  bool matchesFolded(const Item& item, std::string_view foldedQuery) const;

  // What canonically equal texts share: the length and hash of their NFC
  // form. Telling a copy from 200 long entries compares these first, as
  // comparing the texts themselves reads every entry to its end.
  struct Fingerprint {
    std::size_t length = 0;
    std::size_t hash = 0;
    friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
  };
  static Fingerprint fingerprint(std::string_view text);

  // Replaces the list (the settings page clears the history this way, then
  // calls save()). Does not save by itself.
  void setItems(std::vector<Item> items);
  const std::string& file() const { return file_; }

  // Starts or stops watching the clipboard. Starting takes what is on the
  // clipboard now as seen: only later copies are recorded. Stopping keeps
  // the history and the file.
  void update(bool enabled);
  bool isWatching() const { return watching_; }

  // Removes every entry with the item's id and saves (also when none was
  // there).
  void deleteItem(const Item& item);
  // Writes the list to the file in the background.
  void save();

  // One look at the clipboard: records its text when it changed since
  // lastChange and may be kept. Runs after each change while watching.
  // Another app's content is read without blocking the event loop: the
  // record (and lastChange) follow when the read is done. A read whose
  // content changed meanwhile is dropped for a look at the newer change.
  void check();
  // A look at the clipboard is under way.
  bool isChecking() const { return checking_; }

  // True once the file's content is in `items`.
  bool isLoaded() const { return loaded_; }
  // Blocks until the read and every save asked so far are done (the read's
  // result then arrives from the event loop). Tests and the end of the app.
  void waitForWrites();
  // Writes asked of the writer since the store was made.
  std::uint64_t saveCount() const { return saves_; }

  // While true, a check returns at once without consuming the change.
  bool isBorrowed = false;
  // The clipboard's change count (Pasteboard::changeCount()) seen last.
  std::int64_t lastChange = 0;

 signals:
  void itemsChanged();
  void loaded();

 private:
  void finishCheck(std::int64_t count, const std::vector<std::string>& types, std::optional<std::string> copied);
  void startLoading();
  void finishLoading(std::optional<std::vector<Item>> read, std::vector<std::shared_ptr<const Item>> shared,
                     std::unordered_map<std::string, Fingerprint> fingerprints, bool unreadable);
  // The entry's fingerprint, worked out once per entry.
  const Fingerprint& fingerprintOf(const Item& item);
  // Drops the entries with a text canonically equal to `text`.
  void removeRepeats(const std::string& text, const Fingerprint& print);
  void writeNow();
  // The entries went with a file removed from outside.
  void dropRemoved(const std::vector<std::string>& ids);
  // The file had been put in place of ours: `merged` was written for the
  // list as it was (`sent`); the copies made here since are kept on top.
  void takeMerged(const std::vector<std::shared_ptr<const Item>>& sent,
                  const std::vector<std::shared_ptr<const Item>>& merged);

  std::string file_;
  // Folded texts and fingerprints by entry id.
  mutable std::unordered_map<std::string, std::string> folded_;
  std::unordered_map<std::string, Fingerprint> fingerprints_;
  Pasteboard& pasteboard_;
  Workspace* workspace_;
  std::vector<Item> items_;
  bool watching_ = false;
  bool checkQueued_ = false;
  bool checking_ = false;
  bool loaded_ = false;
  // While loading: the list was replaced (the loaded one is then dropped),
  // or a save was asked (it runs once the read is merged).
  bool replacedWhileLoading_ = false;
  bool saveWhileLoading_ = false;
  UnreadableFile unreadable_;
  // The items of the last save, shared with the writer.
  std::vector<std::shared_ptr<const Item>> savedItems_;
  std::uint64_t saves_ = 0;
  std::shared_ptr<StoreFile> onDisk_;
  // The entries as the file held them when the store last read or wrote it
  // (the writer's alone).
  std::shared_ptr<std::vector<std::shared_ptr<const Item>>> onDiskItems_ =
      std::make_shared<std::vector<std::shared_ptr<const Item>>>();
  std::unique_ptr<BackgroundWriter> writer_;
};

}  // namespace velmo
