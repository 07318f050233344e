#include "app/look/appearance.h"

#include <QApplication>
#include <QDBusConnection>
#include <QWidget>

#include "app/foundation/app_settings.h"
#include "app/look/motion.h"

namespace velmo {

AppearanceCenter& AppearanceCenter::shared() {
  static AppearanceCenter* instance = [] {
    auto* system = new SystemAppearance(QDBusConnection::sessionBus());
    AppSettings& settings = AppSettings::shared();
    auto* center = new AppearanceCenter(system, QGuiApplication::palette(), settings.theme());
    system->setParent(center);
    QObject::connect(&settings, &AppSettings::themeChanged, center, &AppearanceCenter::setThemeMode);
    return center;
  }();
  return *instance;
}

AppearanceCenter::AppearanceCenter(SystemAppearance* system, QPalette startingPalette, ThemeMode mode,
                                   QObject* parent)
    : QObject(parent), system_(system), startingWindow_(startingPalette.color(QPalette::Window)), mode_(mode) {
  if (system_) {
    connect(system_, &SystemAppearance::colorSchemeChanged, this, &AppearanceCenter::update);
    connect(system_, &SystemAppearance::animationsEnabledChanged, this, &AppearanceCenter::update);
  }
  appearance_ = resolve(mode_, SystemAppearance::ColorScheme::noPreference, startingWindow_);
  desktop_ = resolve(ThemeMode::system, SystemAppearance::ColorScheme::noPreference, startingWindow_);
}

void AppearanceCenter::start() {
  Theme::setAppAppearance(appearance_);
  setInstallsPalette(true);
  if (system_) system_->start();
}

void AppearanceCenter::setThemeMode(ThemeMode mode) {
  mode_ = mode;
  update();
}

void AppearanceCenter::setInstallsPalette(bool on) {
  installsPalette_ = on;
  if (on && qobject_cast<QApplication*>(QCoreApplication::instance())) {
    QApplication::setPalette(Theme::palette(appearance_));
  }
}

Appearance AppearanceCenter::resolve(ThemeMode mode, SystemAppearance::ColorScheme scheme,
                                     const QColor& startingWindow) {
  switch (mode) {
    case ThemeMode::light:
      return Appearance::light;
    case ThemeMode::dark:
      return Appearance::dark;
    case ThemeMode::system:
      break;
  }
  switch (scheme) {
    case SystemAppearance::ColorScheme::preferDark:
      return Appearance::dark;
    case SystemAppearance::ColorScheme::preferLight:
      return Appearance::light;
    case SystemAppearance::ColorScheme::noPreference:
      break;
  }
  // A desktop that states no preference may still run a dark theme: its
  // window colour tells.
  return startingWindow.isValid() && startingWindow.lightnessF() < 0.5 ? Appearance::dark : Appearance::light;
}

Appearance AppearanceCenter::desktopAppearance() const {
  const auto scheme = system_ ? system_->colorScheme() : SystemAppearance::ColorScheme::noPreference;
  return resolve(ThemeMode::system, scheme, startingWindow_);
}

void AppearanceCenter::update() {
  const auto scheme = system_ ? system_->colorScheme() : SystemAppearance::ColorScheme::noPreference;
  const Appearance appearance = resolve(mode_, scheme, startingWindow_);
  if (const Appearance desktop = desktopAppearance(); desktop != desktop_) {
    desktop_ = desktop;
    emit desktopAppearanceChanged(desktop_);
  }
  const bool reduceMotion = system_ && system_->animationsEnabled() == false;
  if (reduceMotion != reduceMotion_) {
    reduceMotion_ = reduceMotion;
    if (installsPalette_) Motion::setReduced(reduceMotion_);
    emit reduceMotionChanged(reduceMotion_);
  }
  if (appearance == appearance_) return;
  appearance_ = appearance;
  if (installsPalette_) Theme::setAppAppearance(appearance_);
  if (installsPalette_) setInstallsPalette(true);
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
    for (QWidget* window : QApplication::topLevelWidgets()) window->update();
  }
  emit appearanceChanged(appearance_);
}

}  // namespace velmo
