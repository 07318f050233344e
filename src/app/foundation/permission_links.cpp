#include "app/foundation/permission_links.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <thread>

#include "app/foundation/desktop_session.h"
#include "app/foundation/toast.h"
#include "platform/accessibility_reader.h"
#include "platform/audio_recorder.h"

namespace velmo::Permissions {

const std::vector<Program>& soundSettingsPrograms() {
  static const std::vector<Program> programs{
      {"gnome-control-center", {"sound"}}, {"pavucontrol", {"--tab=4"}}, {"pavucontrol-qt", {}}};
  return programs;
}

namespace {

void report(const std::function<void(bool, std::string)>& done, bool ok, const std::string& message) {
  if (!message.empty())
    Toast::shared().show(QString::fromStdString(message),
                         ok ? QStringLiteral("checkmark.circle") : QStringLiteral("exclamationmark.circle"), false, 6);
  if (done) done(ok, message);
}

}  // namespace

bool isGranted(Pane pane) {
  switch (pane) {
    case Pane::accessibility:
      return AccessibilityReader::shared().isTrusted();
    case Pane::screenRecording:
      return !DesktopSession::isWayland();
    case Pane::microphone:
      return AudioRecorder::hasMicrophone();
  }
  return false;
}

std::shared_ptr<void> watchAccessibility(std::function<void(bool granted)> changed) {
  return AccessibilityReader::shared().watchTrust(std::move(changed));
}

void open(Pane pane, std::function<void(bool ok, std::string message)> done) {
  switch (pane) {
    case Pane::accessibility:
      AccessibilityReader::shared().requestTrust(
          [done = std::move(done)](bool ok, std::string message) { report(done, ok, message); });
      return;
    case Pane::screenRecording:
      if (done) done(true, {});
      return;
    case Pane::microphone: {
      // Looking along PATH and starting a program are kept off the GUI thread.
      QPointer<QCoreApplication> app(QCoreApplication::instance());
      std::thread([app, done = std::move(done)] {
        bool started = false;
        for (const Program& program : soundSettingsPrograms()) {
          const QString path = QStandardPaths::findExecutable(QString::fromStdString(program.name));
          if (path.isEmpty()) continue;
          QStringList arguments;
          for (const std::string& a : program.arguments) arguments << QString::fromStdString(a);
          if (QProcess::startDetached(path, arguments)) {
            started = true;
            break;
          }
        }
        if (!app) return;
        QMetaObject::invokeMethod(app, [done, started] {
          report(done, started, started ? std::string() : std::string(noSoundSettingsText));
        }, Qt::QueuedConnection);
      }).detach();
      return;
    }
  }
}

}  // namespace velmo::Permissions
