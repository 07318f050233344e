// ProjectsSettings: the Projects page, a record list page. One row per
// project in stored order; a row's header (folder, name, "N files · in
// use", "Use"/"Leave", chevron) opens its editor below it (name, notes,
// files, assistant, "Delete Project"); at most one is open. Files are added
// through a window-modal file dialog (several files, no folders). Every
// change is written at once.
#pragma once

#include <QPointer>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "app/automation/record_list_page.h"
#include "core/spaces.h"

#include <QFileDialog>
class QLabel;
class QPlainTextEdit;
class QVBoxLayout;

namespace velmo {

class AppSettings;
class CaptionLabel;
class KeyButton;
class MenuPicker;
class SymbolView;
class TextField;

namespace projects {
// "1 file", "3 files", then " · in use" for the project in use.
QString summary(const Project& project, bool inUse);
Project newProject(std::size_t count);
// The files with the chosen paths appended, each path at most once.
std::vector<std::string> addingFiles(std::vector<std::string> files, const QStringList& chosen);
}  // namespace projects

struct ProjectRow : RecordRow {
  SymbolView* folder = nullptr;
  QLabel* summary = nullptr;
  bool shownInUse = false;
  KeyButton* use = nullptr;
  TextField* nameField = nullptr;
  QPlainTextEdit* notes = nullptr;
  QVBoxLayout* files = nullptr;
  std::vector<std::string> shownFiles;
  KeyButton* addFiles = nullptr;
  MenuPicker* assistant = nullptr;
};

using ProjectListPage = RecordListPageOf<Project, ProjectRow>;

class ProjectsSettings : public ProjectListPage {
  Q_OBJECT

 public:
  explicit ProjectsSettings(AppSettings* settings = nullptr, QWidget* parent = nullptr);

  using Row = ProjectRow;
  KeyButton* newButton() const { return new_; }
  // The file dialog while one is open.
  QFileDialog* fileDialog() const { return dialog_; }

  void addFiles(const std::string& id);

 private:
  const std::vector<Project>& records() const override;
  void store(std::vector<Project> list) override;
  ProjectRow makeRow(const Project& project) override;
  void makeEditor(ProjectRow& row, const Project& project) override;
  void fill(ProjectRow& row, const Project& project) override;
  // A row that came into use or left it since it was filled.
  bool stale(const ProjectRow& row, const Project& project) const override;
  // Deleting the project in use leaves it first.
  void removeRecord(const std::string& id) override;

  AppSettings& settings_;
  KeyButton* new_ = nullptr;
  QPointer<QFileDialog> dialog_;
};

}  // namespace velmo
