// WatchedFoldersSection: the "Watched folders" section of the Agent page:
// one row per folder (the path with "~", elided in the middle, and a minus
// button), "Add Folder…" (a window-modal folder dialog that takes several
// folders), and the index's state: a spinner and "Reading…" during a first
// read, else the count of documents and "Read Again".
#pragma once

#include <QFileDialog>
#include <QPointer>
#include <string>
#include <vector>

#include "app/look/handheld_form.h"

class QLabel;

namespace velmo {

class AppSettings;
class BusyIndicator;
class CaptionLabel;
class FolderIndex;
class KeyButton;
class SymbolButton;

namespace watched_folders {
// The list with the chosen folders appended in order, skipping any already
// listed (exact strings).
std::vector<std::string> adding(std::vector<std::string> list, const QStringList& chosen);
}  // namespace watched_folders

class WatchedFoldersSection : public HandheldFormSection {
  Q_OBJECT

 public:
  WatchedFoldersSection(AppSettings* settings = nullptr, FolderIndex* index = nullptr, QWidget* parent = nullptr);

  struct Row {
    std::string id;  // the folder's path as listed
    QWidget* row = nullptr;
    QLabel* label = nullptr;
    SymbolButton* remove = nullptr;
  };
  const std::vector<Row>& rows() const { return rows_; }
  KeyButton* addButton() const { return add_; }
  BusyIndicator* spinner() const { return spinner_; }
  QLabel* readingLabel() const { return reading_; }
  QLabel* countLabel() const { return count_; }
  KeyButton* readAgainButton() const { return readAgain_; }
  QFileDialog* folderDialog() const { return dialog_; }

  void addFolder();

 private:
  void refresh();
  void refreshState();
  // A folder's row, not yet among the section's rows.
  Row makeRow(const std::string& path);

  AppSettings& settings_;
  FolderIndex& index_;
  std::vector<Row> rows_;
  QWidget* lastRow_ = nullptr;  // "Add Folder…" and the count, after the folders
  KeyButton* add_ = nullptr;
  BusyIndicator* spinner_ = nullptr;
  QLabel* reading_ = nullptr;
  QLabel* count_ = nullptr;
  KeyButton* readAgain_ = nullptr;
  QPointer<QFileDialog> dialog_;
};

}  // namespace velmo
