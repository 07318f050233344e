// MemorySection: the "Memory" section of the Agent page: the memory switch,
// the remembered facts (each an editable line, with a minus button), the add
// field, and "Forget Everything…" behind a window-modal confirmation.
//
// A fact's edit is saved on Return, when its line loses the keyboard, and
// when the section is hidden or goes (the page left, the window closed), so
// nothing typed is lost. Lines take a fact of any length.
#pragma once

#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <string>
#include <vector>

#include "app/look/handheld_form.h"
#include "app/search/memory_store.h"

namespace velmo {

class AppSettings;
class CaptionLabel;
class HandheldToggle;
class KeyButton;
class SymbolButton;
class TextField;

class MemorySection : public HandheldFormSection {
  Q_OBJECT

 public:
  MemorySection(MemoryStore* memory = nullptr, AppSettings* settings = nullptr, QWidget* parent = nullptr);
  ~MemorySection() override;

  struct Row {
    std::string id;
    QWidget* row = nullptr;
    QLineEdit* text = nullptr;
    SymbolButton* remove = nullptr;
    // The line's text as last saved (or shown from the store).
    QString saved;
  };
  HandheldToggle* toggle() const { return toggle_; }
  CaptionLabel* emptyNote() const { return empty_; }
  const std::vector<Row>& rows() const { return rows_; }
  TextField* addField() const { return newFact_; }
  KeyButton* addButton() const { return add_; }
  KeyButton* forgetButton() const { return forget_; }
  // The confirmation while it is shown.
  QMessageBox* confirmation() const { return confirmation_; }

  void add();
  void askToForget();

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  void refresh();
  // Where the keyboard goes when the row that has it is about to go (its
  // fact no longer stored); nothing when it stays.
  QWidget* landingAfterRemoval() const;
  // A fact's row, not yet among the section's rows.
  Row makeRow(const MemoryStore::Item& item);
  // Saves the line of the fact `id`; `always` writes an unchanged text too.
  void saveEdit(const std::string& id, bool always);
  // Saves every line whose text differs from what was saved.
  void saveEdits();

  MemoryStore& memory_;
  AppSettings& settings_;
  HandheldToggle* toggle_ = nullptr;
  CaptionLabel* empty_ = nullptr;
  std::vector<Row> rows_;
  // Whether the facts' rows were last shown (the memory on).
  bool shownOn_ = true;
  QWidget* addRow_ = nullptr;
  TextField* newFact_ = nullptr;
  KeyButton* add_ = nullptr;
  QWidget* forgetRow_ = nullptr;
  KeyButton* forget_ = nullptr;
  QPointer<QMessageBox> confirmation_;
};

}  // namespace velmo
