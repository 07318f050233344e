// ProjectsSettings: the Projects page. One row per project in stored order;
// a row's header (folder, name, "N files · in use", "Use"/"Leave", chevron)
// opens its editor below it (name, notes, files, assistant, "Delete
// Project"); at most one is open. Files are added through a window-modal
// file dialog (several files, no folders). Every change is written at once.
#pragma once

#include <QPointer>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "app/look/handheld_form.h"
#include "core/spaces.h"

#include <QFileDialog>
class QLabel;
class QPlainTextEdit;
class QVBoxLayout;

namespace velmo {

class RowDisclosure;

class AppSettings;
class CaptionLabel;
class KeyButton;
class MenuPicker;
class RowHeader;
class SymbolView;
class TextField;

namespace projects {
// "1 file", "3 files", then " · in use" for the project in use.
QString summary(const Project& project, bool inUse);
Project newProject(std::size_t count);
// The files with the chosen paths appended, each path at most once.
std::vector<std::string> addingFiles(std::vector<std::string> files, const QStringList& chosen);
}  // namespace projects

class ProjectsSettings : public HandheldForm {
  Q_OBJECT

 public:
  explicit ProjectsSettings(AppSettings* settings = nullptr, QWidget* parent = nullptr);

  struct Row {
    std::string id;
    QWidget* row = nullptr;
    RowHeader* header = nullptr;
    SymbolView* folder = nullptr;
    QLabel* name = nullptr;
    QLabel* summary = nullptr;
    KeyButton* use = nullptr;
    SymbolView* chevron = nullptr;
    QWidget* editor = nullptr;
    RowDisclosure* disclosure = nullptr;
    TextField* nameField = nullptr;
    QPlainTextEdit* notes = nullptr;
    QVBoxLayout* files = nullptr;
    std::vector<std::string> shownFiles;
    KeyButton* addFiles = nullptr;
    MenuPicker* assistant = nullptr;
    KeyButton* remove = nullptr;
  };
  const std::vector<Row>& rows() const { return rows_; }
  HandheldFormSection* section() const { return section_; }
  QLabel* emptyNote() const { return empty_; }
  KeyButton* newButton() const { return new_; }
  const std::optional<std::string>& expanded() const { return expanded_; }
  // The file dialog while one is open.
  QFileDialog* fileDialog() const { return dialog_; }

  void toggle(const std::string& id);
  void addFiles(const std::string& id);

 private:
  void refresh();
  void change(const std::string& id, const std::function<void(Project&)>& edit);
  void buildRow(const Project& project, int at);
  void fill(Row& row, const Project& project);

  AppSettings& settings_;
  HandheldFormSection* section_ = nullptr;
  QLabel* empty_ = nullptr;
  KeyButton* new_ = nullptr;
  std::vector<Row> rows_;
  std::optional<std::string> expanded_;
  QPointer<QFileDialog> dialog_;
};

}  // namespace velmo
