// QuickPanel: the floating window of the quick panels (search, clipboard,
// palette). Frameless, above other windows, off the taskbar and the pager and
// on every workspace; it takes the keyboard when it shows (X11 has no panel
// that takes keys without becoming the active window, so it is activated as
// a pager would, like the orb). It hosts one card: paper, corner radius 16, a
// 2-point edge inside, and a hard drop shadow 5 points right and down that
// fills the panel's margin; without a compositor the window is cut to that
// shape. It is dragged by its background, follows the user's accent colour,
// and orders itself out when the app stops being active (once it had been)
// and on an Escape that nothing in it took.
//
// Each show places it on the screen holding the active window's centre (else
// the pointer's), centred, its top 16 % of the usable height below the top,
// wholly inside the usable area (a screen lower than the panel gives it its
// usable height; the content scrolls).
// GUI thread.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmo {

class AppSettings;

class QuickPanel : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal kRadius = 16;
  static constexpr qreal kBorder = 2;
  static constexpr int kShadow = 5;
  static constexpr double kTopShare = 0.16;

  // A screen: its whole geometry and the part windows may use, in root
  // coordinates.
  struct ScreenArea {
    QRect geometry;
    QRect available;
  };

  // `content` fills the card (the panel less its shadow margin); the panel
  // owns it. `size` is the whole panel's, shadow included.
  QuickPanel(QWidget* content, QSize size, const QString& name, AppSettings& settings);
  ~QuickPanel() override;

  QWidget* content() const { return content_; }
  // The card's rectangle in panel coordinates.
  QRectF cardRect() const;

  // Places the panel, shows it above the others and gives it the keyboard.
  void present();
  // Hides it; the content keeps its state.
  void orderOut();

  // The panel's frame inside a screen's free area: `size` at the most as
  // large as the area, `topLeft` moved as little as keeps it inside.
  static QRect within(QSize size, QPoint topLeft, const QRect& available);
  // Where a panel of `size` goes (top-left corner, root coordinates): on the
  // screen holding `activeCentre`, else the one holding `pointer`, else the
  // first; nothing without screens.
  static std::optional<QPoint> placement(QSize size, std::optional<QPoint> activeCentre, QPoint pointer,
                                         const std::vector<ScreenArea>& screens);
  // The app's screens now.
  static std::vector<ScreenArea> screens();
  // The centre of the active window of another app, when there is one.
  static std::optional<QPoint> activeWindowCentre();

  // Lets the card show through a widget (a field, a scroll area and its
  // viewport): no background of its own, in any appearance.
  static void clearBackground(QWidget* widget);

  // Called after the panel ordered itself out because the app went inactive.
  std::function<void()> onAutoHide;
  // A panel placed its own way: where present() puts it (nothing: where it
  // is). Without one, the placement above.
  std::function<std::optional<QPoint>()> placer;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void applyAccent();
  void hideIfAppInactive();
  void activeWindowChanged(std::uint64_t window);
  // The X server gave `window` the keyboard, at `point` of the app's
  // exchange with it.
  void keyboardTaken(std::uint64_t window, std::uint32_t point);
  void noteIfAlreadyActive();
  // Gives the panel the keyboard when the window manager counts it active
  // but Qt heard of no focus.
  void takeKeyboard();

  AppSettings& settings_;
  QWidget* content_;
  QSize designSize_;  // its size where the screen has room
  bool activationPending_ = false;
  bool hadBeenActive_ = false;
  std::uint64_t showing_ = 0;  // counts present(): what was decided about an earlier showing is void
  std::uint32_t shownAt_ = 0;  // where the exchange with the X server was at the last present()
  std::shared_ptr<void> activeWatch_;
};

}  // namespace velmo
