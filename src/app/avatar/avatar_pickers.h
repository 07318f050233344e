// CharacterPicker and EffectPicker: grids of tiles to choose the avatar's
// character (4 columns of the 16) and its effect (5 columns of the 9). A
// tile shows its choice and name; the chosen tile stands out as a raised
// card (paper, a 2-point edge and a hard drop 3 points right and down). The
// pickers own no data: the owner sets the selection and stores what
// `chosen` hands it.
#pragma once

#include <QWidget>
#include <vector>

#include "app/model/avatar_character.h"
#include "app/model/avatar_effect.h"

class QAbstractButton;

namespace velmo {

class CharacterPicker : public QWidget {
  Q_OBJECT

 public:
  explicit CharacterPicker(AvatarCharacter selection, QWidget* parent = nullptr);
  AvatarCharacter selection() const { return selection_; }
  void setSelection(AvatarCharacter character);
  // The tiles in declaration order.
  const std::vector<QAbstractButton*>& tiles() const { return tiles_; }

 signals:
  // A tile was chosen (also the one already chosen).
  void chosen(AvatarCharacter character);

 private:
  AvatarCharacter selection_;
  std::vector<QAbstractButton*> tiles_;
};

class EffectPicker : public QWidget {
  Q_OBJECT

 public:
  EffectPicker(AvatarEffect selection, AvatarCharacter character, QWidget* parent = nullptr);
  AvatarEffect selection() const { return selection_; }
  void setSelection(AvatarEffect effect);
  AvatarCharacter character() const { return character_; }
  void setCharacter(AvatarCharacter character);
  const std::vector<QAbstractButton*>& tiles() const { return tiles_; }
  // The name under a tile and its tooltip.
  static QString name(AvatarEffect effect);
  static QString tooltip(AvatarEffect effect);

 signals:
  void chosen(AvatarEffect effect);

 private:
  AvatarEffect selection_;
  AvatarCharacter character_;
  std::vector<QAbstractButton*> tiles_;
};

}  // namespace velmo
