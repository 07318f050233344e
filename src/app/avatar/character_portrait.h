// CharacterPortrait: one still frame of a character in a mood, with an
// optional effect around it, for other windows to embed (assistant faces,
// the meeting windows, the morph's card). It takes size × size in layouts;
// its drawing is a canvas of 2.2 × size centred on it, so effects, emotes
// and ears may spill 0.6 × size past each edge. Qt clips a widget to its
// rectangle, so the canvas is drawn by an overlay on the window, kept over
// the portrait; hosts that paint characters themselves call paintCanvas.
// GUI thread.
#pragma once

#include <QPointer>
#include <QWidget>

#include "app/avatar/pixel_avatar.h"
#include "app/model/avatar_effect.h"

namespace velmo {

class CharacterPortrait : public QWidget {
  Q_OBJECT

 public:
  // The portrait's still moment.
  static constexpr double kTime = 0.4;
  static constexpr double kSinceChange = 5;
  // The canvas is this many times the size, centred.
  static constexpr double kCanvasScale = 2.2;

  CharacterPortrait(AvatarCharacter character, Mood mood, qreal size, AvatarEffect effect = AvatarEffect::none,
                    double effectTime = 2, QWidget* parent = nullptr);
  ~CharacterPortrait() override;

  AvatarCharacter character() const { return character_; }
  void setCharacter(AvatarCharacter character);
  Mood mood() const { return mood_; }
  qreal portraitSize() const { return size_; }
  AvatarEffect effect() const { return effect_; }
  double effectTime() const { return effectTime_; }
  void setEffectTime(double time);

  // The still pose of a mood.
  static PixelAvatar::Pose stillPose(Mood mood);
  // The canvas's rectangle for a portrait at `portrait`: 2.2 × size square,
  // centred, its corner moved to whole points.
  static QRectF canvasRect(const QRectF& portrait);
  // Paints the whole canvas of a portrait of `size` with its top-left corner
  // at the painter's origin: effect behind, character, effect in front.
  static void paintCanvas(QPainter& painter, AvatarCharacter character, Mood mood, qreal size, AvatarEffect effect,
                          double effectTime, bool dark);

  QSize sizeHint() const override;
  // The widget that draws the canvas (tests, pictures); null while the
  // portrait is out of sight.
  QWidget* overlay() const;

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void follow();
  void watchAncestors();
  void dropOverlay();

  AvatarCharacter character_;
  Mood mood_;
  qreal size_;
  AvatarEffect effect_;
  double effectTime_;
  QPointer<QWidget> overlay_;
  QList<QPointer<QWidget>> watched_;
  // The window whose ancestors of the portrait are watched, and the
  // viewport of the scroll area the portrait lies in, if any.
  QPointer<QWidget> watching_;
  QPointer<QWidget> viewport_;
};

}  // namespace velmo
