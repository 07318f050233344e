#include "app/automation/compare_models_section.h"

#include <algorithm>

#include "app/foundation/app_settings.h"
#include "app/look/form_controls.h"
#include "app/look/key_button.h"
#include "app/providers/provider_access.h"
#include "core/uuid.h"

namespace velmo {

namespace {

QStringList labels(const std::vector<Provider>& providers) {
  QStringList list;
  for (Provider p : providers) list << QString::fromStdString(ProviderAccess::choiceLabel(p));
  return list;
}

}  // namespace

CompareModelsSection::CompareModelsSection(AppSettings* settings, QWidget* parent)
    : HandheldFormSection(QStringLiteral("Compare models"),
                          QStringLiteral("Type /compare and a question to ask these side by side, then keep the best "
                                         "answer or merge them. Each provider needs its key or sign-in above."),
                          parent),
      settings_(settings ? *settings : AppSettings::shared()) {
  add_ = new KeyButton(QStringLiteral("Add Model"));
  connect(add_, &QAbstractButton::clicked, this, &CompareModelsSection::addModel);
  addRow(hbox({add_, nullptr}));
  connect(&settings_, &AppSettings::compareModelsChanged, this, &CompareModelsSection::refresh);
  refresh();
}

void CompareModelsSection::addModel() {
  auto list = settings_.compareModels();
  if (list.size() >= kMaximumEntries) return;
  ModelChoice choice;
  choice.id = uuid::make();
  choice.provider = settings_.provider();
  choice.model = settings_.model();
  list.push_back(std::move(choice));
  settings_.setCompareModels(std::move(list));
}

void CompareModelsSection::removeModel(const std::string& id) {
  auto list = settings_.compareModels();
  std::erase_if(list, [&](const ModelChoice& c) { return c.id == id; });
  settings_.setCompareModels(std::move(list));
}

void CompareModelsSection::updateEntry(const std::string& id, const std::function<void(ModelChoice&)>& change) {
  auto list = settings_.compareModels();
  for (ModelChoice& c : list) {
    if (c.id == id) change(c);
  }
  settings_.setCompareModels(std::move(list));
}

void CompareModelsSection::refresh() {
  const auto& list = settings_.compareModels();
  // The rows stay while the entries are the same ones, so a field being
  // typed in keeps its cursor; only their values follow.
  bool sameEntries = list.size() == rows_.size();
  for (std::size_t i = 0; sameEntries && i < list.size(); ++i) sameEntries = list[i].id == rows_[i].id;
  if (!sameEntries) {
    for (const EntryRow& r : rows_) removeRow(r.row);
    rows_.clear();
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string id = list[i].id;
      auto* picker = new MenuPicker;
      picker->setAccessibleName(QStringLiteral("Provider"));
      connect(picker, &MenuPicker::activated, this, [this, id](int index) {
        updateEntry(id, [index](ModelChoice& c) {
          // The picker lists the choices of the provider stored now.
          const std::vector<Provider> options = ProviderAccess::choices(c.provider);
          if (index >= 0 && std::size_t(index) < options.size()) c.provider = options[std::size_t(index)];
        });
      });
      auto* model = new TextField(QStringLiteral("Model"));
      model->setAccessibleName(QStringLiteral("Model"));
      model->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
      connect(model, &QLineEdit::textEdited, this, [this, id](const QString& text) {
        updateEntry(id, [&](ModelChoice& c) { c.model = text.toStdString(); });
      });
      auto* remove = new SymbolButton(QStringLiteral("minus.circle"));
      remove->setAccessibleName(QStringLiteral("Remove"));
      connect(remove, &QAbstractButton::clicked, this, [this, id] { removeModel(id); });
      QWidget* row = hbox({picker, model, remove});
      insertRow(int(i), row);
      rows_.push_back(EntryRow{id, row, picker, model, remove});
    }
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::vector<Provider> options = ProviderAccess::choices(list[i].provider);
    const QStringList titles = labels(options);
    if (rows_[i].provider->titles() != titles) rows_[i].provider->setTitles(titles);
    rows_[i].provider->setCurrentIndex(int(std::find(options.begin(), options.end(), list[i].provider) - options.begin()));
    rows_[i].model->setTextIfChanged(QString::fromStdString(list[i].model));
  }
  add_->setEnabled(list.size() < kMaximumEntries);
}

}  // namespace velmo
