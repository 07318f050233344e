// AssistantsSettings: the Assistants page. One row per assistant in stored
// order; a row's header (face, name, "@handle · model", chevron) opens its
// editor below it (name, instructions, character, effect, provider, model,
// web search, "Delete Assistant"); at most one is open. "Add Assistant" and
// "Add the Starters" close the list. Every change is written at once.
#pragma once

#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "app/look/handheld_form.h"
#include "core/spaces.h"

class QLabel;
class QPlainTextEdit;

namespace velmo {

class RowDisclosure;

class AppSettings;
class CharacterPicker;
class EffectPicker;
class KeyButton;
class MenuPicker;
class RowHeader;
class SymbolView;
class TextField;

namespace assistants {
// "@handle", then " · model" when a model is set and not empty.
QString caption(const Assistant& assistant);
// "Assistant N" for a list of `count`, robot, no effect, nothing set.
Assistant newAssistant(std::size_t count);
// Fresh copies of the starters whose handle no assistant of the list has.
std::vector<Assistant> missingStarters(const std::vector<Assistant>& list);
}  // namespace assistants

class AssistantsSettings : public HandheldForm {
  Q_OBJECT

 public:
  explicit AssistantsSettings(AppSettings* settings = nullptr, QWidget* parent = nullptr);

  struct Row {
    std::string id;
    QWidget* row = nullptr;
    RowHeader* header = nullptr;
    QWidget* faceHolder = nullptr;
    std::string faceCharacter;
    QLabel* name = nullptr;
    QLabel* caption = nullptr;
    SymbolView* chevron = nullptr;
    QWidget* editor = nullptr;
    RowDisclosure* disclosure = nullptr;
    TextField* nameField = nullptr;
    QPlainTextEdit* instructions = nullptr;
    CharacterPicker* character = nullptr;
    EffectPicker* effect = nullptr;
    MenuPicker* provider = nullptr;
    QWidget* modelRow = nullptr;
    TextField* model = nullptr;
    MenuPicker* webSearch = nullptr;
    KeyButton* remove = nullptr;
  };
  const std::vector<Row>& rows() const { return rows_; }
  HandheldFormSection* section() const { return section_; }
  KeyButton* addButton() const { return add_; }
  KeyButton* startersButton() const { return starters_; }
  const std::optional<std::string>& expanded() const { return expanded_; }

  void toggle(const std::string& id);

 private:
  void refresh();
  void change(const std::string& id, const std::function<void(Assistant&)>& edit);
  void buildRow(const Assistant& assistant, int at);
  void fill(Row& row, const Assistant& assistant);

  AppSettings& settings_;
  HandheldFormSection* section_ = nullptr;
  KeyButton* add_ = nullptr;
  KeyButton* starters_ = nullptr;
  std::vector<Row> rows_;
  std::optional<std::string> expanded_;
};

}  // namespace velmo
