// The character and effect pickers: grids of tiles that draw the real thing
// with the avatar's own drawing, so a tile shows what the avatar will show.
// CharacterPicker offers the sixteen characters (only the selected tile
// moves, happy, at most 12 frames a second; the others stand still, calm);
// EffectPicker the nine effects around a given character, all tiles on one
// timer that Reduce Motion or a still time stops. Both read and write a
// binding: the owner stores the value, and calls refresh() when it changed
// it. PickerTile is the shared tile look: the selected tile is a raised card.
// GUI thread.
#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "app/avatar/pixel_avatar.h"
#include "app/look/key_button.h"
#include "app/look/steady_text.h"
#include "app/model/avatar_character.h"
#include "app/model/avatar_effect.h"

class QTimer;

namespace velmo {

class AppSettings;

// A value the picker reads and writes; the owner keeps it.
template <class T>
struct Binding {
  std::function<T()> get;
  std::function<void(T)> set;
};

namespace PickerTile {
inline constexpr qreal kRadius = 10;
inline constexpr qreal kDrop = 3;
// Paints the tile behind its content in `face`: the drop (selected only),
// the fill, the border.
void paint(QPainter& painter, const QRectF& face, bool selected, const QWidget* widget);
}  // namespace PickerTile

// One tile: a pressable button whose face leaves room for the drop shadow at
// its right and bottom.
class PickerTileButton : public PressableButton {
  Q_OBJECT

 public:
  using Canvas = std::function<void(QPainter&, const QRectF& canvas)>;
  // Everything the canvas is drawn from besides the tile's size and scale
  // (a time, a character, the appearance). Its picture is drawn again only
  // when this changes: an avatar costs more to draw than the rest of the
  // page it stands on, and a page paints its tiles again at every scroll
  // and at every frame of a row easing open above them.
  using CanvasState = std::array<double, 3>;
  PickerTileButton(const QString& name, QSizeF canvas, qreal canvasOverlap, bool clipped, QWidget* parent);
  void setSelected(bool selected);
  bool isSelected() const { return selected_; }
  void setCanvas(Canvas canvas, std::function<CanvasState()> state) {
    canvas_ = std::move(canvas);
    canvasState_ = std::move(state);
    drawnState_.reset();
  }
  QString name() const { return name_; }
  // The face (the tile without its drop room) in the widget.
  QRectF face() const;
  // The canvas's rectangle in the widget.
  QRectF canvasRect() const;
  int paints() const { return paints_; }
  // How many times the canvas was drawn (not copied from its picture).
  int canvasDraws() const { return canvasDraws_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void paintContent(QPainter& p);
  // Draws the canvas afresh into picture_.
  void drawCanvas(QSize pixels, qreal dpr, const QRectF& face, const QRectF& canvas);

  QString name_;
  QSizeF canvasSize_;
  qreal overlap_;
  bool clipped_;
  bool selected_ = false;
  Canvas canvas_;
  std::function<CanvasState()> canvasState_;
  QImage picture_;
  // What picture_ was drawn from.
  struct Drawn {
    CanvasState state;
    QRectF face;
    bool operator==(const Drawn&) const = default;
  };
  std::optional<Drawn> drawnState_;
  int canvasDraws_ = 0;
  SteadyText nameText_;
  QImage look_;
  std::array<QRgb, 6> lookKey_ = {};
  int paints_ = 0;
};

class CharacterPicker : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kCell = 2.5;
  static constexpr int kFrameMs = 1000 / 12;
  // The still pose of every other tile: calm at 1.0.
  static constexpr double kStillTime = 1.0;

  explicit CharacterPicker(Binding<AvatarCharacter> selection, QWidget* parent = nullptr);
  // Bound to the settings' own character.
  static CharacterPicker* forSettings(AppSettings& settings, QWidget* parent = nullptr);

  // Reads the binding again (the owner changed it).
  void refresh();
  const std::vector<PickerTileButton*>& tiles() const { return tiles_; }
  // Whether the selected tile's frames run.
  bool isAnimating() const;
  // Uses this clock (seconds since 1 January 2001) instead of the system's.
  void setClock(std::function<double()> clock) { clock_ = std::move(clock); }
  // The pose a tile shows now.
  PixelAvatar::Pose poseOf(AvatarCharacter character) const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  double now() const;
  void follow();

  Binding<AvatarCharacter> selection_;
  std::vector<PickerTileButton*> tiles_;
  QTimer* frames_;
  std::function<double()> clock_;
};

class EffectPicker : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kCell = 2;
  static constexpr int kFrameMs = 1000 / 12;
  static constexpr double kWrap = 10000;

  EffectPicker(Binding<AvatarEffect> selection, AvatarCharacter character, std::optional<double> stillTime = {},
               QWidget* parent = nullptr);
  // Bound to the settings' own effect, drawn around the settings' character.
  static EffectPicker* forSettings(AppSettings& settings, QWidget* parent = nullptr);

  // The effect's tooltip.
  static QString tooltip(AvatarEffect effect);
  // The name under the tile ("None", "Sparkles", …).
  static QString name(AvatarEffect effect);

  void refresh();
  AvatarCharacter character() const { return character_; }
  void setCharacter(AvatarCharacter character);
  std::optional<double> stillTime() const { return stillTime_; }
  void setStillTime(std::optional<double> time);
  // The effect time every tile shows now.
  double effectTime() const { return time_; }
  // Starts or stops the timer for Reduce Motion and the still time; runs by
  // itself on every change of Reduce Motion.
  void followMotion();
  bool isAnimating() const;
  void setClock(std::function<double()> clock) { clock_ = std::move(clock); }
  // One frame: takes the time and redraws the nine tiles.
  void tick();
  const std::vector<PickerTileButton*>& tiles() const { return tiles_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  double clockTime() const;

  Binding<AvatarEffect> selection_;
  AvatarCharacter character_;
  std::optional<double> stillTime_;
  double time_ = 0;
  std::vector<PickerTileButton*> tiles_;
  QTimer* frames_;
  std::function<double()> clock_;
};

}  // namespace velmo
