#include "app/search/watched_folders_section.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QScrollArea>
#include <QDir>
#include <QLabel>
#include <algorithm>

#include "app/automation/settings_rows.h"
#include "app/foundation/app_settings.h"
#include "app/look/file_chooser.h"
#include "app/look/fonts.h"
#include "app/look/form_controls.h"
#include "app/look/key_button.h"
#include "app/look/keyed_rows.h"
#include "app/search/folder_index.h"
#include "core/watched_folders.h"

namespace velmo {

namespace watched_folders {

std::vector<std::string> adding(std::vector<std::string> list, const QStringList& chosen) {
  for (const QString& folder : chosen) {
    const std::string path = folder.toStdString();
    if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
  }
  return list;
}

}  // namespace watched_folders

WatchedFoldersSection::WatchedFoldersSection(AppSettings* settings, FolderIndex* index, QWidget* parent)
    : HandheldFormSection(QStringLiteral("Watched folders"),
                          QStringLiteral("Velmo reads the documents in these folders (text, Markdown, PDF, Word, "
                                         "RTF, CSV) on this computer, so Search Everything and the AI find what's "
                                         "inside them, not just their names. Up to ") +
                              QString::number(WatchedFolders::filesReadPerRefresh) + QStringLiteral(" files."),
                          parent),
      settings_(settings ? *settings : AppSettings::shared()),
      index_(index ? *index : FolderIndex::shared()) {
  add_ = new KeyButton(QStringLiteral("Add Folder…"));
  connect(add_, &QAbstractButton::clicked, this, &WatchedFoldersSection::addFolder);
  spinner_ = new BusyIndicator(16);
  reading_ = secondaryText(QStringLiteral("Reading…"));
  count_ = secondaryText(QString());
  readAgain_ = new KeyButton(QStringLiteral("Read Again"));
  // The setting's subscriber re-reads after a change; only this asks directly.
  connect(readAgain_, &QAbstractButton::clicked, this, [this] { index_.refresh(); });
  lastRow_ = hbox({add_, nullptr, spinner_, reading_, count_, readAgain_});
  addRow(lastRow_);
  connect(&settings_, &AppSettings::watchedFoldersChanged, this, &WatchedFoldersSection::refresh);
  connect(&index_, &FolderIndex::published, this, &WatchedFoldersSection::refreshState);
  connect(&index_, &FolderIndex::isReadingChanged, this, &WatchedFoldersSection::refreshState);
  refresh();
}

void WatchedFoldersSection::addFolder() {
  if (dialog_) return;
  dialog_ = FileChooser::make(this, QFileDialog::Directory, [this](const QStringList& chosen) {
    settings_.setWatchedFolders(watched_folders::adding(settings_.watchedFolders(), chosen));
  });
  // Qt's own dialog takes one folder unless its views allow more.
  for (auto* view : dialog_->findChildren<QAbstractItemView*>())
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  dialog_->open();
}

void WatchedFoldersSection::refresh() {
  const auto& list = settings_.watchedFolders();
  // The keyboard on a folder that goes moves to "Add Folder…": left to Qt it
  // would land on the next folder's remove button, one key away from
  // removing that one too.
  bool focusGoes = false;
  if (const QWidget* focus = QApplication::focusWidget()) {
    for (const Row& r : rows_)
      if ((r.row == focus || r.row->isAncestorOf(focus)) && std::find(list.begin(), list.end(), r.id) == list.end())
        focusGoes = true;
  }
  if (focusGoes) add_->setFocus(Qt::OtherFocusReason);
  // A folder added or removed comes or goes as its row; the others stay.
  keyed_rows::reconcile(
      list, rows_, [](const std::string& path) -> const std::string& { return path; },
      [this](const Row& r) { removeRow(r.row); }, [this](const std::string& path) { return makeRow(path); },
      [this](Row& r, const Row* before) { placeRow(r.row, before != nullptr ? before->row : lastRow_); });
  refreshState();
  if (focusGoes) {
    for (QWidget* up = parentWidget(); up != nullptr; up = up->parentWidget())
      if (auto* scroller = qobject_cast<QScrollArea*>(up)) scroller->ensureWidgetVisible(add_);
  }
}

WatchedFoldersSection::Row WatchedFoldersSection::makeRow(const std::string& path) {
  Row r;
  r.id = path;
  r.label = new MiddleElidedLabel(tildePath(QString::fromStdString(path), QDir::homePath()));
  r.label->setFont(Fonts::system(13));
  r.remove = new SymbolButton(QStringLiteral("minus.circle"));
  r.remove->setAccessibleName(QStringLiteral("Remove"));
  connect(r.remove, &QAbstractButton::clicked, this, [this, path] {
    auto folders = settings_.watchedFolders();
    std::erase(folders, path);
    settings_.setWatchedFolders(std::move(folders));
  });
  r.row = hbox({new SymbolView(QStringLiteral("folder"), 13, 18), r.label, r.remove});
  return r;
}

void WatchedFoldersSection::refreshState() {
  const bool reading = index_.isReading();
  const bool counted = !reading && !settings_.watchedFolders().empty();
  spinner_->setVisible(reading);
  reading_->setVisible(reading);
  count_->setText(QString::number(index_.fileCount()) + QStringLiteral(" documents"));
  count_->setVisible(counted);
  readAgain_->setVisible(counted);
}

}  // namespace velmo
