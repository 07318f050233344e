#include "app/guides/legal/my_data.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QMetaObject>
#include <QPointer>

#include "app/automation/settings_rows.h"
#include "app/foundation/toast.h"
#include "app/foundation/velmo_folder.h"
#include "core/data_archive.h"
#include "core/user_dirs.h"
#include "platform/user_defaults.h"
#include "core/log.h"
#include "platform/file_manager.h"

namespace velmo {

namespace MyData {

QString proposedName(dates::TimePoint now) {
  // ISO 8601's date in UTC: shortly after midnight east of UTC it is still
  // the day before.
  return QStringLiteral("Velmo data ") + QString::fromStdString(dates::iso8601(now).substr(0, 10)) +
         QStringLiteral(".zip");
}

QFileDialog* makeSaveDialog(const QString& proposedName, QWidget* parent) {
  auto* dialog = new QFileDialog(parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setNameFilters({QStringLiteral("Zip archives (*.zip)")});
  dialog->setDefaultSuffix(QStringLiteral("zip"));
  // In the user's Documents, not wherever the app was started from.
  const QString documents = QString::fromStdString(user_dirs::documents());
  dialog->setDirectory(QFileInfo(documents).isDir() ? documents : QDir::homePath());
  dialog->selectFile(proposedName);
  return dialog;
}

QString showFailureText(const std::string& folder) {
  // The folder on a line of its own, under the home folder as "~".
  return QStringLiteral("No file manager opened. Your data is in:\n") +
         tildePath(QString::fromStdString(folder), QDir::homePath());
}

void show() {
  // The folder is made first (VelmoFolder::url creates it; a failure shows
  // in the file manager's own answer).
  const std::string folder = VelmoFolder::url();
  FileManager::reveal(folder, [folder](bool ok, const std::string& message) {
    if (ok) return;
    logLine("couldn't show the data folder: " + message);
    // Without a file manager the path is what the user needs.
    Toast::shared().show(showFailureText(folder), QStringLiteral("folder"), false, 10.0,
                         Toast::Action{QStringLiteral("Copy Path"), [folder] {
                                         QGuiApplication::clipboard()->setText(QString::fromStdString(folder));
                                       }});
  });
}

QFileDialog* exportData() {
  QFileDialog* dialog = makeSaveDialog(proposedName(dates::now()), QApplication::activeWindow());
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [](const QString& file) {
    if (file.isEmpty()) return;
    // Projects, routines and custom actions live in the settings file.
    DataExporter::shared().start(VelmoFolder::url(), file.toStdString(),
                                 {DataArchive::Extra{UserDefaults::standard().path(), settingsEntry}});
  });
  dialog->open();
  return dialog;
}

}  // namespace MyData

DataExporter& DataExporter::shared() {
  // Owned by the application: its end stops what still runs.
  static QPointer<DataExporter> exporter;
  if (!exporter) exporter = new DataExporter(QCoreApplication::instance());
  return *exporter;
}

DataExporter::DataExporter(QObject* parent) : QObject(parent) {}

// Each job's jthread asks its worker to stop and joins it; a stopped write
// removes what it had written.
DataExporter::~DataExporter() = default;

void DataExporter::start(const std::string& source, const std::string& destination,
                         std::vector<DataArchive::Extra> extras) {
  auto job = std::make_unique<Job>();
  Job* raw = job.get();
  jobs_.push_back(std::move(job));
  const QPointer<DataExporter> self(this);
  raw->worker = std::jthread([self, raw, source, destination, hook = afterWalk_,
                              extras = std::move(extras)](std::stop_token stop) {
    bool ok = true;
    try {
      DataArchive::write(source, destination, stop, DataArchive::Options{hook, extras});
    } catch (const ArchiveError& error) {
      ok = false;
      logLine(std::string("the data export failed: ") + error.what());
    }
    if (stop.stop_requested()) return;
    QMetaObject::invokeMethod(
        self.data(),
        [self, raw, ok, destination] {
          if (!self) return;
          for (auto it = self->jobs_.begin(); it != self->jobs_.end(); ++it) {
            if (it->get() == raw) {
              self->jobs_.erase(it);  // joins the worker, which is done
              break;
            }
          }
          if (ok) {
            Toast::shared().show(QStringLiteral("Exported your Velmo data"), QStringLiteral("archivebox"), false, 5.0,
                                 Toast::Action{QStringLiteral("Show"), [destination] { FileManager::reveal(destination); }});
          } else {
            Toast::shared().show(QStringLiteral("Couldn't export your data."), QStringLiteral("exclamationmark.circle"),
                                 false, 5.0);
          }
          emit self->finished(ok, QString::fromStdString(destination));
        },
        Qt::QueuedConnection);
  });
}

}  // namespace velmo
