// SystemAppearance: the desktop's light/dark preference and its animation
// switch, read from the freedesktop Settings portal
// (org.freedesktop.portal.Settings on the session bus) and followed live
// through the portal's SettingChanged signal.
//
// Every call is asynchronous and bounded: the GUI thread never waits for the
// portal (its first start by D-Bus activation takes about 0.15 s, and a broken
// one could hang). Without a portal everything reads as "no preference" and
// nothing is reported to the user: the caller falls back to its own guess.
#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <QVariant>
#include <optional>



namespace velmo {

class SystemAppearance : public QObject {
  Q_OBJECT

 public:
  // The portal's values of org.freedesktop.appearance color-scheme.
  enum class ColorScheme { noPreference = 0, preferDark = 1, preferLight = 2 };

  // Reads nothing yet: call start(). `bus` is the session bus in the app;
  // tests hand in a private bus.
  explicit SystemAppearance(QDBusConnection bus, QObject* parent = nullptr);

  // Subscribes to changes and reads both values once. Safe to call again.
  void start();

  ColorScheme colorScheme() const { return colorScheme_; }
  // GNOME's org.gnome.desktop.interface enable-animations, when the portal
  // has it.
  std::optional<bool> animationsEnabled() const { return animationsEnabled_; }
  // True once both first reads have answered or failed.
  bool isSettled() const { return pendingReads_ == 0 && started_; }

  // The value inside a portal reply: Read wraps it in a variant inside a
  // variant, SettingChanged in one variant; both shapes (and a bare value)
  // unwrap to the value itself.
  static QVariant unwrap(const QVariant& value);
  // color-scheme as the portal gives it; nothing for anything but 0, 1 or 2.
  static std::optional<ColorScheme> colorSchemeFrom(const QVariant& value);
  // A boolean setting; nothing for a value that is not a boolean.
  static std::optional<bool> booleanFrom(const QVariant& value);

 signals:
  void colorSchemeChanged(velmo::SystemAppearance::ColorScheme scheme);
  void animationsEnabledChanged(std::optional<bool> enabled);
  // Both first reads have answered or failed.
  void settled();

 private slots:
  void onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

 private:
  void read(const QString& nameSpace, const QString& key);
  void apply(const QString& nameSpace, const QString& key, const QVariant& value);
  void readFinished();

  QDBusConnection bus_;
  bool started_ = false;
  int pendingReads_ = 0;
  ColorScheme colorScheme_ = ColorScheme::noPreference;
  std::optional<bool> animationsEnabled_;
};

}  // namespace velmo
