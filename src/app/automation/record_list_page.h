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
// editor the first time it opens (makeEditor()), and fills it (fill()); the
// rows are made again only when the records' ids change, so a field being
// typed in keeps its focus. GUI thread.
#pragma once

#include <QLabel>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/automation/settings_rows.h"
#include "app/look/handheld_form.h"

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

 protected:
  RecordListPage(const QString& footer, QWidget* parent);

  // Page set-up, in the constructor: the note above the rows while the list
  // is empty, and the row of add keys below them.
  void setEmptyNote(const QString& text);
  void addActions(QWidget* row);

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
  // Puts the finished row at the index of its record.
  void placeRow(RecordRow& r, int index);
  // Opens or closes a row's editor by `expanded()`; true when it is open.
  bool followExpanded(RecordRow& r);
  // Makes the row's editor by `make` when it is to open and has none yet:
  // a long list makes only the header lines it shows.
  void makeEditorIfOpening(RecordRow& r, const std::function<void()>& make);

  virtual void refresh() = 0;
  // Removes the record with the id from the list.
  virtual void removeRecord(const std::string& id) = 0;

  HandheldFormSection* section_ = nullptr;
  QLabel* empty_ = nullptr;
  std::optional<std::string> expanded_;
};

template <class Record, class Row>
class RecordListPageOf : public RecordListPage {
 public:
  const std::vector<Row>& rows() const { return rows_; }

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
    list.push_back(std::move(record));
    store(std::move(list));
  }
  void removeRecord(const std::string& id) override {
    auto list = records();
    std::erase_if(list, [&](const Record& record) { return record.id == id; });
    store(std::move(list));
  }

  void refresh() override {
    const std::vector<Record>& list = records();
    if (empty_) empty_->setVisible(list.empty());
    if (!record_rows::rowsMatch(list, rows_)) {
      for (const Row& r : rows_) section_->removeRow(r.row);
      rows_.clear();
      for (std::size_t i = 0; i < list.size(); ++i) {
        rows_.push_back(makeRow(list[i]));
        placeRow(rows_.back(), int(i));
      }
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
      makeEditorIfOpening(rows_[i], [&] { makeEditor(rows_[i], list[i]); });
      fill(rows_[i], list[i]);
    }
    followList(list);
  }

  std::vector<Row> rows_;
};

}  // namespace velmo
