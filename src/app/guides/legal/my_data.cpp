#include "app/guides/legal/my_data.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QMetaObject>
#include <QPointer>
#include <QStringList>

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

QString exportedText(const std::vector<DataArchive::LeftOut>& leftOut) {
  if (leftOut.empty()) return QStringLiteral("Exported your Velmo data");
  // By the entry of the data folder they are in, the first one named, so
  // that the sentence fits its toast: "Memory.json", "Meetings", "2 files in
  // History". The log names each one.
  std::vector<std::pair<QString, int>> places;  // the entry, and how many inside it (0: the entry itself)
  for (const DataArchive::LeftOut& left : leftOut) {
    const QString name = QString::fromStdString(left.name);
    const qsizetype slash = name.indexOf(QLatin1Char('/'));
    const QString entry = slash < 0 ? name : name.left(slash);
    auto place = std::find_if(places.begin(), places.end(), [&](const auto& p) { return p.first == entry; });
    if (place == places.end()) place = places.insert(places.end(), {entry, 0});
    if (slash >= 0) ++place->second;
  }
  const auto [entry, inside] = places.front();
  const QString first = inside == 0   ? entry
                        : inside == 1 ? QStringLiteral("1 file in %1").arg(entry)
                                      : QStringLiteral("%1 files in %2").arg(inside).arg(entry);
  if (leftOut.size() == 1 && inside == 0)
    return QStringLiteral("Exported without %1, which Velmo couldn't read.").arg(first);
  const QString more = places.size() > 1 ? QStringLiteral(" and %1 more").arg(places.size() - 1) : QString();
  return QStringLiteral("Exported without what Velmo couldn't read: %1%2.").arg(first, more);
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
    std::vector<DataArchive::LeftOut> leftOut;
    try {
      leftOut = DataArchive::write(source, destination, stop, DataArchive::Options{hook, extras});
    } catch (const ArchiveError& error) {
      ok = false;
      logLine(std::string("the data export failed: ") + error.what());
    }
    for (const DataArchive::LeftOut& left : leftOut)
      logLine("the data export left out " + left.name + ", which couldn't be read: " + left.reason);
    if (stop.stop_requested()) return;
    QMetaObject::invokeMethod(
        self.data(),
        [self, raw, ok, destination, leftOut = std::move(leftOut)] {
          if (!self) return;
          for (auto it = self->jobs_.begin(); it != self->jobs_.end(); ++it) {
            if (it->get() == raw) {
              self->jobs_.erase(it);  // joins the worker, which is done
              break;
            }
          }
          if (ok) {
            Toast::shared().show(MyData::exportedText(leftOut), QStringLiteral("archivebox"), false,
                                 leftOut.empty() ? 5.0 : 10.0,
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
