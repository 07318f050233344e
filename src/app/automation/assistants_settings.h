// AssistantsSettings: the Assistants page, a record list page. One row per
// assistant in stored order; a row's header (face, name, "@handle · model",
// chevron) opens its editor below it (name, instructions, character,
// effect, provider, model, web search, "Delete Assistant"); at most one is
// open. "Add Assistant" and "Add the Starters" close the list. Every change
// is written at once.
#pragma once

#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "app/automation/record_list_page.h"
#include "core/spaces.h"

class QLabel;
class QPlainTextEdit;

namespace velmo {

class AppSettings;
class CharacterPicker;
class EffectPicker;
class KeyButton;
class MenuPicker;
class TextField;

namespace assistants {
// "@handle", then " · model" when a model is set and not empty.
QString caption(const Assistant& assistant);
// "Assistant N" for a list of `count`, robot, no effect, nothing set.
Assistant newAssistant(std::size_t count);
// Fresh copies of the starters whose handle no assistant of the list has.
std::vector<Assistant> missingStarters(const std::vector<Assistant>& list);
}  // namespace assistants

struct AssistantRow : RecordRow {
  QWidget* faceHolder = nullptr;
  std::string faceCharacter;
  QLabel* caption = nullptr;
  TextField* nameField = nullptr;
  QPlainTextEdit* instructions = nullptr;
  CharacterPicker* character = nullptr;
  EffectPicker* effect = nullptr;
  MenuPicker* provider = nullptr;
  QWidget* modelRow = nullptr;
  TextField* model = nullptr;
  MenuPicker* webSearch = nullptr;
};

using AssistantListPage = RecordListPageOf<Assistant, AssistantRow>;

class AssistantsSettings : public AssistantListPage {
  Q_OBJECT

 public:
  explicit AssistantsSettings(AppSettings* settings = nullptr, QWidget* parent = nullptr);

  using Row = AssistantRow;
  KeyButton* addButton() const { return add_; }
  KeyButton* startersButton() const { return starters_; }

 private:
  const std::vector<Assistant>& records() const override;
  void store(std::vector<Assistant> list) override;
  AssistantRow makeRow(const Assistant& assistant) override;
  void makeEditor(AssistantRow& row, const Assistant& assistant) override;
  void fill(AssistantRow& row, const Assistant& assistant) override;
  void followList(const std::vector<Assistant>& list) override;

  AppSettings& settings_;
  KeyButton* add_ = nullptr;
  KeyButton* starters_ = nullptr;
};

}  // namespace velmo
