// AccessibilityTrust: whether the accessibility bus is switched on (the
// IsEnabled property of org.a11y.Status on the bus launcher), as the GUI
// thread knows it without ever waiting for the bus: read once, asynchronously,
// when watching starts, then kept from the launcher's PropertiesChanged
// signal, and read again whenever the launcher (re)appears on the bus or
// refresh() is asked. Until the first answer it is off and not known.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <cstdint>

class QDBusServiceWatcher;

namespace velmo {

class AccessibilityTrust : public QObject {
  Q_OBJECT

 public:
  // Watches the launcher on `bus` (tests pass a private bus).
  explicit AccessibilityTrust(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

  // Subscribes to the change signal and asks for the value (once; later
  // calls do nothing).
  void start();
  // Asks for the value again; the answer arrives as a change.
  void refresh();

  bool isEnabled() const { return enabled_; }
  // Whether an answer (or a change signal) has come since start().
  bool isKnown() const { return known_; }

 signals:
  // After every answer or change signal that changed the value, and after
  // the first answer.
  void changed(bool enabled);

 private slots:
  void onPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

 private:
  void set(bool enabled);

  QDBusConnection bus_;
  QDBusServiceWatcher* watcher_ = nullptr;
  bool started_ = false;
  bool enabled_ = false;
  bool known_ = false;
  // Answers to older asks never override a newer answer or signal.
  std::uint64_t asked_ = 0;
  std::uint64_t settled_ = 0;
};

}  // namespace velmo
