// OrbPanel: the orb's floating window. Frameless, above other windows, on no
// taskbar, drawn without a background of its own (the hosted view paints the
// card and its hard shadow), and it takes the keyboard when it is shown. It
// hosts one view at a time and takes that view's preferred size; Escape asks
// for the orb to close.
//
// A view that tells its shape keeps rows to spare below it in the native
// window, cut away with the rest of what it does not draw: a view that grows
// by a line (the prompt wrapping, a frame of the card's growth) then only
// repaints what moved, where resizing the window would repaint all of it.
// The frame is the view's.
//
// OrbWindow is what the orb controller needs of its panel, so the controller
// can be driven by a stand-in panel in tests. Frames are in placement
// coordinates (origin at the bottom-left corner of the primary screen, y
// upwards; see orb_placement.h).
#pragma once

#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QRegion>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

namespace velmo {

class OrbWindow {
 public:
  virtual ~OrbWindow() = default;

  virtual QRectF frame() const = 0;
  // Moves the panel so that its top-left corner (minX, maxY) is at the point.
  virtual void setFrameTopLeftPoint(QPointF topLeft) = 0;
  // Moves the panel so that its bottom-left corner (minX, minY) is at the point.
  virtual void setFrameOrigin(QPointF origin) = 0;
  virtual bool isPanelVisible() const = 0;
  // 0 to 1. Without a compositor opacity shows nothing: 0 cuts the window
  // to no pixel, anything else shows it at full strength.
  virtual void setAlphaValue(double alpha) = 0;
  virtual double alphaValue() const = 0;
  // Shows the panel above the other windows and gives it the keyboard.
  virtual void makeKeyAndOrderFront() = 0;
  virtual void orderOut() = 0;
  // Hosts the view, which the panel then owns; nullptr takes the hosted view
  // away (it is deleted once the event loop gets to it, so a view may ask to
  // be replaced from its own button).
  virtual void setContentView(QWidget* view) = 0;
  virtual QWidget* contentView() const = 0;
  // Takes the hosted view's preferred size now.
  virtual void layoutIfNeeded() = 0;
  // Re-shapes the window to what the view draws.
  virtual void invalidateShadow() = 0;
  // Whether another window of this app has the keyboard now (not the panel).
  virtual bool anotherWindowIsKey() const = 0;
  // Whether the panel itself has the keyboard now.
  virtual bool isKeyWindow() const { return false; }
  // Whether onKeyboardReady told this showing had the keyboard with a field
  // of it taking the keys (it may have lost it since).
  virtual bool toldKeyboardReady() const { return false; }
  // Whether the panel, shown, was taken off the screen by the window
  // manager (as "show desktop" does) since it came on it.
  virtual bool isPutAway() const { return false; }
  // The window's X11 id; 0 when it has none.
  virtual std::uint64_t windowID() const { return 0; }

  // Set by the owner.
  std::function<void()> onCancel;     // Escape while the panel has the keyboard
  std::function<void()> onResize;     // the frame's size changed
  std::function<void()> onMove;       // the frame's position changed
  std::function<void()> onResignKey;  // the panel lost the keyboard
  // The panel has the keyboard and a field of it takes the keys: what is
  // typed now lands in it. Once per showing.
  std::function<void()> onKeyboardReady;
};

// A hosted view that draws less than its rectangle tells the panel its shape
// (the card and its shadow): without a compositor the window is cut to it.
class PanelShape {
 public:
  virtual ~PanelShape() = default;
  virtual QRegion panelShape() const = 0;
  // The height the view is on its way to (it may grow there over a few
  // frames): the window makes room for it at once.
  virtual int heightToCome() const = 0;
};

class OrbPanel : public QWidget, public OrbWindow {
  Q_OBJECT

 public:
  // The size before a view is hosted.
  static constexpr int kInitialWidth = 549;
  static constexpr int kInitialHeight = 120;
  // The rows kept below a shaped view: about three lines of the prompt.
  static constexpr int kSpareHeight = 64;

  OrbPanel();
  ~OrbPanel() override;

  QRectF frame() const override;
  void setFrameTopLeftPoint(QPointF topLeft) override;
  void setFrameOrigin(QPointF origin) override;
  bool isPanelVisible() const override { return isVisible(); }
  void setAlphaValue(double alpha) override;
  double alphaValue() const override { return windowOpacity(); }
  void makeKeyAndOrderFront() override;
  void orderOut() override;
  void setContentView(QWidget* view) override;
  QWidget* contentView() const override { return view_; }
  void layoutIfNeeded() override;
  void invalidateShadow() override;
  bool anotherWindowIsKey() const override;
  bool isKeyWindow() const override;
  bool toldKeyboardReady() const override { return keyboardReadyTold_ && isVisible(); }
  bool isPutAway() const override;
  std::uint64_t windowID() const override { return static_cast<std::uint64_t>(winId()); }
  // The size the hosted view is shown at (the panel's own without a view).
  QSize shownSize() const;

 protected:
  bool event(QEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The X server's word on the keyboard (Qt's without X11).
  bool holdsKeyboard() const;
  // Gives the view its preferred size, and the window a new size only when
  // the view outgrows it or leaves much of it unused.
  void fit();

  QPointer<QWidget> view_;
  bool activationPending_ = false;
  bool keyThisShowing_ = false;  // the window has had the keyboard since it was shown
  bool exposedThisShowing_ = false;  // the window has been on the screen since it was shown
  bool keyboardReadyTold_ = false;
  // Tells onKeyboardReady once the keys have somewhere to go.
  void tellKeyboardReady();
  // Makes the window Qt's active one when it has the keyboard and Qt missed
  // the change.
  void catchUpActivation();
  // Another window became the active one: a window of this app the user
  // turned to from the orb (the canvas, the settings) comes in front of it;
  // the orb itself goes above other windows again when it is active.
  void followActiveWindow(std::uint64_t window);
  bool steppedBehind_ = false;
  std::shared_ptr<void> activeWatch_;
  bool cutAway_ = false;  // transparent without a compositor: shaped to nothing
};

}  // namespace velmo
