// ActionsSettings: the Actions page. The one-click text actions in a list the
// user reorders by dragging, with add, remove and "Reset" (the built-in five)
// under it, and an editor of the selected action beside it. Every edit is one
// assignment of the whole list, which also re-binds quick-action shortcuts.
#pragma once

#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "core/prompts.h"

class QLabel;
class QListWidget;
class QListWidgetItem;
class QSplitter;
class QStackedWidget;

namespace velmo {

class AppSettings;
class LinkLabel;
class MenuPicker;
class PlainEditor;
class SymbolButton;
class TextField;

class ActionsSettings : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kListMinimumWidth = 170;
  static constexpr int kListMaximumWidth = 200;
  static constexpr int kEditorMinimumWidth = 360;
  static inline const QString placeholderText =
      QStringLiteral("Actions appear in the orb when text is selected.\nSelect one to edit it.");
  static inline const QString promptHeader =
      QStringLiteral("Prompt ({{selection}} is replaced with the selected text)");

  explicit ActionsSettings(QWidget* parent = nullptr);
  explicit ActionsSettings(AppSettings* settings, QWidget* parent = nullptr);

  const std::optional<std::string>& selection() const { return selection_; }
  void select(std::optional<std::string> id);
  void add();
  void removeSelected();
  void reset();
  // Moves the action at `from` so that it ends at `to` (list positions).
  void move(int from, int to);

  QSplitter* splitter() const { return splitter_; }
  QListWidget* list() const { return list_; }
  SymbolButton* addButton() const { return add_; }
  SymbolButton* removeButton() const { return remove_; }
  LinkLabel* resetButton() const { return reset_; }
  // Null unless an existing action is selected.
  QWidget* editor() const;
  QLabel* placeholder() const { return placeholder_; }
  TextField* titleField() const { return title_; }
  TextField* symbolField() const { return symbol_; }
  MenuPicker* resultPicker() const { return result_; }
  PlainEditor* promptEditor() const { return prompt_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  // An action's item in the list and what it shows.
  struct Item {
    std::string id;
    QListWidgetItem* item = nullptr;
    std::optional<SelectionAction> shown;
  };
  // Brings the list in line with the actions and the selection; `all`
  // draws every item again (the appearance changed).
  void rebuildList(bool all = false);
  // After a drag moved items in the list widget: the items in its order.
  void followDroppedItems();
  void showSelection();
  void edit(const std::function<void(SelectionAction&)>& change);
  // The list as the user dropped it: read back from the list widget.
  void takeDroppedOrder();

  AppSettings& settings_;
  std::optional<std::string> selection_;
  QSplitter* splitter_;
  QListWidget* list_;
  std::vector<Item> items_;
  SymbolButton* add_;
  SymbolButton* remove_;
  LinkLabel* reset_;
  QStackedWidget* pane_;
  QLabel* placeholder_;
  QWidget* form_;
  TextField* title_;
  TextField* symbol_;
  QLabel* symbolPreview_;
  MenuPicker* result_;
  PlainEditor* prompt_;
  bool rebuilding_ = false;
};

}  // namespace velmo
