// ClipboardView: the clipboard panel's content. A search field, the
// filtered history (the first 100 entries drawn, the selection free to move
// over all of them) and a footer with the status line and the four paste
// buttons. Return pastes, the arrows move, Escape closes, Ctrl+1 to Ctrl+4
// paste with a change; a row's context menu pastes or deletes it.
//
// A drawn entry keeps its row while it stays drawn: a copy or a deletion
// makes or lets go of one row (rows let go are kept for the next ones), and
// opening the panel tells the rows their relative times again. GUI thread.
#pragma once

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/quick/clipboard_panel.h"
#include "app/quick/clipboard_store.h"
#include "core/dates.h"

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace velmo {

class CaptionLabel;
class KeyButton;
class RelativeDateFormatter;

class ClipboardView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 615;
  static constexpr int kHeight = 435;
  static constexpr std::size_t kDrawnRows = 100;

  ClipboardView(ClipboardPanelModel& model, ClipboardStore& store, QWidget* parent = nullptr);
  ~ClipboardView() override;

  // Positions in the store of the entries the query finds.
  const std::vector<std::size_t>& shownEntries() const { return filtered_; }
  // Rows with an entry in them.
  int drawnRows() const;
  QWidget* row(int index) const;
  QLineEdit* field() const { return field_; }
  QString emptyText() const;
  QString statusText() const;
  CaptionLabel* statusLabel() const { return status_; }
  KeyButton* button(ClipboardPanelModel::Change change) const;
  QScrollArea* list() const { return scroll_; }
  void focusField();

  // Pastes the entry at the selection with the change (nothing outside the
  // list).
  void pasteSelected(ClipboardPanelModel::Change change);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // A drawn entry's row.
  struct Slot {
    std::string id;
    QWidget* row = nullptr;
  };
  void refilter();
  // Brings the rows in line with the filtered entries; `all` tells every
  // row its entry again (the times moved on).
  void fillRows(bool all = false);
  Slot makeSlot(const ClipboardStore::Item& item, dates::TimePoint now);
  void fillRow(QWidget* row, const ClipboardStore::Item& item, dates::TimePoint now);
  int indexOf(const QWidget* row) const;
  void followSelection();
  void refreshStatus();
  void showMenu(int index, QPoint global);

  ClipboardPanelModel& model_;
  ClipboardStore& store_;
  std::unique_ptr<RelativeDateFormatter> dates_;
  std::vector<std::size_t> filtered_;

  QLineEdit* field_ = nullptr;
  QLabel* symbol_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QLabel* empty_ = nullptr;
  CaptionLabel* status_ = nullptr;
  QVBoxLayout* rowsBox_ = nullptr;
  std::vector<Slot> rows_;
  std::vector<QWidget*> spare_;
  std::vector<KeyButton*> buttons_;
};

}  // namespace velmo
