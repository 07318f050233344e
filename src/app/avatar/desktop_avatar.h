// DesktopAvatar: the avatar window behind AvatarController::shared(). Made
// on the first show and kept; restores its centre ("avatarCenter", else the
// legacy "avatarOrigin" + 48), saves it after every move, hands clicks,
// drops and the context menu to the shell's hooks, fades for the orb's
// morph, and every 2 seconds while shown checks whether to walk home. When
// the screens change (a smaller resolution, a monitor unplugged) and its
// centre lies on none of them any more, it comes back inside the nearest
// one's available area.
// GUI thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>

#include "app/avatar/avatar_controller.h"
#include "core/dates.h"

class QPropertyAnimation;
class QScreen;

namespace velmo {

class AppSettings;
class AvatarModel;
class AvatarWindow;

class DesktopAvatar : public QObject, public AvatarController {
  Q_OBJECT

 public:
  static constexpr const char* kCenterKey = "avatarCenter";
  static constexpr const char* kLegacyOriginKey = "avatarOrigin";

  explicit DesktopAvatar(AppSettings* settings = nullptr, QObject* parent = nullptr);
  ~DesktopAvatar() override;

  bool hasWindow() const override { return window_ != nullptr; }
  std::optional<QRectF> visibleFrame() const override;
  void setHiddenForMorph(bool hidden) override;
  void setVisible(bool visible) override;
  void travel(QPointF center) override;
  QPointF homeCenter() const override;

  AvatarModel& model() { return *model_; }
  AvatarWindow* window() const { return window_; }
  // The window's centre in placement coordinates.
  QPointF center() const;
  void checkIdle();
  bool isTravelling() const { return travelling_; }

 private:
  void makeWindow();
  // Follows every screen's geometry and available area, and screens coming
  // and going: a change is looked at once the burst of them is over.
  void followScreens();
  void follow(QScreen* screen);
  void screensChanged();
  void comeBackInside();
  void interacted() { lastInteraction_ = dates::steadyNow(); }

  AppSettings* settings_;
  std::unique_ptr<AvatarModel> model_;
  AvatarWindow* window_ = nullptr;
  QTimer idleTimer_;
  dates::TimePoint lastInteraction_;
  bool travelling_ = false;
  QPointer<QPropertyAnimation> travel_;
  bool insideCheckPending_ = false;
};

}  // namespace velmo
