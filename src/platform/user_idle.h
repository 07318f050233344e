// UserIdle: how long the user has left the computer alone and whether the
// screens sleep, for the desktop avatar's dozing.
//
// The idle time is the X server's (MIT-SCREEN-SAVER): the seconds since the
// last input event of any kind. The screens sleep when DPMS puts the
// monitors in any level but On, or when logind reports the login session
// as not active (another user switched in, or the session is locked away).
// Without X (Wayland, offscreen) or the extension the idle time is 0, so the
// avatar never dozes, and the log says so once.
//
//   UserIdle& idle = UserIdle::shared();
//   model.setScreensAsleep(idle.screensAsleep());
//   connect(&idle, &UserIdle::sessionActiveChanged, model, ...);
//
// GUI thread (the app's Xlib connection).
#pragma once

#include <QDBusConnection>
#include <QObject>

namespace velmo {

class UserIdle : public QObject {
  Q_OBJECT

 public:
  static UserIdle& shared();
  // Follows the session's Active property on `bus` (tests give a private
  // one; an unconnected bus: the session counts as always active).
  explicit UserIdle(QDBusConnection bus, QObject* parent = nullptr);

  // Seconds since the last input event; 0 when the server cannot tell.
  double idleSeconds() const;
  // The monitors are off or dimmed by DPMS.
  bool displaysAsleep() const;
  bool sessionActive() const { return sessionActive_; }
  bool screensAsleep() const { return displaysAsleep() || !sessionActive_; }

 signals:
  void sessionActiveChanged(bool active);

 private slots:
  void propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

 private:
  bool sessionActive_ = true;
};

}  // namespace velmo
