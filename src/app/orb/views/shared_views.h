// Small views shared by the orb and other panels:
//
// - TitleBarButton: a square 26-point icon key of a title bar, on a 2-point
//   ledge, filled with the well colour while hovered or on.
// - ContextChip: a removable capsule for one piece of attached context; on
//   hover it shows a cross and strikes its title through, and a click leaves
//   the context out.
// - MiniCharacter: the user's pixel character, 32 × 46 points, following the
//   shared assistant status live (at most 12 frames a second, each one
//   that changes its picture), or still in a snapshot.
// - Snapshot: a flag on a widget tree drawn as a still picture (the
//   appearance preview): views then show still, non-interactive forms.
// - ThemedLabel: a plain-text label in a theme colour.
// - ContentHeightKey: how several reported content heights combine (the
//   largest wins).
//
// Every text is plain text. GUI thread only.
#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "app/avatar/pixel_avatar.h"
#include "app/foundation/assistant_status.h"
#include "app/look/motion.h"
#include "app/look/theme.h"

class QPainter;
class QTimer;

namespace velmo {

class AppSettings;

namespace Snapshot {
// Whether the widget or one of its ancestors is drawn as a still picture.
bool isSnapshot(const QWidget* widget);
void set(QWidget* widget, bool snapshot);
}  // namespace Snapshot

struct ContentHeightKey {
  static constexpr double defaultValue = 0;
  static double reduce(double value, double next) { return std::max(value, next); }
};

// A plain-text label in a theme colour at an opacity, in the system font at
// a size and weight; it takes its colour again when the appearance changes.
class ThemedLabel : public QLabel {
  Q_OBJECT

 public:
  ThemedLabel(const QString& text, qreal size, QFont::Weight weight = QFont::Normal,
              const ThemeColor& color = Theme::ink, qreal opacity = 1, QWidget* parent = nullptr);
  void setColor(const ThemeColor& color, qreal opacity = 1);
  // The colour the text is drawn in now.
  QColor textColor() const;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void recolor();
  const ThemeColor* color_;
  qreal opacity_;
  bool recoloring_ = false;
};

class TitleBarButton : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr qreal kSide = 26;
  static constexpr qreal kLedge = 2;
  static constexpr qreal kRadius = 7;
  static constexpr qreal kBorder = 1.5;
  static constexpr qreal kSymbolSize = 12;
  static constexpr qreal kPressedScale = 0.94;

  TitleBarButton(const QString& systemImage, const QString& help, bool isOn = false,
                 std::function<void()> action = {}, QWidget* parent = nullptr);

  QString systemImage() const { return symbol_; }
  void setSystemImage(const QString& name);
  bool isOn() const { return on_; }
  void setOn(bool on);
  bool isHovering() const { return hovering_; }
  // Whether the face is filled with the well colour now.
  bool showsWell() const { return on_ || hovering_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool hitButton(const QPoint& pos) const override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void follow();

  QString symbol_;
  bool on_;
  bool hovering_ = false;
  AnimatedValue fill_{this, 0};
  AnimatedValue press_{this, 0};
};

class ContextChip : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr qreal kSlot = 12;
  static constexpr qreal kSpacing = 5;
  static constexpr qreal kLeading = 7;
  static constexpr qreal kTrailing = 10;
  static constexpr qreal kVertical = 4;
  static constexpr qreal kTextSize = 12;

  ContextChip(const QString& title, std::optional<QPixmap> icon = std::nullopt, std::function<void()> onRemove = {},
              QWidget* parent = nullptr);

  QString title() const { return title_; }
  bool isHovering() const { return hovering_; }
  // Draws the hovered look without a pointer (still pictures, tests).
  void setHovering(bool hovering);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  QString title_;
  std::optional<QPixmap> icon_;
  bool hovering_ = false;
  AnimatedValue hover_{this, 0};
};

class MiniCharacter : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 32;
  static constexpr int kHeight = 46;
  static constexpr double kCell = 1.5;
  static constexpr int kFrameMs = 1000 / 12;
  // How many frames ahead the next change of the picture is looked for.
  static constexpr int kLookAhead = 12;
  // The time of a still picture.
  static constexpr double kSnapshotTime = 0.4;
  // A change of the picture waits up to a frame for a paint of the window
  // to go with before it paints itself.
  static constexpr int kRideAlongMs = kFrameMs;
  // How far from the caret's beat a paint may come and still be of it, and
  // how far the character's steps may drift from it before they move.
  static constexpr int kBeatToleranceMs = 30;
  // How many beats without a step going with a paint before the steps
  // kept on the beat are chosen again.
  static constexpr int kSettledBeats = 6;

  MiniCharacter(AssistantStatus& status, AppSettings& settings, QWidget* parent = nullptr);

  // The mood of a phase.
  static Mood mood(AssistantStatus::Phase phase);
  // The pose trimmed for the small size: no emote, sweat, sparkle or
  // brackets, and a hop of at most one cell up.
  static PixelAvatar::Pose trimmed(PixelAvatar::Pose pose);
  // The pose drawn at `time` (seconds since 1 January 2001).
  PixelAvatar::Pose poseAt(double time) const;
  // Uses this clock instead of the system's (tests).
  void setClock(std::function<double()> clock) { clock_ = std::move(clock); }
  // Runs the motion `scale` times as fast (tests, with the caret's blink
  // sped up as much, see the same steps in a fraction of the time). How
  // long a step waits for a paint to go with and how near the beat a paint
  // must come stay as long on the clock: a busy machine's timers are late
  // by as much at any speed.
  void setTimeScale(double scale) { scale_ = scale; }
  bool isAnimating() const;
  // What lies under the character, painted by its host in the
  // character's coordinates (the card it stands on): the character then
  // paints it under itself, and a step of its motion repaints its own
  // rectangle only, none of the views beneath it.
  void setBackdrop(std::function<void(QPainter&)> paint);

  QSize sizeHint() const override { return {kWidth, kHeight}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The clock's time (in the motion's seconds), and the character's
  // (behind it by `shift_`).
  double clockTime() const;
  // A span of the motion's milliseconds on the timer.
  int timerMs(double ms) const;
  double now() const;
  void followVisibility();
  // Wakes for the next frame that differs from the one on screen.
  void schedule(double time);
  // The window paints for something else: at the caret's beat (the
  // result), the character's clock moves so its steps fall just before
  // those paints.
  bool keepStepWith(double paintTime);

  AssistantStatus& status_;
  AppSettings& settings_;
  // The character at `time`: its pose's picture, drawn off screen the
  // first time the pose comes.
  QImage frameAt(double time) const;
  // Paints the frame of now when it differs from the one on screen, and
  // wakes again for the next frame that will differ.
  void nextFrame();

  QTimer* frames_;
  std::function<double()> clock_;
  double scale_ = 1;
  std::function<void(QPainter&)> backdrop_;
  // The frame on screen.
  QImage frame_;
  // Seconds the character's clock runs behind the clock, under one beat
  // of the caret.
  double shift_ = 0;
  // The window's coming paint was asked for by the character.
  bool asked_ = false;
  // When the window last painted for something else.
  double otherPaint_ = -1;
  // When a step last went with a paint at the beat (clock time),
  // when the coming step is due (character's time; none: -1), and where in
  // the beat the steps kept on it fall (character's time).
  double lastRide_ = -1e9;
  double nextStep_ = -1;
  double anchor_ = 0;
  QPointer<QWidget> watched_;
  // The pictures of the poses drawn lately, for one character, appearance
  // and pixel ratio: a mood's motion comes back to the same few poses.
  struct Drawn {
    AvatarCharacter character{};
    bool dark = false;
    qreal ratio = 0;
    // Where the character stood in a window of what size when its
    // backdrop was drawn.
    QPoint at;
    QSize window;
    std::vector<std::pair<PixelAvatar::Pose, QImage>> pictures;
  };
  mutable Drawn drawn_;
  mutable int picturesDrawn_ = 0;

 public:
  // How many pictures were drawn off screen so far (tests).
  int picturesDrawn() const { return picturesDrawn_; }
};

}  // namespace velmo
