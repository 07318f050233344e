#include "app/avatar/avatar_pickers.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <functional>

#include "app/avatar/pixel_avatar.h"
#include "app/look/fonts.h"
#include "app/look/theme.h"

namespace velmo {

namespace {

// One tile: a drawing above a name, on the picker tile's card.
class PickerTileButton : public QAbstractButton {
 public:
  using Drawing = std::function<void(QPainter&, const QRectF&, bool dark)>;
  PickerTileButton(QString name, QSizeF art, Drawing draw) : name_(std::move(name)), art_(art), draw_(std::move(draw)) {
    setCheckable(true);
    setAccessibleName(name_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumWidth(int(art.width()) + 4);
  }
  QSize sizeHint() const override { return {int(art_.width()) + 12, int(art_.height()) + 2 + 14 + 12 + 3}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool selected = isChecked();
    const QRectF card = QRectF(rect()).adjusted(0, 0, -3, -3);
    if (selected) {
      p.setPen(Qt::NoPen);
      p.setBrush(Theme::drop.in(this));
      p.drawRoundedRect(card.translated(3, 3), 10, 10);
    }
    p.setBrush(selected ? Theme::paper.in(this) : Theme::well.in(this));
    const qreal border = selected ? 2 : 1;
    p.setPen(QPen(selected ? Theme::edge.in(this) : Theme::ink.in(this, 0.08), border));
    p.drawRoundedRect(card.adjusted(border / 2, border / 2, -border / 2, -border / 2), 10, 10);
    QPainterPath clip;
    clip.addRoundedRect(card, 10, 10);
    p.setClipPath(clip);
    const QRectF artRect(card.center().x() - art_.width() / 2, card.top() + 6, art_.width(), art_.height());
    draw_(p, artRect, Theme::appearanceOf(this) == Appearance::dark);
    QFont font = Fonts::system(11, selected ? QFont::DemiBold : QFont::Normal);
    p.setFont(font);
    p.setPen(selected ? Theme::ink.in(this) : Theme::ink.in(this, 0.6));
    p.drawText(QRectF(card.left(), artRect.bottom() + 2, card.width(), 14), Qt::AlignCenter, name_);
  }

 private:
  QString name_;
  QSizeF art_;
  Drawing draw_;
};

PixelAvatar::Pose stillCalm() { return PixelAvatar::pose(Mood::calm, 1.0, 5, QPointF(0, 0), false); }

QWidget* titled(QWidget* owner, const QString& title, QGridLayout* grid) {
  auto* column = new QVBoxLayout(owner);
  column->setContentsMargins(0, 4, 0, 4);
  column->setSpacing(8);
  auto* label = new QLabel(title);
  label->setFont(Fonts::system(13));
  column->addWidget(label);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(8);
  grid->setContentsMargins(0, 0, 0, 0);
  column->addLayout(grid);
  return owner;
}

}  // namespace

CharacterPicker::CharacterPicker(AvatarCharacter selection, QWidget* parent)
    : QWidget(parent), selection_(selection) {
  auto* grid = new QGridLayout;
  int i = 0;
  for (AvatarCharacter character : avatar_character::allCases) {
    auto* tile = new PickerTileButton(
        QString::fromStdString(avatar_character::label(character)), QSizeF(72, 70),
        [character](QPainter& p, const QRectF& area, bool dark) {
          // Every tile stands still in the calm pose.
          PixelAvatar::draw(p, stillCalm(), character, area, dark, true, 2.5);
        });
    connect(tile, &QAbstractButton::clicked, this, [this, character] {
      setSelection(character);
      emit chosen(character);
    });
    grid->addWidget(tile, i / 4, i % 4);
    tiles_.push_back(tile);
    ++i;
  }
  for (int c = 0; c < 4; ++c) grid->setColumnStretch(c, 1);
  titled(this, QStringLiteral("Character"), grid);
  setSelection(selection);
}

void CharacterPicker::setSelection(AvatarCharacter character) {
  selection_ = character;
  for (std::size_t i = 0; i < tiles_.size(); ++i) tiles_[i]->setChecked(avatar_character::allCases[i] == character);
}

EffectPicker::EffectPicker(AvatarEffect selection, AvatarCharacter character, QWidget* parent)
    : QWidget(parent), selection_(selection), character_(character) {
  auto* grid = new QGridLayout;
  int i = 0;
  for (AvatarEffect effect : avatar_effect::allCases) {
    auto* tile = new PickerTileButton(name(effect), QSizeF(72, 72), [this](QPainter& p, const QRectF& area, bool dark) {
      PixelAvatar::draw(p, stillCalm(), character_, area, dark, true, 2);
    });
    tile->setToolTip(tooltip(effect));
    connect(tile, &QAbstractButton::clicked, this, [this, effect] {
      setSelection(effect);
      emit chosen(effect);
    });
    grid->addWidget(tile, i / 5, i % 5);
    tiles_.push_back(tile);
    ++i;
  }
  for (int c = 0; c < 5; ++c) grid->setColumnStretch(c, 1);
  titled(this, QStringLiteral("Effect"), grid);
  setSelection(selection);
}

void EffectPicker::setSelection(AvatarEffect effect) {
  selection_ = effect;
  for (std::size_t i = 0; i < tiles_.size(); ++i) tiles_[i]->setChecked(avatar_effect::allCases[i] == effect);
}

void EffectPicker::setCharacter(AvatarCharacter character) {
  character_ = character;
  for (QAbstractButton* tile : tiles_) tile->update();
}

QString EffectPicker::name(AvatarEffect effect) {
  QString raw = QString::fromStdString(avatar_effect::rawValue(effect));
  if (!raw.isEmpty()) raw[0] = raw[0].toUpper();
  return raw;
}

QString EffectPicker::tooltip(AvatarEffect effect) {
  switch (effect) {
    case AvatarEffect::none: return QStringLiteral("Just the character.");
    case AvatarEffect::sparkles: return QStringLiteral("Glints circling the avatar.");
    case AvatarEffect::embers: return QStringLiteral("Warm sparks rising from behind it.");
    case AvatarEffect::ripple: return QStringLiteral("Rings spreading outward, like sound.");
    case AvatarEffect::hearts: return QStringLiteral("Little hearts floating up.");
    case AvatarEffect::snow: return QStringLiteral("Flakes drifting down around it.");
    case AvatarEffect::confetti: return QStringLiteral("Paper confetti in the note colours.");
    case AvatarEffect::bubbles: return QStringLiteral("Bubbles rising and popping.");
    case AvatarEffect::music: return QStringLiteral("Notes bobbing out to the side.");
  }
  return {};
}

}  // namespace velmo
