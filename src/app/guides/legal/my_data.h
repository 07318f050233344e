// MyData: the user's way to their own files from the Privacy & Legal page.
//
//   MyData::show();        // the data folder, selected in the file manager
//   MyData::exportData();  // a save dialog, then a zip of the folder
//
// exportData() returns at once; the dialog reports when closed, and the
// archive is written by DataExporter on a worker of its own. Each export ends
// in one toast: "Exported your Velmo data" with "Show" (naming what Velmo
// couldn't read and left out), or "Couldn't export your data." GUI thread.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <stop_token>
#include <thread>
#include <vector>

#include "core/data_archive.h"
#include "core/dates.h"

class QFileDialog;

namespace velmo {

namespace MyData {

// Where the settings file (projects, routines, custom actions and the rest)
// lies inside the archive's top folder.
inline constexpr const char* settingsEntry = "Settings/defaults.json";

// "Velmo data 2026-12-10.zip": the date of `now` in UTC.
QString proposedName(dates::TimePoint now);
// The save dialog, proposing that name, for zip archives only.
QFileDialog* makeSaveDialog(const QString& proposedName, QWidget* parent = nullptr);

// Creates the data folder when it is missing (a failure is ignored) and
// shows it in the file manager; without one a toast gives its path, with
// "Copy Path".
void show();
QString showFailureText(const std::string& folder);
// Opens the save dialog (returned, already open); a chosen file starts the
// export, a cancel does nothing.
QFileDialog* exportData();
// The toast of an export that was written: "Exported your Velmo data", or
// what it left out because Velmo couldn't read it, by the entries of the data
// folder they are in ("Exported without what Velmo couldn't read: 2 files in
// History and 1 more.").
QString exportedText(const std::vector<DataArchive::LeftOut>& leftOut);

}  // namespace MyData

// Runs exports, each on its own worker; destroying it stops and discards
// the ones still running (a quit mid-export leaves nothing behind).
class DataExporter : public QObject {
  Q_OBJECT

 public:
  static DataExporter& shared();
  explicit DataExporter(QObject* parent = nullptr);
  ~DataExporter() override;

  // Archives `source` into `destination`, with files kept elsewhere that
  // belong to it; the toast follows on the GUI thread.
  void start(const std::string& source, const std::string& destination, std::vector<DataArchive::Extra> extras = {});
  int running() const { return int(jobs_.size()); }

  // Runs on the worker between walking the folder and reading its files
  // (tests).
  void setAfterWalk(std::function<void(std::stop_token)> hook) { afterWalk_ = std::move(hook); }

 signals:
  void finished(bool ok, const QString& destination);

 private:
  struct Job {
    std::jthread worker;
  };
  std::list<std::unique_ptr<Job>> jobs_;
  std::function<void(std::stop_token)> afterWalk_;
};

}  // namespace velmo
