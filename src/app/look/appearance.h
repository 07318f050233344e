// AppearanceCenter: the app's effective light or dark appearance and the
// Reduce Motion flag.
//
// The theme setting (system, light, dark) decides; "system" follows the
// desktop's colour-scheme preference from the Settings portal and, when the
// desktop states none or there is no portal, the lightness of the window
// colour of the palette the app started with. Changes of the setting and of
// the desktop preference are followed live: the app palette is replaced and
// appearanceChanged() tells every themed window to repaint.
//
//   connect(&AppearanceCenter::shared(), &AppearanceCenter::appearanceChanged, this, [this] { update(); });
//
// Reduce Motion is on when the desktop has switched animations off (GNOME's
// enable-animations through the portal); otherwise off.
#pragma once

#include <QObject>
#include <QPalette>
#include <optional>

#include "app/foundation/settings_choices.h"
#include "app/look/theme.h"
#include "platform/system_appearance.h"

namespace velmo {

class AppearanceCenter : public QObject {
  Q_OBJECT

 public:
  // The app's instance: made on first use on the session bus, following
  // AppSettings::shared().theme(). Until start() it resolves from the setting
  // and the starting palette only.
  static AppearanceCenter& shared();

  // `system` may be null (no portal). `startingPalette` is the desktop's own
  // palette, taken before the app replaces it.
  AppearanceCenter(SystemAppearance* system, QPalette startingPalette, ThemeMode mode, QObject* parent = nullptr);

  // Starts reading the portal (asynchronously) and installs the app palette.
  void start();

  Appearance appearance() const { return appearance_; }
  // The desktop's own appearance, whatever the app's theme setting says:
  // what its panels (the tray among them) are drawn in.
  Appearance desktopAppearance() const;
  bool reduceMotion() const { return reduceMotion_; }
  ThemeMode themeMode() const { return mode_; }
  void setThemeMode(ThemeMode mode);

  // Sets the app-wide palette from the effective appearance (done on every
  // change once this is on; off by default so tests can resolve without
  // touching qApp).
  void setInstallsPalette(bool on);

  // The appearance for a theme mode, a desktop preference and the starting
  // palette's window colour.
  static Appearance resolve(ThemeMode mode, SystemAppearance::ColorScheme scheme, const QColor& startingWindow);

 signals:
  void appearanceChanged(velmo::Appearance appearance);
  void desktopAppearanceChanged(velmo::Appearance appearance);
  void reduceMotionChanged(bool on);

 private:
  void update();

  SystemAppearance* system_;
  QColor startingWindow_;
  ThemeMode mode_;
  Appearance appearance_ = Appearance::light;
  Appearance desktop_ = Appearance::light;
  bool reduceMotion_ = false;
  bool installsPalette_ = false;
};

}  // namespace velmo
