#include "app/settings/triggers_section.h"

#include <QTextBoundaryFinder>
#include <algorithm>

#include "app/foundation/app_settings.h"
#include "app/look/fonts.h"
#include "app/look/form_controls.h"
#include "app/look/handheld_toggle.h"
#include "app/look/key_button.h"

namespace velmo {

TriggersSection::TriggersSection(AppSettings* settings, QWidget* parent)
    : HandheldFormSection(headerText, footerText, parent), settings_(settings ? *settings : AppSettings::shared()) {
  toggle_ = new HandheldToggle(switchText);
  toggle_->setChecked(settings_.atAtTrigger());
  connect(toggle_, &QAbstractButton::toggled, this, [this](bool on) {
    if (settings_.atAtTrigger() != on) settings_.setAtAtTrigger(on);
  });
  HandheldFormSection::addRow(toggle_);

  add_ = new KeyButton(addText);
  add_->setSymbol(QStringLiteral("plus"));
  connect(add_, &QAbstractButton::clicked, this, &TriggersSection::addTrigger);
  addRow_ = hbox({add_, nullptr});
  HandheldFormSection::addRow(addRow_);

  connect(&settings_, &AppSettings::atAtTriggerChanged, this, &TriggersSection::refresh);
  connect(&settings_, &AppSettings::triggersChanged, this, &TriggersSection::refresh);
  refresh();
}

bool TriggersSection::isTooShort(const std::string& trigger) {
  const QString text = QString::fromStdString(trigger);
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
  int count = 0;
  while (graphemes.toNextBoundary() > 0 && count < 2) ++count;
  return count < 2;
}

std::vector<std::string> TriggersSection::withAddedTrigger(std::vector<std::string> list) {
  const bool hasSuggestion = std::find(list.begin(), list.end(), ";;") != list.end();
  list.push_back(hasSuggestion ? std::string() : std::string(";;"));
  return list;
}

void TriggersSection::addTrigger() { settings_.setTriggers(withAddedTrigger(settings_.triggers())); }

void TriggersSection::removeTrigger(std::size_t index) {
  auto list = settings_.triggers();
  if (index >= list.size()) return;
  list.erase(list.begin() + std::ptrdiff_t(index));
  settings_.setTriggers(std::move(list));
}

void TriggersSection::setTrigger(std::size_t index, const std::string& text) {
  auto list = settings_.triggers();
  if (index >= list.size()) return;
  list[index] = text;
  settings_.setTriggers(std::move(list));
}

void TriggersSection::refresh() {
  const bool on = settings_.atAtTrigger();
  if (toggle_->isChecked() != on) toggle_->setChecked(on);
  const auto& list = settings_.triggers();

  // Rows stand for positions: only the surplus goes or the lack is made up,
  // so the field being typed in keeps its place and cursor.
  while (rows_.size() > list.size()) {
    removeRow(rows_.back().row);
    rows_.pop_back();
  }
  while (rows_.size() < list.size()) {
    const std::size_t index = rows_.size();
    auto* field = new TextField(placeholder);
    field->setAccessibleName(fieldLabel);
    field->setFont(Fonts::monospaced(13));
    field->setMaximumWidth(kFieldMaximumWidth);
    field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(field, &QLineEdit::textEdited, this,
            [this, index](const QString& text) { setTrigger(index, text.toStdString()); });
    auto* message = new CaptionLabel(tooShortText, CaptionLabel::Tone::signal);
    message->setWordWrap(false);
    auto* remove = new SymbolButton(QStringLiteral("minus.circle.fill"));
    remove->setToolTip(removeTip);
    remove->setAccessibleName(removeTip);
    connect(remove, &QAbstractButton::clicked, this, [this, index] { removeTrigger(index); });
    QWidget* row = hbox({field, message, nullptr, remove});
    // After the switch and the rows before it.
    insertRow(int(index) + 1, row);
    rows_.push_back(Row{row, field, message, remove});
  }

  for (std::size_t i = 0; i < list.size(); ++i) {
    const Row& r = rows_[i];
    r.field->setTextIfChanged(QString::fromStdString(list[i]));
    r.message->setVisible(isTooShort(list[i]));
    r.row->setVisible(on);
  }
  addRow_->setVisible(on);
}

}  // namespace velmo
