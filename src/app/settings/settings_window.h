// The settings window. Not built yet: show() only notes the request in the
// log. Everything here runs on the GUI thread.
#pragma once

#include <QObject>
#include <QString>

namespace velmo {

// The selected page, kept for the whole run.
class SettingsModel : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  const QString& selected() const { return selected_; }
  void setSelected(const QString& title);

 signals:
  void selectedChanged(const QString& title);

 private:
  QString selected_ = QStringLiteral("General");
};

class SettingsWindowController : public QObject {
  Q_OBJECT

 public:
  static SettingsWindowController& shared();
  using QObject::QObject;

  SettingsModel& model() { return model_; }
  // Builds the window when there is none and brings it to the front.
  void show();

 private:
  SettingsModel model_;
};

}  // namespace velmo
