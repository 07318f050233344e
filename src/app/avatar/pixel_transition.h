// PixelTransition: the short stepped morph between the orb and where it came
// from: a bar at the orb's top edge or the desktop avatar. A card grows (or
// shrinks) in seven steps snapped to a 4-point grid; when the avatar is
// involved its character's portrait rides on the card for the first steps.
// The frames are drawn in a click-through overlay of their own over both
// rectangles; without a compositor the overlay is cut, step by step, to the
// pixels it shows.
//
//   PixelTransition morph;
//   morph.run(avatarSquare, orbCard, false, AvatarCharacter::bot, 0.034,
//             [] { orb.setAlphaValue(1); });
//
// GUI thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QRegion>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>

#include "app/look/theme.h"
#include "app/model/avatar_character.h"
#include "core/dates.h"

class QPainter;

namespace velmo {

// One step of the morph in the overlay's coordinates (y down).
struct PixelTransitionFrame {
  static constexpr int kLastStep = 6;
  static constexpr std::array<double, kLastStep + 1> kProgress{0.0, 0.14, 0.34, 0.56, 0.76, 0.91, 1.0};
  static constexpr double kGrid = 4;
  static constexpr double kPortraitSide = 56;
  static constexpr double kDrop = 5;
  static constexpr double kBorder = 2;

  int step = 0;
  QRectF from;
  QRectF to;
  std::optional<AvatarCharacter> character;

  // The card at a step (clamped to 0...6): from + (to - from) × progress,
  // each value on the 4-point grid until the last step, which is `to`
  // exactly.
  static QRectF rect(const QRectF& from, const QRectF& to, int step);
  // The card's corner radius: half its shorter side, at most 16.
  static double radius(QSizeF size);
  // The step shown `elapsed` seconds after the start.
  static int stepAt(double elapsed, double frameTime, bool reverse);

  int clampedStep() const;
  QRectF card() const { return rect(from, to, step); }
  bool showsCard() const { return !(clampedStep() == 0 && character); }
  bool showsPortrait() const { return character && clampedStep() < 3; }
  // The portrait's 56 × 56 frame, centred on the card.
  QRectF portraitFrame() const;

  void paint(QPainter& painter, Appearance appearance) const;
  // What the frame paints at half opacity or more, in a `size` area. The
  // shapes of the last few morphs are kept (GUI thread).
  QRegion shape(QSize size, Appearance appearance) const;
  // Where the frame can paint at all, in a `size` area.
  QRect paintedBounds(QSize size) const;
};

class PixelTransition : public QObject {
  Q_OBJECT

 public:
  static constexpr int kFrames = PixelTransitionFrame::kLastStep + 1;
  // Pause between the completion and taking the overlay away.
  static constexpr double kLinger = 0.03;
  // Room around both rectangles.
  static constexpr double kMargin = 40;

  // `clock` decides the step shown (tests fix it); the system clock by
  // default. The completion always follows the real time.
  explicit PixelTransition(QObject* parent = nullptr, std::function<dates::TimePoint()> clock = {});
  ~PixelTransition() override;

  // Plays from `from` to `to` (placement coordinates: origin at the primary
  // screen's bottom-left, y up), backwards with `reverse`, showing
  // `character` when given; calls `completion` after kFrames × frameTime
  // seconds and takes the overlay away kLinger later. A run replaces a
  // running one's overlay at once, but the earlier completion still comes.
  // The overlay's window is kept hidden between runs: making it anew is a
  // good part of the first frame's wait.
  // A frame time that is not a positive, finite number completes at once.
  virtual void run(const QRectF& from, const QRectF& to, bool reverse, std::optional<AvatarCharacter> character,
                   double frameTime, std::function<void()> completion);
  virtual bool drawsFrames() const { return true; }
  // Makes the overlay's window before the first run, which then shows its
  // first frame as quickly as later runs.
  virtual void prepare();
  // Calls `then` once the running morph's first frame is on the screen (from
  // the event loop), or at once when no morph waits for one.
  virtual void whenFirstFrameShown(std::function<void()> then);

  // The overlay's frame for a run: the union of both rectangles grown by
  // kMargin on every side (placement coordinates).
  static QRectF overlayFrame(const QRectF& from, const QRectF& to);
  // The overlay on screen, or null when no morph shows.
  QWidget* overlay() const { return overlay_; }
  // Shows the step of the clock's moment now rather than when the next one
  // is due (for a clock that tests move by hand).
  void refresh();
  // The frame the overlay shows now; nothing without an overlay.
  std::optional<PixelTransitionFrame> currentFrame() const;

 private:
  std::function<dates::TimePoint()> clock_;
  QPointer<QWidget> overlay_;
  // The last run's overlay, hidden, for the next run.
  QPointer<QWidget> spare_;
  // Runs so far: a run's end takes the overlay away only when no newer run
  // took it since.
  int runs_ = 0;
};

}  // namespace velmo
