#include "app/search/memory_section.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPalette>
#include <QPushButton>
#include <algorithm>
#include <limits>

#include "app/automation/settings_rows.h"
#include "app/foundation/app_settings.h"
#include "app/look/fonts.h"
#include "app/look/form_controls.h"
#include "app/look/handheld_toggle.h"
#include "app/look/keyed_rows.h"
#include "app/look/key_button.h"
#include "app/search/memory_store.h"

namespace velmo {

MemorySection::MemorySection(MemoryStore* memory, AppSettings* settings, QWidget* parent)
    : HandheldFormSection(QStringLiteral("Memory"),
                          QStringLiteral("Velmo uses these in every answer. They stay on this computer and go to "
                                         "your AI provider with each request. Ask Velmo to forget something, or "
                                         "delete it here."),
                          parent),
      memory_(memory ? *memory : MemoryStore::shared()),
      settings_(settings ? *settings : AppSettings::shared()) {
  toggle_ = new HandheldToggle(QStringLiteral("Remember things I tell Velmo"));
  toggle_->setChecked(settings_.memoryEnabled());
  connect(toggle_, &QAbstractButton::toggled, this, [this](bool on) {
    if (settings_.memoryEnabled() != on) settings_.setMemoryEnabled(on);
  });
  addRow(toggle_);
  empty_ = new CaptionLabel(
      QStringLiteral("Nothing yet. Tell Velmo “remember that Mirel is my manager”, or add something here."));
  empty_->setFont(Fonts::system(12.5));
  addRow(empty_);

  newFact_ = new TextField(QStringLiteral("Add something Velmo should know"));
  newFact_->setAccessibleName(newFact_->placeholderText());
  // A fact may be long (a pasted text): a line edit would cut it at 32,767.
  newFact_->setMaxLength(std::numeric_limits<int>::max());
  connect(newFact_, &QLineEdit::textChanged, this,
          [this](const QString& text) { add_->setEnabled(!trimSpaces(text).isEmpty()); });
  connect(newFact_, &QLineEdit::returnPressed, this, &MemorySection::add);
  add_ = new KeyButton(QStringLiteral("Add"));
  add_->setEnabled(false);
  connect(add_, &QAbstractButton::clicked, this, &MemorySection::add);
  addRow_ = hbox({newFact_, add_});
  newFact_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  addRow(addRow_);
  forget_ = new KeyButton(QStringLiteral("Forget Everything…"));
  forget_->setDestructive(true);
  connect(forget_, &QAbstractButton::clicked, this, &MemorySection::askToForget);
  forgetRow_ = hbox({forget_, nullptr});
  addRow(forgetRow_);

  connect(&settings_, &AppSettings::memoryEnabledChanged, this, [this](bool on) {
    if (toggle_->isChecked() != on) toggle_->setChecked(on);
    refresh();
  });
  connect(&memory_, &MemoryStore::itemsChanged, this, &MemorySection::refresh);
  refresh();
}

MemorySection::~MemorySection() {
  // What is still typed is saved; the rows need not follow the store now.
  disconnect(&memory_, nullptr, this, nullptr);
  disconnect(&settings_, nullptr, this, nullptr);
  // Once this body ends, QWidget's destructor still closes the window; a line
  // that had the keyboard then ends its editing, and its handler would reach
  // rows that no longer exist.
  for (const Row& r : rows_) disconnect(r.text, nullptr, this, nullptr);
  saveEdits();
}

void MemorySection::hideEvent(QHideEvent* event) {
  saveEdits();
  HandheldFormSection::hideEvent(event);
}

void MemorySection::saveEdits() {
  std::vector<std::string> ids;
  for (const Row& r : rows_) ids.push_back(r.id);
  // Saving one can remove its row (a cleared line removes the fact).
  for (const std::string& id : ids) saveEdit(id, false);
}

void MemorySection::saveEdit(const std::string& id, bool always) {
  for (Row& r : rows_) {
    if (r.id != id) continue;
    const QString text = r.text->text();
    if (!always && text == r.saved) return;
    r.saved = text;
    memory_.update(id, text.toStdString());
    return;
  }
}

void MemorySection::add() {
  // The store trims and refuses blank and known facts; the field empties either way.
  memory_.add(newFact_->text().toStdString());
  newFact_->clear();
}

void MemorySection::askToForget() {
  if (confirmation_) return;
  confirmation_ = new QMessageBox(window());
  confirmation_->setWindowModality(Qt::WindowModal);
  confirmation_->setAttribute(Qt::WA_DeleteOnClose);
  confirmation_->setIcon(QMessageBox::Warning);
  confirmation_->setText(QStringLiteral("Forget everything Velmo remembers?"));
  QAbstractButton* forget = confirmation_->addButton(QStringLiteral("Forget Everything"), QMessageBox::DestructiveRole);
  confirmation_->addButton(QMessageBox::Cancel);
  QPointer<MemorySection> self = this;
  connect(forget, &QAbstractButton::clicked, this, [self] {
    if (!self) return;
    self->memory_.setItems({});
    self->memory_.save();
  });
  confirmation_->open();
}

void MemorySection::refresh() {
  const bool on = settings_.memoryEnabled();
  const auto& items = memory_.items();
  // A row that goes with the keyboard hands it on first: to the line of the
  // fact now in its place (its text not selected), else to the add field.
  // Left to Qt, it would go to the next row's "Forget this", one key away
  // from forgetting another fact.
  if (QWidget* landing = landingAfterRemoval(); landing != nullptr) landing->setFocus(Qt::OtherFocusReason);
  // Facts added or removed come and go as whole rows; the other rows stay as
  // they are, with an edit not yet saved.
  keyed_rows::reconcile(
      items, rows_, [](const MemoryStore::Item& item) -> const std::string& { return item.id; },
      [this](const Row& r) { removeRow(r.row); }, [this](const MemoryStore::Item& item) { return makeRow(item); },
      [this](Row& r, const Row* before) { placeRow(r.row, before != nullptr ? before->row : addRow_); });
  empty_->setVisible(on && items.empty());
  // The rows follow the switch as it changes; a row made meanwhile was
  // made as it stands.
  if (shownOn_ != on) {
    for (const Row& r : rows_) r.row->setVisible(on);
    shownOn_ = on;
  }
  addRow_->setVisible(on);
  forgetRow_->setVisible(on && !items.empty());
}

QWidget* MemorySection::landingAfterRemoval() const {
  const QWidget* focus = QApplication::focusWidget();
  if (focus == nullptr) return nullptr;
  const auto& items = memory_.items();
  const auto listed = [&](const std::string& id) {
    return std::any_of(items.begin(), items.end(), [&](const MemoryStore::Item& item) { return item.id == id; });
  };
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].row != focus && !rows_[i].row->isAncestorOf(focus)) continue;
    if (listed(rows_[i].id)) return nullptr;
    for (std::size_t next = i + 1; next < rows_.size(); ++next)
      if (listed(rows_[next].id)) return rows_[next].text;
    return settings_.memoryEnabled() ? newFact_ : nullptr;
  }
  return nullptr;
}

MemorySection::Row MemorySection::makeRow(const MemoryStore::Item& item) {
  Row r;
  r.id = item.id;
  // Filled when the row is made; not refreshed while it stays.
  // A plain field: no border, no background.
  r.text = new QLineEdit;
  r.text->setFrame(false);
  r.text->setAttribute(Qt::WA_TranslucentBackground);
  // Only the base is the row's own; the text colour follows the page's
  // appearance, also for a row added while the page shows dark.
  QPalette clear;
  clear.setColor(QPalette::Base, Qt::transparent);
  r.text->setPalette(clear);
  r.text->setFont(Fonts::system(13));
  r.text->setMaxLength(std::numeric_limits<int>::max());
  r.text->setText(QString::fromStdString(item.text));
  // Readers hear the fact the row holds.
  r.text->setAccessibleName(r.text->text());
  QLineEdit* line = r.text;
  connect(line, &QLineEdit::textChanged, line, [line](const QString& text) { line->setAccessibleName(text); });
  r.saved = r.text->text();
  r.text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  const std::string id = item.id;
  // Return saves even an unchanged text; leaving the line saves an edit.
  connect(r.text, &QLineEdit::returnPressed, this, [this, id] { saveEdit(id, true); });
  connect(r.text, &QLineEdit::editingFinished, this, [this, id] { saveEdit(id, false); });
  r.remove = new SymbolButton(QStringLiteral("minus.circle"));
  r.remove->setToolTip(QStringLiteral("Forget this"));
  r.remove->setAccessibleName(QStringLiteral("Forget this"));
  connect(r.remove, &QAbstractButton::clicked, this, [this, id] { memory_.remove(id); });
  r.row = hbox({r.text, r.remove});
  if (!settings_.memoryEnabled()) r.row->hide();
  return r;
}

}  // namespace velmo
