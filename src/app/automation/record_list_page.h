// RecordListPage: the page the Assistants, Projects and Routines pages stand
// on. One form section lists a settings list's records, one row each in
// stored order; a row is a header line above an inline editor, and a click
// on the header opens that row's editor and closes any other (at most one is
// open). The editor ends with the record's destructive delete key. Below the
// rows the page puts its own add keys, and above them, while the list is
// empty, an optional note. Every edit writes the whole list back at once.
//
// RecordListPageOf<Record, Row> keeps the rows for a list of `Record` (any
// type with a string `id`): a page says where its list lives (records(),
// store()), makes a row (makeRow(), from the frame pieces below), its
// editor the first time it opens (makeEditor()), and fills it (fill()). A
// change of the list touches only the rows it concerns: a row is made for a
// new record, dropped with its record, moved with it, and filled again only
// when its record (or what it shows besides, stale()) changed; every other
// row keeps its widgets, so a field being typed in keeps its focus and a
// long list changes at the cost of one row. GUI thread.
#pragma once

#include <QApplication>
#include <QLabel>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/automation/settings_rows.h"
#include "app/look/handheld_form.h"
#include "app/look/keyed_rows.h"

class QLineEdit;
class QVBoxLayout;

namespace velmo {

class KeyButton;
class RowHeader;
class SymbolView;

// What every record row has. A page's row type derives from it.
struct RecordRow {
  std::string id;
  QWidget* row = nullptr;          // the header line and, below, the editor
  RowHeader* header = nullptr;     // a click opens or closes the editor
  QLabel* name = nullptr;          // the record's name in the header
  SymbolView* chevron = nullptr;   // turned down while open (when the row has one)
  QWidget* editor = nullptr;       // shown while the row is open
  QVBoxLayout* fields = nullptr;   // the editor's column of fields
  RowDisclosure* disclosure = nullptr;
  KeyButton* remove = nullptr;     // the editor's destructive "Delete …"
  bool editorMade = false;         // the fields are made the first time it opens
};

class RecordListPage : public HandheldForm {
  Q_OBJECT

 public:
  HandheldFormSection* section() const { return section_; }
  // The note shown while the list is empty (null when the page has none).
  QLabel* emptyNote() const { return empty_; }
  // The record whose editor is open (it may name a record that went: then
  // no row is open).
  const std::optional<std::string>& expanded() const { return expanded_; }
  // Opens the record's editor, or closes it when it is the open one.
  void toggle(const std::string& id);
  // As toggle(), for a click on one of the row's headers: an editor opened
  // by the pointer takes the keyboard into its first text field.
  void toggleFrom(const RowHeader* header, const std::string& id);

 protected:
  RecordListPage(const QString& footer, QWidget* parent);

  // Page set-up, in the constructor: the note above the rows while the list
  // is empty, and the row of add keys below them.
  void setEmptyNote(const QString& text);
  void addActions(QWidget* row);
  // Where the rows begin in the section's card.
  int firstRowIndex() const { return empty_ ? 1 : 0; }

  // Row set-up, in makeRow(). The header: `leading` (a face or a symbol),
  // the name above a caption line, a flexible space, then `trailing` when
  // given (all inside the clickable header). Gives the caption label.
  QLabel* makeHeader(RecordRow& r, QWidget* leading, QWidget* trailing = nullptr, bool monospacedCaption = false);
  // The chevron at the end of a header line ("chevron.right", turned down
  // while the row is open).
  SymbolView* makeChevron(RecordRow& r);
  // The line above the editor: the header alone, or the header with keys
  // beside it (10 points apart); then the editor's frame, closed.
  void frameRow(RecordRow& r, QWidget* headerLine);
  // The editor's destructive delete key; it removes the record.
  KeyButton* deleteKey(RecordRow& r, const QString& title);
  // Puts a row right before `before` (null: after the last row): a new
  // row takes its place, a row already there moves.
  void placeRow(RecordRow& r, const RecordRow* before);
  // Puts new rows, one after the other, where the rows begin (a list
  // coming in while none shows): the page is laid out once for them all.
  void placeRows(const std::vector<RecordRow*>& rows);
  // Gives the keyboard to the first of the add keys.
  void landOnActions();
  // The record's name field in its editor (null without one that takes
  // typing).
  QLineEdit* nameField(const std::string& id) const;
  // Gives the keyboard to a new record's name, ready to be typed over.
  void nameNew(const std::string& id);
  // Opens or closes a row's editor by `expanded()`; true when it is open.
  bool followExpanded(RecordRow& r);
  // Makes the row's editor by `make` when it is to open and has none yet:
  // a long list makes only the header lines it shows.
  void makeEditorIfOpening(RecordRow& r, const std::function<void()>& make);

  virtual void refresh() = 0;
  // The editor of the record's row (null when it has none yet).
  virtual QWidget* editorOf(const std::string& id) const = 0;
  // Removes the record with the id from the list.
  virtual void removeRecord(const std::string& id) = 0;

  HandheldFormSection* section_ = nullptr;
  QLabel* empty_ = nullptr;
  QWidget* actions_ = nullptr;
  std::optional<std::string> expanded_;
};

template <class Record, class Row>
class RecordListPageOf : public RecordListPage {
 public:
  // A row and what it was last filled with.
  struct Shown : Row {
    std::optional<Record> record;
    bool open = false;
  };
  const std::vector<Shown>& rows() const { return rows_; }

 protected:
  using RecordListPage::RecordListPage;

  virtual const std::vector<Record>& records() const = 0;
  virtual void store(std::vector<Record> list) = 0;
  // A row for the record, made with the frame pieces above: its header
  // line and the editor's frame.
  virtual Row makeRow(const Record& record) = 0;
  // The editor's fields (in `fields`) and its delete key, made the first
  // time the row opens.
  virtual void makeEditor(Row& row, const Record& record) = 0;
  // Shows the record in its row (the header always; the editor's fields
  // while it is open).
  virtual void fill(Row& row, const Record& record) = 0;
  // Whether the row shows something besides its record that changed (the
  // open row is filled at every refresh).
  virtual bool stale(const Row&, const Record&) const { return false; }
  // After every refresh, for what depends on the whole list.
  virtual void followList(const std::vector<Record>&) {}

  // Applies `edit` to the record with the id and stores the list.
  void change(const std::string& id, const std::function<void(Record&)>& edit) {
    auto list = records();
    if (record_rows::editByID(list, id, edit)) store(std::move(list));
  }
  // Appends a record with its editor open.
  void appendOpen(Record record) {
    auto list = records();
    expanded_ = record.id;
    const std::string id = record.id;
    list.push_back(std::move(record));
    store(std::move(list));
    nameNew(id);
  }
  void removeRecord(const std::string& id) override {
    auto list = records();
    std::erase_if(list, [&](const Record& record) { return record.id == id; });
    store(std::move(list));
  }

  void refresh() override {
    const std::vector<Record>& list = records();
    if (empty_) empty_->setVisible(list.empty());
    const auto make = [this](const Record& record) {
      Shown shown;
      static_cast<Row&>(shown) = makeRow(record);
      return shown;
    };
    // The keyboard in a row about to go is taken off it first and put on the
    // header of the row now in its place (else on the add keys): left to Qt,
    // it would go on to the next stop as the row hides, the page scrolling
    // after it by where the rows stood before the page was laid out again.
    const std::optional<std::string> landing = landingAfter(list);
    if (rows_.empty()) {
      std::vector<RecordRow*> made;
      rows_.reserve(list.size());
      for (const Record& record : list) rows_.push_back(make(record));
      for (Shown& r : rows_) made.push_back(&r);
      placeRows(made);
    } else {
      keyed_rows::reconcile(
          list, rows_, [](const Record& record) -> const std::string& { return record.id; },
          [this](Shown& r) { section_->removeRow(r.row); }, make,
          [this](Shown& r, const Shown* before) { placeRow(r, before); });
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
      Shown& r = rows_[i];
      const bool open = expanded_ == r.id;
      makeEditorIfOpening(r, [&] { makeEditor(r, list[i]); });
      if (r.record && *r.record == list[i] && r.open == open && !open && !stale(r, list[i])) continue;
      fill(r, list[i]);
      r.record = list[i];
      r.open = open;
    }
    followList(list);
    if (landing) land(*landing);
    section_->card()->layOutNow();
  }

  // When the keyboard is in a row whose record is not in `list`: the id of
  // the record that follows it and stays (empty: none), the keyboard taken
  // off the row.
  std::optional<std::string> landingAfter(const std::vector<Record>& list) {
    const QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr || !isAncestorOf(focus)) return std::nullopt;
    std::size_t at = rows_.size();
    for (const QWidget* w = focus; w != nullptr && w != this && at == rows_.size(); w = w->parentWidget())
      for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].row == w) at = i;
    if (at == rows_.size()) return std::nullopt;
    std::unordered_set<std::string_view> listed;
    for (const Record& record : list) listed.insert(record.id);
    if (listed.contains(rows_[at].id)) return std::nullopt;
    std::string next;
    for (std::size_t i = at + 1; i < rows_.size() && next.empty(); ++i)
      if (listed.contains(rows_[i].id)) next = rows_[i].id;
    QApplication::focusWidget()->clearFocus();
    return next;
  }
  QWidget* editorOf(const std::string& id) const override {
    for (const Shown& r : rows_)
      if (r.id == id) return r.editorMade ? r.editor : nullptr;
    return nullptr;
  }
  void land(const std::string& id) {
    for (const Shown& r : rows_)
      if (r.id == id) return r.header->setFocus(Qt::OtherFocusReason);
    landOnActions();
  }

  std::vector<Shown> rows_;
};

}  // namespace velmo
