// SnippetSettings: the Snippets page. Expansion on or off, and the snippets:
// a list of triggers on the left and, on the right, SnippetEditor for the one
// selected. Every edit is one write of the whole list; a trigger that is not
// acceptable (Snippet::problem) stays in the field with its message and never
// reaches the stored list.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/snippet.h"

class QLabel;
class QListWidget;
class QListWidgetItem;
class QStackedWidget;

namespace velmo {

class AppSettings;
class CaptionLabel;
class HandheldToggle;
class KeyButton;
class PlainEditor;
class SymbolButton;
class TextField;

class SnippetEditor : public QWidget {
  Q_OBJECT

 public:
  static inline const QString exampleText = QStringLiteral(
      "Example: \u201CWrite a polite reply declining this invitation: {{clipboard}}\u201D. Copy the message first, "
      "then type the trigger.");

  SnippetEditor(AppSettings& settings, QWidget* parent = nullptr);

  // Shows the snippet with this id; the field takes its stored trigger (an
  // unacceptable one typed before is dropped).
  void edit(const std::string& id);
  const std::string& snippetID() const { return id_; }
  // Follows the stored list (another snippet's trigger may have changed).
  void follow();

  TextField* triggerField() const { return trigger_; }
  HandheldToggle* aiToggle() const { return ai_; }
  CaptionLabel* problemLabel() const { return problem_; }
  CaptionLabel* textLabel() const { return textLabel_; }
  PlainEditor* textEditor() const { return text_; }
  CaptionLabel* exampleLabel() const { return example_; }

 private:
  // Writes the field's trigger when it is acceptable; shows why otherwise.
  void commitTrigger();
  // Replaces the edited snippet in the list with `change` applied.
  void update(const std::function<void(Snippet&)>& change);

  AppSettings& settings_;
  std::string id_;
  TextField* trigger_;
  HandheldToggle* ai_;
  CaptionLabel* problem_;
  CaptionLabel* textLabel_;
  PlainEditor* text_;
  CaptionLabel* example_;
};

class SnippetSettings : public QWidget {
  Q_OBJECT

 public:
  static inline const QString helpText = QStringLiteral(
      "Type a trigger in any app and it's replaced. Text snippets insert what you saved; AI snippets ask your AI "
      "provider and insert the answer.\nPlaceholders: {{date}}, {{time}}, {{clipboard}}, {{name}}.");
  static inline const QString placeholderText = QStringLiteral("Choose a snippet, or add one with +.");
  static inline const QString accessibilityText = QStringLiteral("Needs Accessibility to notice triggers.");

  // What the page asks of the desktop: whether other apps can be read, and
  // how to switch that on. Null: the desktop's.
  struct Trust {
    std::function<bool()> isTrusted;
    std::function<void()> request;
    // Follows the switch: calls back on each change while the handle lives.
    std::function<std::shared_ptr<void>(std::function<void(bool)>)> watch;
    static Trust standard();
  };

  explicit SnippetSettings(QWidget* parent = nullptr);
  SnippetSettings(AppSettings* settings, Trust trust, QWidget* parent = nullptr);

  const std::optional<std::string>& selection() const { return selection_; }
  void select(std::optional<std::string> id);
  void add();
  void removeSelected();
  // Reads trust again (the page's refresh; also when the app becomes active).
  void refreshTrust();

  HandheldToggle* enabledToggle() const { return enabled_; }
  QWidget* accessibilityRow() const { return accessibilityRow_; }
  QListWidget* list() const { return list_; }
  SymbolButton* addButton() const { return add_; }
  SymbolButton* removeButton() const { return remove_; }
  // The editor while a snippet is selected, else null.
  SnippetEditor* editor() const;
  QLabel* placeholder() const { return placeholder_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  // A snippet's item in the list and what its row shows.
  struct Item {
    std::string id;
    QListWidgetItem* item = nullptr;
    std::optional<Snippet> shown;
  };
  // Brings the list in line with the snippets and the selection; `all`
  // draws every row again (the appearance changed).
  void rebuildList(bool all = false);
  void showSelection();

  AppSettings& settings_;
  Trust trust_;
  std::shared_ptr<void> trustWatch_;
  std::optional<std::string> selection_;
  HandheldToggle* enabled_;
  QWidget* accessibilityRow_;
  QListWidget* list_;
  std::vector<Item> items_;
  SymbolButton* add_;
  SymbolButton* remove_;
  QStackedWidget* area_;
  QLabel* placeholder_;
  SnippetEditor* editor_;
  bool rebuilding_ = false;
};

}  // namespace velmo
