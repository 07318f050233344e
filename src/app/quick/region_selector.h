// RegionSelector: the user drags a rectangle over any screen; the result is
// that rectangle and the picture of the screens as they were when the
// selection began.
//
//   RegionSelector::select([](std::optional<RegionSelector::Result> r) {
//     if (r) ScreenRegion::capture(*r);   // what the user saw under the rectangle
//   });
//
// Without a compositor a translucent window shows nothing through it, so the
// screens are grabbed first (the frozen frame) and one frameless
// override-redirect window per screen paints its frame under the dimming.
// The pointer and the keyboard are grabbed, so the drag and Escape reach the
// overlay whatever app was active; when another client holds a grab the
// selection ends at once with nothing and a toast says why (an overlay that
// Escape cannot close would leave the user stuck).
//
// Coordinates: the view works in its own (top-left, y down, logical
// pixels); results are in placement coordinates (origin at the bottom-left
// corner of the primary screen, y up; app/foundation/screen_coordinates.h).
// GUI thread only.
#pragma once

#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

namespace velmo {

// One screen as it was when the selection began.
struct FrozenScreen {
  QRect geometry;       // logical root coordinates
  double ratio = 1;     // device pixels per logical one
  QImage frame;         // device pixels of the whole screen
};

class RegionSelector;

// The content of one overlay: the frozen frame, dimmed, with the selection
// clear, its border, its size label, or the hint without a selection.
class RegionSelectionView : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kDimming = 0.28;
  static constexpr double kLabelAbove = 26;
  static inline const QString kHint = QStringLiteral("Drag over what you want · Esc to cancel");

  RegionSelectionView(FrozenScreen screen, QRectF screenFrame, QWidget* parent = nullptr);

  // The frame of the screen covered, in placement coordinates.
  QRectF screenFrame() const { return screenFrame_; }
  const FrozenScreen& frozen() const { return screen_; }
  std::optional<QPointF> start() const { return start_; }
  std::optional<QPointF> current() const { return current_; }
  std::optional<QRectF> selection() const;

  // Drag steps in the view's own coordinates; the selector routes the
  // grabbed pointer's events here.
  void dragTo(QPointF point);
  // Ends the drag: the selection in placement coordinates, or nothing.
  std::optional<QRectF> endDrag() const;
  void reset();

  // --- Pieces (exposed for tests) --------------------------------------------
  // Smaller corner and absolute differences of the two points.
  static QRectF selectionFrom(QPointF a, QPointF b);
  // A selection in view coordinates to placement coordinates.
  static QRectF placementFrom(const QRectF& selection, const QRectF& screenFrame);
  // "320 × 180": width and height truncated.
  static QString sizeText(const QRectF& selection);
  // Where the size label's top-left corner goes: above the selection, never
  // above the top of the screen.
  static QPointF labelTopLeft(const QRectF& selection);
  // The label's and the hint's capsules as drawn (view coordinates).
  QRectF labelRect() const;
  QRectF hintRect() const;

  std::function<void(RegionSelectionView*, QPointF global)> onPress;
  std::function<void(QPointF global)> onMove;
  std::function<void(QPointF global)> onRelease;
  std::function<void()> onEscape;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  FrozenScreen screen_;
  QRectF screenFrame_;
  std::optional<QPointF> start_;
  std::optional<QPointF> current_;
};

class RegionSelector : public QObject {
  Q_OBJECT

 public:
  struct Result {
    QRectF rect;  // placement coordinates, logical pixels
    std::vector<FrozenScreen> screens;
  };
  using Done = std::function<void(std::optional<Result>)>;

  // Rectangles this small or smaller in either direction give nothing.
  static constexpr double kMinimumSide = 4;
  static inline const QString kGrabFailedText =
      QStringLiteral("Another app is holding the keyboard, so Velmo can't select a region now.");

  // Shows the overlays; `done` runs once with the rectangle, or nothing when
  // the user cancelled, made a rectangle too small, a newer selection took
  // over or the pointer and keyboard could not be grabbed. A selection still
  // on screen ends with nothing first.
  static void select(Done done);
  // The selection on screen, if any.
  static RegionSelector* current();

  // Ends the selection (once; later calls do nothing).
  void finish(std::optional<QRectF> rect);

  const std::vector<QPointer<RegionSelectionView>>& windows() const { return windows_; }
  // The view the user is dragging on, if any.
  RegionSelectionView* dragging() const { return active_; }

  // The result of a finished selection: nothing for nothing or a side of
  // kMinimumSide or less.
  static std::optional<QRectF> accepted(std::optional<QRectF> rect);

 private:
  explicit RegionSelector(Done done);
  ~RegionSelector() override;
  void show();
  RegionSelectionView* viewAt(QPointF global) const;

  std::vector<QPointer<RegionSelectionView>> windows_;
  std::vector<FrozenScreen> screens_;
  Done done_;
  QPointer<RegionSelectionView> active_;
  bool cursorPushed_ = false;
};

}  // namespace velmo
