#include "app/avatar/avatar_pickers.h"

#include <QGridLayout>
#include <QPainterPath>
#include <array>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <tuple>
#include <map>

#include "app/avatar/avatar_effects.h"
#include "app/foundation/app_settings.h"
#include "app/look/fonts.h"
#include "app/look/motion.h"
#include "app/look/painting.h"
#include "app/look/theme.h"
#include "core/dates.h"

namespace velmo {

namespace {

constexpr qreal kPadding = 6;
constexpr qreal kNameGap = 2;
constexpr qreal kNameSize = 11;
constexpr int kSpacing = 8;
constexpr int kColumnMinimum = 10;

QFont nameFont(bool selected) { return Fonts::system(kNameSize, selected ? QFont::DemiBold : QFont::Normal); }

qreal nameHeight() { return std::ceil(QFontMetricsF(nameFont(true)).height()); }

double systemClock() { return dates::secondsSinceReferenceDate(dates::steadyNow()); }

// The still calm pose of every unselected character tile and every effect tile.
PixelAvatar::Pose stillCalm() { return PixelAvatar::pose(Mood::calm, 1.0, 5, QPointF(0, 0), false); }

// Draws a character standing still, calm, into a canvas of `size` from the
// painter's origin. Every character picker shows the same fifteen still
// characters (each assistant's editor has one), and an avatar costs more
// to draw than the rest of the editor: the picture of each is kept, per
// thread, for the pixels it is copied onto.
void drawStillCharacter(QPainter& p, AvatarCharacter character, QSizeF size, bool dark, double cell) {
  const qreal dpr = p.device() != nullptr ? p.device()->devicePixelRatioF() : 1;
  if (!Paint::picturesKept() || !Paint::onWholePixels(p) || p.deviceTransform().m11() != dpr ||
      p.deviceTransform().dx() != 0 || p.deviceTransform().dy() != 0) {
    PixelAvatar::draw(p, stillCalm(), character, size, dark, true, cell);
    return;
  }
  using Key = std::tuple<int, bool, qreal, qreal, qreal, qreal>;
  thread_local std::map<Key, QImage> kept;
  const Key key{int(character), dark, size.width(), size.height(), cell, dpr};
  auto found = kept.find(key);
  if (found == kept.end()) {
    // A few sizes and scales of sixteen characters at most in a session;
    // bounded all the same.
    if (kept.size() >= 256) kept.clear();
    QImage picture((size * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(dpr);
    picture.fill(Qt::transparent);
    QPainter inner(&picture);
    PixelAvatar::draw(inner, stillCalm(), character, size, dark, true, cell);
    inner.end();
    found = kept.emplace(key, std::move(picture)).first;
  }
  p.drawImage(QPointF(0, 0), found->second);
}

QWidget* pickerTitle(const QString& text, QWidget* parent) {
  auto* title = new QLabel(text, parent);
  title->setFont(Fonts::system(13));
  title->setTextFormat(Qt::PlainText);
  return title;
}

QGridLayout* pickerGrid() {
  auto* grid = new QGridLayout;
  grid->setContentsMargins(0, 0, 0, 0);
  // Each tile keeps room for its drop shadow at its right and bottom; the
  // faces stand 8 points apart.
  grid->setHorizontalSpacing(kSpacing - int(PickerTile::kDrop));
  grid->setVerticalSpacing(kSpacing - int(PickerTile::kDrop));
  return grid;
}

QVBoxLayout* pickerStack(QWidget* picker) {
  auto* stack = new QVBoxLayout(picker);
  stack->setContentsMargins(0, 4, 0, 4);
  stack->setSpacing(kSpacing);
  return stack;
}

}  // namespace

// --- PickerTile ----------------------------------------------------------------------

void PickerTile::paint(QPainter& p, const QRectF& face, bool selected, const QWidget* widget) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  if (selected) p.fillPath(Paint::roundedRect(face.translated(kDrop, kDrop), kRadius), Theme::drop.in(widget));
  p.fillPath(Paint::roundedRect(face, kRadius), selected ? Theme::paper.in(widget) : Theme::well.in(widget));
  const qreal width = selected ? 2 : 1;
  QPen pen(selected ? Theme::edge.in(widget) : Theme::ink.in(widget, 0.08), width);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const qreal inset = width / 2;
  p.drawPath(Paint::roundedRect(face.adjusted(inset, inset, -inset, -inset), kRadius - inset));
  p.restore();
}

PickerTileButton::PickerTileButton(const QString& name, QSizeF canvas, qreal canvasOverlap, bool clipped,
                                   QWidget* parent)
    : PressableButton(parent, 0.94), name_(name), canvasSize_(canvas), overlap_(canvasOverlap), clipped_(clipped) {
  setCheckable(true);
  setAccessibleName(name);
  setText(name);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setContentPainter([this](QPainter& p, const QRectF&) { paintContent(p); });
}

void PickerTileButton::setSelected(bool selected) {
  selected_ = selected;
  setChecked(selected);
  update();
}

QRectF PickerTileButton::face() const {
  return QRectF(rect()).adjusted(0, 0, -PickerTile::kDrop, -PickerTile::kDrop);
}

QRectF PickerTileButton::canvasRect() const {
  const QRectF f = face();
  return {f.center().x() - canvasSize_.width() / 2, f.top() + kPadding, canvasSize_.width(), canvasSize_.height()};
}

QSize PickerTileButton::sizeHint() const {
  const qreal h = kPadding + canvasSize_.height() - overlap_ + kNameGap + nameHeight() + kPadding;
  return {int(canvasSize_.width() + 2 * kPadding + PickerTile::kDrop), int(std::ceil(h + PickerTile::kDrop))};
}

QSize PickerTileButton::minimumSizeHint() const {
  return {kColumnMinimum + int(PickerTile::kDrop), sizeHint().height()};
}

void PickerTileButton::paintEvent(QPaintEvent* event) {
  ++paints_;
  PressableButton::paintEvent(event);
}

void PickerTileButton::paintContent(QPainter& p) {
  const QRectF f = face();
  // The tile's look is the same frame after frame: drawn once into a
  // picture and copied, as filling its rounded shape anew on every frame
  // costs more than the whole drawing inside it.
  const qreal dpr = devicePixelRatioF();
  const std::array<QRgb, 6> key = {QRgb(selected_),       Theme::drop.in(this).rgba(), Theme::paper.in(this).rgba(),
                                   Theme::well.in(this).rgba(), Theme::edge.in(this).rgba(), Theme::ink.in(this).rgba()};
  const QSize pixels = (QSizeF(size()) * dpr).toSize();
  if (look_.size() != pixels || look_.devicePixelRatio() != dpr || lookKey_ != key || !Paint::picturesKept()) {
    // Tiles of one size look alike: a picker's tiles, and every assistant
    // editor's, share the picture of their look.
    using Look = std::tuple<int, int, qreal, std::array<QRgb, 6>>;
    thread_local std::map<Look, QImage> looks;
    const Look look{width(), height(), dpr, key};
    auto found = Paint::picturesKept() ? looks.find(look) : looks.end();
    if (found == looks.end()) {
      if (looks.size() >= 64) looks.clear();
      QImage picture(pixels, QImage::Format_ARGB32_Premultiplied);
      picture.setDevicePixelRatio(dpr);
      picture.fill(Qt::transparent);
      QPainter tile(&picture);
      PickerTile::paint(tile, f, selected_, this);
      tile.end();
      found = looks.insert_or_assign(look, std::move(picture)).first;
    }
    look_ = found->second;
    lookKey_ = key;
  }
  p.drawImage(QPointF(0, 0), look_);

  const QRectF canvas = canvasRect();
  if (canvas_) {
    const QSize canvasPixels = (canvasSize_ * dpr).toSize();
    const Drawn now{canvasState_ ? canvasState_() : CanvasState{}, f};
    const bool kept = canvasState_ && Paint::picturesKept() && picture_.size() == canvasPixels &&
                      picture_.devicePixelRatio() == dpr && drawnState_ == now;
    if (!kept) drawCanvas(canvasPixels, dpr, f, canvas);
    drawnState_ = now;
    p.drawImage(canvas.topLeft(), picture_);
  }
  p.setFont(nameFont(selected_));
  p.setPen(selected_ ? Theme::ink.in(this) : Theme::ink.in(this, 0.6));
  const QRectF nameRect(f.left(), canvas.bottom() - overlap_ + kNameGap, f.width(), nameHeight());
  nameText_.draw(p, nameRect, Qt::AlignHCenter | Qt::AlignTop, name_);
}

void PickerTileButton::drawCanvas(QSize pixels, qreal dpr, const QRectF& f, const QRectF& canvas) {
  ++canvasDraws_;
  if (picture_.size() != pixels || picture_.devicePixelRatio() != dpr) {
    picture_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    picture_.setDevicePixelRatio(dpr);
  }
  picture_.fill(Qt::transparent);
  QPainter inner(&picture_);
  canvas_(inner, QRectF(QPointF(0, 0), canvasSize_));
  const QPainterPath shape = Paint::roundedRect(f, PickerTile::kRadius);
  if (clipped_ && !shape.contains(canvas)) {
    // Particles never leave the tile: what lies outside its rounded shape
    // is cut from the picture.
    inner.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    inner.setRenderHint(QPainter::Antialiasing);
    inner.fillPath(shape.translated(-canvas.topLeft()), Qt::black);
  }
}

// --- CharacterPicker -------------------------------------------------------------------

CharacterPicker::CharacterPicker(Binding<AvatarCharacter> selection, QWidget* parent)
    : QWidget(parent), selection_(std::move(selection)), frames_(new QTimer(this)) {
  auto* stack = pickerStack(this);
  stack->addWidget(pickerTitle(QStringLiteral("Character"), this));
  auto* grid = pickerGrid();
  int index = 0;
  for (AvatarCharacter character : avatar_character::allCases) {
    auto* tile = new PickerTileButton(QString::fromStdString(avatar_character::label(character)), QSizeF(72, 84), 14,
                                      false, this);
    const auto dark = [tile] { return Theme::appearanceOf(tile) == Appearance::dark; };
    tile->setCanvas(
        [this, character, dark](QPainter& p, const QRectF& canvas) {
          if (selection_.get && selection_.get() == character)
            PixelAvatar::draw(p, poseOf(character), character, canvas.size(), dark(), true, kCell);
          else
            drawStillCharacter(p, character, canvas.size(), dark(), kCell);
        },
        // The selected tile's pose follows the clock; the others stand still.
        [this, character, dark]() -> PickerTileButton::CanvasState {
          const bool selected = selection_.get && selection_.get() == character;
          return {selected ? 1.0 : 0.0, selected ? now() : 0.0, dark() ? 1.0 : 0.0};
        });
    connect(tile, &QAbstractButton::clicked, this, [this, character] {
      // Choosing the chosen tile writes the same value again.
      if (selection_.set) selection_.set(character);
      refresh();
    });
    grid->addWidget(tile, index / 4, index % 4);
    tiles_.push_back(tile);
    ++index;
  }
  for (int c = 0; c < 4; ++c) grid->setColumnStretch(c, 1);
  stack->addLayout(grid);
  frames_->setInterval(kFrameMs);
  connect(frames_, &QTimer::timeout, this, [this] {
    const AvatarCharacter selected = selection_.get ? selection_.get() : AvatarCharacter::bot;
    tiles_[std::size_t(selected)]->update();
  });
  refresh();
}

CharacterPicker* CharacterPicker::forSettings(AppSettings& settings, QWidget* parent) {
  auto* picker = new CharacterPicker(
      {[&settings] { return settings.avatarCharacter(); },
       [&settings](AvatarCharacter c) { settings.setAvatarCharacter(c); }},
      parent);
  connect(&settings, &AppSettings::avatarCharacterChanged, picker, &CharacterPicker::refresh);
  return picker;
}

void CharacterPicker::refresh() {
  const AvatarCharacter selected = selection_.get ? selection_.get() : AvatarCharacter::bot;
  for (std::size_t i = 0; i < tiles_.size(); ++i) {
    const bool on = avatar_character::allCases[i] == selected;
    if (tiles_[i]->isSelected() != on) tiles_[i]->setSelected(on);
    tiles_[i]->setChecked(on);
  }
}

double CharacterPicker::now() const { return clock_ ? clock_() : systemClock(); }

PixelAvatar::Pose CharacterPicker::poseOf(AvatarCharacter character) const {
  const bool selected = selection_.get && selection_.get() == character;
  if (!selected) return stillCalm();
  return PixelAvatar::pose(Mood::happy, now(), 5, QPointF(0, 0), false);
}

bool CharacterPicker::isAnimating() const { return frames_->isActive(); }

void CharacterPicker::follow() {
  if (isVisible()) {
    frames_->start();
  } else {
    frames_->stop();
  }
}

void CharacterPicker::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  follow();
}

void CharacterPicker::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  frames_->stop();
}

// --- EffectPicker ----------------------------------------------------------------------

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

QString EffectPicker::name(AvatarEffect effect) {
  QString raw = QString::fromStdString(avatar_effect::rawValue(effect));
  if (!raw.isEmpty()) raw[0] = raw[0].toUpper();
  return raw;
}

EffectPicker::EffectPicker(Binding<AvatarEffect> selection, AvatarCharacter character, std::optional<double> stillTime,
                           QWidget* parent)
    : QWidget(parent),
      selection_(std::move(selection)),
      character_(character),
      stillTime_(stillTime),
      frames_(new QTimer(this)) {
  time_ = clockTime();
  auto* stack = pickerStack(this);
  stack->addWidget(pickerTitle(QStringLiteral("Effect"), this));
  auto* grid = pickerGrid();
  int index = 0;
  for (AvatarEffect effect : avatar_effect::allCases) {
    auto* tile = new PickerTileButton(name(effect), QSizeF(72, 72), 0, true, this);
    tile->setToolTip(tooltip(effect));
    const auto dark = [tile] { return Theme::appearanceOf(tile) == Appearance::dark; };
    tile->setCanvas(
        [this, effect, dark](QPainter& p, const QRectF& canvas) {
          const QColor ink = dark() ? QColor(255, 255, 255) : QColor(0, 0, 0);
          if (effect != AvatarEffect::none) AvatarEffects::paint(effect, p, canvas.size(), kCell, time_, false, ink);
          drawStillCharacter(p, character_, canvas.size(), dark(), kCell);
          if (avatar_effect::hasFrontLayer(effect))
            AvatarEffects::paint(effect, p, canvas.size(), kCell, time_, true, ink);
        },
        [this, dark]() -> PickerTileButton::CanvasState {
          return {time_, double(int(character_)), dark() ? 1.0 : 0.0};
        });
    connect(tile, &QAbstractButton::clicked, this, [this, effect] {
      if (selection_.set) selection_.set(effect);
      refresh();
    });
    grid->addWidget(tile, index / 5, index % 5);
    tiles_.push_back(tile);
    ++index;
  }
  for (int c = 0; c < 5; ++c) grid->setColumnStretch(c, 1);
  stack->addLayout(grid);
  frames_->setInterval(kFrameMs);
  connect(frames_, &QTimer::timeout, this, &EffectPicker::tick);
  // The desktop's switch may change while the picker is open.
  connect(&Motion::notifier(), &Motion::Notifier::reducedChanged, this, &EffectPicker::followMotion);
  refresh();
}

EffectPicker* EffectPicker::forSettings(AppSettings& settings, QWidget* parent) {
  auto* picker = new EffectPicker({[&settings] { return settings.avatarEffect(); },
                                   [&settings](AvatarEffect e) { settings.setAvatarEffect(e); }},
                                  settings.avatarCharacter(), std::nullopt, parent);
  connect(&settings, &AppSettings::avatarEffectChanged, picker, &EffectPicker::refresh);
  connect(&settings, &AppSettings::avatarCharacterChanged, picker,
          [picker](AvatarCharacter c) { picker->setCharacter(c); });
  return picker;
}

void EffectPicker::refresh() {
  const AvatarEffect selected = selection_.get ? selection_.get() : AvatarEffect::none;
  for (std::size_t i = 0; i < tiles_.size(); ++i) {
    const bool on = avatar_effect::allCases[i] == selected;
    if (tiles_[i]->isSelected() != on) tiles_[i]->setSelected(on);
    tiles_[i]->setChecked(on);
  }
}

void EffectPicker::setCharacter(AvatarCharacter character) {
  character_ = character;
  for (PickerTileButton* tile : tiles_) tile->update();
}

void EffectPicker::setStillTime(std::optional<double> time) {
  stillTime_ = time;
  if (stillTime_) time_ = *stillTime_;
  followMotion();
  for (PickerTileButton* tile : tiles_) tile->update();
}

double EffectPicker::clockTime() const {
  if (stillTime_) return *stillTime_;
  return std::fmod(clock_ ? clock_() : systemClock(), kWrap);
}

void EffectPicker::tick() {
  if (Motion::reduced() || stillTime_) {
    followMotion();
    return;
  }
  time_ = clockTime();
  for (PickerTileButton* tile : tiles_) tile->update();
}

void EffectPicker::followMotion() {
  if (isVisible() && !Motion::reduced() && !stillTime_) {
    if (!frames_->isActive()) frames_->start();
  } else {
    frames_->stop();
  }
}

bool EffectPicker::isAnimating() const { return frames_->isActive(); }

void EffectPicker::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  followMotion();
}

void EffectPicker::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  frames_->stop();
}

}  // namespace velmo
