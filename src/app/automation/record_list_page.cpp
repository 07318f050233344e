#include "app/automation/record_list_page.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/look/focus_order.h"
#include "app/look/form_controls.h"
#include "app/look/key_button.h"

namespace velmo {

RecordListPage::RecordListPage(const QString& footer, QWidget* parent) : HandheldForm(parent) {
  section_ = addSection(QString(), footer);
}

void RecordListPage::toggle(const std::string& id) {
  expanded_ = record_rows::toggled(expanded_, id);
  refresh();
}

void RecordListPage::toggleFrom(const RowHeader* header, const std::string& id) {
  const bool byPointer = header->clickingByPointer();
  toggle(id);
  if (!byPointer || expanded_ != id) return;
  // A click leaves the keyboard on the header, where the letters typed next
  // would go nowhere and a space would close the row again: they go where
  // the hand means them, into the record's name, the caret at its end.
  // Given now, before the editor eases open, so that every key typed
  // after the click lands there.
  if (QLineEdit* field = nameField(id)) field->setFocus(Qt::MouseFocusReason);
}

QLineEdit* RecordListPage::nameField(const std::string& id) const {
  QWidget* editor = editorOf(id);
  auto* field = editor != nullptr ? editor->findChild<QLineEdit*>() : nullptr;
  return field != nullptr && field->isEnabled() && !field->isReadOnly() ? field : nullptr;
}

void RecordListPage::nameNew(const std::string& id) {
  // The add key keeps the keyboard otherwise: the name typed next would go
  // nowhere, and each space in it would press the key again and add
  // another record. The name it was given is selected, for the typed one
  // to take its place.
  QLineEdit* field = nameField(id);
  if (field == nullptr) return;
  field->setFocus(Qt::OtherFocusReason);
  field->selectAll();
}

void RecordListPage::setEmptyNote(const QString& text) {
  empty_ = secondaryNote(text);
  section_->insertRow(0, empty_);
}

void RecordListPage::addActions(QWidget* row) {
  actions_ = row;
  // A double click on an add key adds one record, not two.
  for (QAbstractButton* key : row->findChildren<QAbstractButton*>()) clickOncePerDoubleClick(key);
  section_->addRow(row);
}



QLabel* RecordListPage::makeHeader(RecordRow& r, QWidget* leading, QWidget* trailing, bool monospacedCaption) {
  r.header = new RowHeader;
  r.header->add(leading);
  TitleColumn titles = titleColumn(1, monospacedCaption ? CaptionStyle::monospacedLine : CaptionStyle::line);
  r.name = titles.title;
  r.header->add(titles.widget);
  r.header->add(nullptr);
  if (trailing) r.header->add(trailing);
  const std::string id = r.id;
  RowHeader* header = r.header;
  connect(r.header, &QAbstractButton::clicked, this, [this, header, id] { toggleFrom(header, id); });
  return titles.caption;
}

SymbolView* RecordListPage::makeChevron(RecordRow& r) {
  r.chevron = new SymbolView(QStringLiteral("chevron.right"), 13, 18);
  return r.chevron;
}

void RecordListPage::frameRow(RecordRow& r, QWidget* headerLine) {
  r.row = new QWidget;
  auto* column = new QVBoxLayout(r.row);
  column->setContentsMargins(0, 2, 0, 2);
  column->setSpacing(12);
  column->addWidget(headerLine);
  r.editor = new QWidget;
  r.fields = new QVBoxLayout(r.editor);
  r.fields->setContentsMargins(0, 0, 0, 0);
  r.fields->setSpacing(12);
  // Closed until the row is filled open, so the page is never laid out with
  // every editor open; its fields come when it first opens. The editor
  // stands in the frame the disclosure shows it through.
  r.disclosure = new RowDisclosure(r.editor);
  column->addWidget(r.disclosure->frame());
}

KeyButton* RecordListPage::deleteKey(RecordRow& r, const QString& title) {
  r.remove = new KeyButton(title);
  r.remove->setDestructive(true);
  const std::string id = r.id;
  connect(r.remove, &QAbstractButton::clicked, this, [this, id] { removeRecord(id); });
  return r.remove;
}

void RecordListPage::placeRow(RecordRow& r, const RecordRow* before) {
  section_->placeRow(r.row, before != nullptr ? before->row : actions_);
}

void RecordListPage::landOnActions() {
  if (actions_ == nullptr) return;
  for (QWidget* w : actions_->findChildren<QWidget*>())
    if ((w->focusPolicy() & Qt::TabFocus) != 0 && w->isVisibleTo(actions_) && w->isEnabled()) {
      w->setFocus(Qt::OtherFocusReason);
      return;
    }
}

void RecordListPage::placeRows(const std::vector<RecordRow*>& rows) {
  std::vector<QWidget*> widgets;
  widgets.reserve(rows.size());
  for (RecordRow* r : rows) widgets.push_back(r->row);
  section_->insertRows(firstRowIndex(), widgets);
}

void RecordListPage::makeEditorIfOpening(RecordRow& r, const std::function<void()>& make) {
  if (r.editorMade || expanded_ != r.id) return;
  r.editorMade = true;
  QWidget* window = r.row->window();
  QWidget* last = window->previousInFocusChain();
  make();
  // The fields joined the window's Tab chain at its end, after every row;
  // Tab reaches them right after their header line, before the next row.
  // Found from the chain's end and put after the header line's last stop,
  // never by a walk over every row's widgets.
  const std::vector<QWidget*> fields = FocusOrder::stopsAfter(last);
  QWidget* anchor = nullptr;
  for (QWidget* w = r.row->nextInFocusChain(); w != nullptr && w != r.editor && r.row->isAncestorOf(w);
       w = w->nextInFocusChain()) {
    if ((w->focusPolicy() & Qt::TabFocus) != 0 && w->focusProxy() == nullptr) anchor = w;
  }
  if (anchor == nullptr) anchor = r.header;
  FocusOrder::follow(anchor, fields);
}

bool RecordListPage::followExpanded(RecordRow& r) {
  const bool open = expanded_ == r.id;
  if (r.chevron) r.chevron->setRotation(open ? 90 : 0);
  r.disclosure->setOpen(open);
  return open;
}

}  // namespace velmo
