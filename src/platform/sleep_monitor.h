// SleepMonitor: tells when the computer goes to sleep and when it wakes,
// from logind's PrepareForSleep signal on the system bus (true before
// sleeping, false after waking). Without a system bus or logind it says
// nothing, and the log notes once that waking is not noticed.
//
//   connect(&SleepMonitor::shared(), &SleepMonitor::woke, runner, &RoutineRunner::check);
//
// GUI thread.
#pragma once

#include <QDBusConnection>
#include <QObject>

namespace velmo {

class SleepMonitor : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* service = "org.freedesktop.login1";
  static constexpr const char* path = "/org/freedesktop/login1";
  static constexpr const char* interface = "org.freedesktop.login1.Manager";

  // The monitor of the running app, on the system bus; made on first use.
  static SleepMonitor& shared();
  // Listens on the given bus (tests give a private one).
  explicit SleepMonitor(QDBusConnection bus, QObject* parent = nullptr);

  // Whether the subscription to logind's signal was accepted.
  bool isListening() const { return listening_; }

 signals:
  void willSleep();
  void woke();

 private slots:
  void prepareForSleep(bool sleeping);

 private:
  bool listening_ = false;
};

}  // namespace velmo
