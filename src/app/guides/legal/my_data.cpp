#include "app/guides/legal/my_data.h"

#include <QApplication>
#include <QFileDialog>
#include <QMetaObject>
#include <QPointer>

#include "app/foundation/toast.h"
#include "app/foundation/velmo_folder.h"
#include "core/data_archive.h"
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
  dialog->selectFile(proposedName);
  return dialog;
}

void show() {
  // The folder is made first (VelmoFolder::url creates it; a failure shows
  // in the file manager's own answer).
  FileManager::reveal(VelmoFolder::url(), [](bool ok, const std::string& message) {
    if (!ok) logLine("couldn't show the data folder: " + message);
  });
}

QFileDialog* exportData() {
  QFileDialog* dialog = makeSaveDialog(proposedName(dates::now()), QApplication::activeWindow());
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [](const QString& file) {
    if (file.isEmpty()) return;
    DataExporter::shared().start(VelmoFolder::url(), file.toStdString());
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

void DataExporter::start(const std::string& source, const std::string& destination) {
  auto job = std::make_unique<Job>();
  Job* raw = job.get();
  jobs_.push_back(std::move(job));
  const QPointer<DataExporter> self(this);
  raw->worker = std::jthread([self, raw, source, destination, hook = afterWalk_](std::stop_token stop) {
    bool ok = true;
    try {
      DataArchive::write(source, destination, stop, DataArchive::Options{hook});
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
