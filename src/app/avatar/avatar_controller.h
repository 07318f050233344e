// AvatarController: the desktop avatar's window as other features see it.
// The orb asks whether the avatar window is on screen and where, to grow out
// of it and shrink back into it, and hides it while it does. Until the avatar
// window is built there is none: no frame, and hiding does nothing. GUI
// thread.
#pragma once

#include <QPointF>
#include <QRectF>
#include <functional>
#include <optional>
#include <string>

class QMenu;

namespace velmo {

class AvatarController {
 public:
  static AvatarController& shared();
  virtual ~AvatarController() = default;

  // Whether the avatar window exists (visible or not).
  virtual bool hasWindow() const { return false; }
  // Its frame in placement coordinates (origin at the bottom-left corner of
  // the primary screen, y upwards) while it exists and is visible.
  virtual std::optional<QRectF> visibleFrame() const { return std::nullopt; }
  // true: the window turns fully transparent at once; false: it fades back
  // in over 0.12 seconds. Nothing without a window.
  virtual void setHiddenForMorph(bool hidden);

  // Set by the shell at launch: a click on the avatar, text dropped on it,
  // and its context menu (a new menu each time; the caller owns it).
  std::function<void()> onClick;
  std::function<void(const std::string& text)> onDrop;
  std::function<QMenu*()> menuProvider;
  // Set by the shell: whether the orb is on screen (the avatar stays put
  // meanwhile).
  std::function<bool()> isOrbVisible;
  // Shows or hides the avatar window, making it on the first show.
  virtual void setVisible(bool visible);
  // Walks the window so its centre reaches `center` (placement
  // coordinates); nothing without a window.
  virtual void travel(QPointF) {}
  // The home point on the window's screen (placement coordinates).
  virtual QPointF homeCenter() const { return {}; }
};

}  // namespace velmo
