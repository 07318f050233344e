// PermissionsStep: the three things the desktop must let Velmo do, each a
// SetupRow that follows the setup status:
// - Accessibility: "Allow…" switches the desktop's accessibility bus on (a
//   toast says how it went);
// - Screen Recording: always on in an X11 session; on Wayland "Allow…" says
//   in a toast that Velmo can't read other windows there, and "Restart
//   Velmo" restarts it;
// - Microphone: nothing to allow on Linux; "Open Sound Settings…" opens the
//   desktop's sound settings, where an input device is chosen.
#pragma once

#include <QWidget>
#include <array>
#include <functional>

#include "app/foundation/permission_links.h"

namespace velmo {

class AppSettings;
class SetupRow;
class SetupStatus;
class StepHeader;

class PermissionsStep : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSideMargin = 40;
  static inline const QString waylandScreenText = QStringLiteral(
      "Velmo can't see other apps' windows on Wayland. To attach screenshots, log in to an X11 session "
      "(\"GNOME on Xorg\" on the login screen).");

  // What the buttons do; the app's own unless given others (tests).
  struct Actions {
    std::function<void(Permissions::Pane)> open;
    std::function<void()> restart;
    std::function<bool()> isWayland;
    static Actions standard();
  };

  PermissionsStep(SetupStatus& status, AppSettings& settings, QWidget* parent = nullptr);
  PermissionsStep(SetupStatus& status, AppSettings& settings, Actions actions, QWidget* parent = nullptr);

  // Accessibility, Screen Recording, Microphone.
  const std::array<SetupRow*, 3>& rows() const { return rows_; }
  static QString accessibilityDetail(const QString& trigger);

 private:
  void refresh();

  SetupStatus& status_;
  AppSettings& settings_;
  Actions actions_;
  std::array<SetupRow*, 3> rows_{};
};

}  // namespace velmo
