// The "Compare models" section of the General settings: up to four provider
// and model pairs that "/compare" asks side by side. Every change, down to
// each keystroke in a model field, is stored at once.
#pragma once

#include <QString>
#include <vector>

#include "app/look/handheld_form.h"
#include "core/spaces.h"

namespace velmo {

class AppSettings;
class KeyButton;
class MenuPicker;
class SymbolButton;
class TextField;

class CompareModelsSection : public HandheldFormSection {
  Q_OBJECT

 public:
  static constexpr std::size_t kMaximumEntries = 4;

  // On the app's settings unless given others.
  explicit CompareModelsSection(AppSettings* settings = nullptr, QWidget* parent = nullptr);

  // Appends the current provider with its model.
  void addModel();
  void removeModel(const std::string& id);

  KeyButton* addButton() const { return add_; }
  // One per entry, in list order.
  struct EntryRow {
    std::string id;
    QWidget* row;
    MenuPicker* provider;
    TextField* model;
    SymbolButton* remove;
  };
  const std::vector<EntryRow>& entryRows() const { return rows_; }

 private:
  void refresh();
  void updateEntry(const std::string& id, const std::function<void(ModelChoice&)>& change);

  AppSettings& settings_;
  std::vector<EntryRow> rows_;
  KeyButton* add_;
};

}  // namespace velmo
