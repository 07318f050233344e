#include "app/avatar/appearance_settings.h"

#include <QColorDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QTimer>
#include <cmath>

#include "app/avatar/avatar_controller.h"
#include "app/avatar/avatar_model.h"
#include "app/avatar/avatar_pickers.h"
#include "app/avatar/avatar_view.h"
#include "app/foundation/app_settings.h"
#include "app/look/form_controls.h"
#include "app/look/handheld_toggle.h"
#include "app/look/key_button.h"
#include "app/look/theme.h"
#include "app/orb/orb_session.h"
#include "app/orb/views/orb_view.h"

namespace velmo {

namespace {

// The option lists of the pickers: shown title and stored value, in the
// declaration order of their type.
template <class T>
using Options = std::vector<std::pair<QString, T>>;

const Options<OrbPlacement>& placements() {
  static const Options<OrbPlacement> o{{QStringLiteral("Near the text cursor"), OrbPlacement::nearCursor},
                                       {QStringLiteral("Where I last moved it"), OrbPlacement::lastPosition},
                                       {QStringLiteral("Centre of the screen"), OrbPlacement::screenCenter}};
  return o;
}

const Options<AvatarHalo>& halos() {
  static const Options<AvatarHalo> o{{QStringLiteral("Soft shadow"), AvatarHalo::shadow},
                                     {QStringLiteral("Glow in status colours"), AvatarHalo::status},
                                     {QStringLiteral("Glow in accent colour"), AvatarHalo::accent},
                                     {QStringLiteral("None"), AvatarHalo::none}};
  return o;
}

const Options<std::int64_t>& sleepTimes() {
  static const Options<std::int64_t> o{{QStringLiteral("Never"), 0},
                                       {QStringLiteral("2 minutes"), 2},
                                       {QStringLiteral("5 minutes"), 5},
                                       {QStringLiteral("10 minutes"), 10},
                                       {QStringLiteral("30 minutes"), 30}};
  return o;
}

const Options<AvatarIdleBehavior>& idleBehaviors() {
  static const Options<AvatarIdleBehavior> o{
      {QStringLiteral("Stay where I put it"), AvatarIdleBehavior::stay},
      {QStringLiteral("Return home when left in the middle of the screen"), AvatarIdleBehavior::whenInMiddle},
      {QStringLiteral("Always return home"), AvatarIdleBehavior::always}};
  return o;
}

const Options<ScreenCorner>& corners() {
  static const Options<ScreenCorner> o{{QStringLiteral("Bottom right"), ScreenCorner::bottomRight},
                                       {QStringLiteral("Bottom left"), ScreenCorner::bottomLeft},
                                       {QStringLiteral("Top right"), ScreenCorner::topRight},
                                       {QStringLiteral("Top left"), ScreenCorner::topLeft}};
  return o;
}

const Options<std::int64_t>& returnDelays() {
  static const Options<std::int64_t> o{{QStringLiteral("5 seconds"), 5},
                                       {QStringLiteral("15 seconds"), 15},
                                       {QStringLiteral("30 seconds"), 30},
                                       {QStringLiteral("1 minute"), 60},
                                       {QStringLiteral("5 minutes"), 300}};
  return o;
}

template <class T>
QStringList titles(const Options<T>& options) {
  QStringList list;
  for (const auto& [title, value] : options) list << title;
  return list;
}

// The option's index; -1 for a value none of them has (nothing selected).
template <class T>
int indexOf(const Options<T>& options, T value) {
  for (std::size_t i = 0; i < options.size(); ++i)
    if (options[i].second == value) return static_cast<int>(i);
  return -1;
}

template <class T>
T valueAt(const Options<T>& options, int index) {
  return options[static_cast<std::size_t>(index)].second;
}

// The well's colour when the accent is no colour code.
QColor blue() { return QColor(0x00, 0x7A, 0xFF); }

// The preview's made-up context: a note in a notes app.
CapturedContext previewContext() {
  CapturedContext c;
  c.appName = "Notes";
  c.windowTitle = "Ideas";
  c.selectedText = "Make the assistant easy to move around";
  c.isEditable = false;
  return c;
}

}  // namespace

// --- Swatches ---------------------------------------------------------------------------

AccentSwatch::AccentSwatch(std::optional<QColor> color, QWidget* parent) : QAbstractButton(parent), color_(color) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  setFixedSize(sizeHint());
}

void AccentSwatch::setSelected(bool selected) {
  // Checked while selected, so readers say which accent is chosen.
  setCheckable(true);
  setChecked(selected);
  if (selected_ == selected) return;
  selected_ = selected;
  update();
}

void AccentSwatch::nextCheckState() {}

QSize AccentSwatch::sizeHint() const { return {kSide + 2 * kRoom, kSide + 2 * kRoom}; }

void AccentSwatch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF circle(kRoom, kRoom, kSide, kSide);
  QPainterPath round;
  round.addEllipse(circle);
  if (color_) {
    p.fillPath(round, *color_);
  } else {
    // A hard diagonal split: ink top-leading, paper bottom-trailing.
    p.save();
    p.setClipPath(round);
    p.fillRect(circle, Theme::paper.in(this));
    QPolygonF ink;
    ink << circle.topLeft() << circle.topRight() << circle.bottomLeft();
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::ink.in(this));
    p.drawPolygon(ink);
    p.restore();
  }
  QColor ring = Theme::ink.in(this);
  if (selected_) {
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(circle.adjusted(1, 1, -1, -1));
    ring.setAlphaF(0.5);
    p.setPen(QPen(ring, 1));
    p.drawEllipse(circle.adjusted(-2.5, -2.5, 2.5, 2.5));
  } else {
    ring.setAlphaF(0.15);
    p.setPen(QPen(ring, 1));
    p.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
  }
}

AccentWell::AccentWell(QWidget* parent) : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  setFixedSize(sizeHint());
  setAccessibleName(QStringLiteral("Custom accent colour"));
}

void AccentWell::setColor(const QColor& color) {
  if (color_ == color) return;
  color_ = color;
  update();
}

QSize AccentWell::sizeHint() const { return {38, 24}; }

void AccentWell::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF frame = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
  p.setPen(QPen(Theme::edge.in(this), 1.5));
  p.setBrush(Theme::paper.in(this));
  p.drawRoundedRect(frame, 6, 6);
  p.setPen(Qt::NoPen);
  p.setBrush(color_);
  p.drawRoundedRect(frame.adjusted(3.5, 3.5, -3.5, -3.5), 3, 3);
}

// --- Preview ----------------------------------------------------------------------------

AppearancePreview::AppearancePreview(AppSettings& settings, QWidget* parent)
    : QWidget(parent), settings_(settings), model_(std::make_unique<AvatarModel>(&settings)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedHeight(kHeight);
  setMinimumWidth(kOrbWidth + kAvatarSide);
  session_ = std::make_unique<OrbSession>(previewContext());
  makeOrb();
  avatar_ = new AvatarView(model_.get(), {}, nullptr, &settings_, nullptr, this);
  avatar_->setScale(kAvatarScale);
  avatar_->setAttribute(Qt::WA_TransparentForMouseEvents);

  const auto redraw = [this] { refresh(); };
  connect(&settings_, &AppSettings::themeChanged, this, redraw);
  connect(&settings_, &AppSettings::useCustomAccentChanged, this, redraw);
  connect(&settings_, &AppSettings::accentHexChanged, this, redraw);
  connect(&settings_, &AppSettings::showAvatarChanged, this, redraw);
  refresh();
}

AppearancePreview::~AppearancePreview() {
  // The view refers to the session: it goes first.
  delete orb_;
  orb_ = nullptr;
}

QColor AppearancePreview::backdrop(bool dark) {
  return dark ? QColor::fromRgbF(0.2f, 0.21f, 0.23f) : QColor::fromRgbF(0.85f, 0.863f, 0.89f);
}

QRect AppearancePreview::orbRect() const {
  const int total = kOrbWidth + (settings_.showAvatar() ? kAvatarSide : 0);
  const int x = (width() - total) / 2;
  return QRect(x, (height() - kOrbHeight) / 2, kOrbWidth, kOrbHeight);
}

QRect AppearancePreview::avatarRect() const {
  const QRect orb = orbRect();
  return QRect(orb.right() + 1, (height() - kAvatarSide) / 2, kAvatarSide, kAvatarSide);
}

void AppearancePreview::makeOrb() {
  delete orb_;
  // The orb is drawn into a picture; its own widget never shows.
  orb_ = new OrbView(*session_, settings_, [] {}, {}, true, this);
  orb_->setAttribute(Qt::WA_DontShowOnScreen);
  orb_->hide();
  orbAppearance_ = Theme::appearanceOf(this);
}

void AppearancePreview::refresh() {
  // The still prompt keeps the colours it was made with: a new appearance
  // takes a new view.
  if (Theme::appearanceOf(this) != orbAppearance_) makeOrb();
  // The orb's picture at its own size, then drawn at 66 % about the frame's
  // centre.
  orb_->ensurePolished();
  if (QLayout* layout = orb_->layout()) layout->activate();
  orb_->resize(orb_->sizeHint().expandedTo(QSize(1, 1)));
  const qreal ratio = devicePixelRatioF();
  QPixmap picture(orb_->size() * ratio);
  picture.setDevicePixelRatio(ratio);
  picture.fill(Qt::transparent);
  orb_->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
  orbPicture_ = picture;
  place();
  update();
}

void AppearancePreview::place() {
  avatar_->setVisible(settings_.showAvatar());
  avatar_->setGeometry(avatarRect());
}

void AppearancePreview::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), backdrop(Theme::appearanceOf(this) == Appearance::dark));
  if (orbPicture_.isNull()) return;
  const QRect frame = orbRect();
  p.setClipRect(rect());
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QSizeF size = QSizeF(orbPicture_.size()) / orbPicture_.devicePixelRatio() * kOrbScale;
  const QPointF c = QRectF(frame).center();
  p.drawPixmap(QRectF(c.x() - size.width() / 2, c.y() - size.height() / 2, size.width(), size.height()),
               orbPicture_, QRectF(orbPicture_.rect()));
}

void AppearancePreview::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void AppearancePreview::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) refresh();
}

// --- The page ---------------------------------------------------------------------------

const std::array<QString, 5>& AppearanceSettings::swatchColors() {
  static const std::array<QString, 5> colors{QStringLiteral("#D9572B"), QStringLiteral("#E0A42E"),
                                             QStringLiteral("#6E8B4E"), QStringLiteral("#4F6D7A"),
                                             QStringLiteral("#8A8782")};
  return colors;
}

const std::array<QString, 5>& AppearanceSettings::swatchNames() {
  static const std::array<QString, 5> names{QStringLiteral("Orange"), QStringLiteral("Yellow"),
                                            QStringLiteral("Green"), QStringLiteral("Slate blue"),
                                            QStringLiteral("Grey")};
  return names;
}

QColor AppearanceSettings::wellColor(const std::string& accentHex) {
  static const QRegularExpression code(QStringLiteral("^#[0-9A-Fa-f]{6}$"));
  const QString text = QString::fromStdString(accentHex);
  if (!code.match(text).hasMatch()) return blue();
  return QColor(text);
}

AppearanceSettings::AppearanceSettings(AppSettings* settings, AvatarController* avatar, QWidget* parent)
    : HandheldForm(parent),
      settings_(settings ? *settings : AppSettings::shared()),
      avatar_(avatar ? *avatar : AvatarController::shared()) {
  // 1. The preview.
  preview_ = new AppearancePreview(settings_);
  auto* previewSection = addSection();
  previewSection->addRow(preview_);

  // 2. Theme.
  auto* theme = addSection(QStringLiteral("Theme"));
  theme_ = new SegmentedPicker({QStringLiteral("System"), QStringLiteral("Light"), QStringLiteral("Dark")});
  connect(theme_, &SegmentedPicker::activated, this,
          [this](int i) { settings_.setTheme(static_cast<ThemeMode>(i)); });
  theme->addRow(new HandheldLabeledRow(QStringLiteral("Appearance"), theme_));
  refreshers_.push_back([this] { theme_->setCurrentIndex(static_cast<int>(settings_.theme())); });

  auto* accentRow = new QWidget;
  auto* accent = new QHBoxLayout(accentRow);
  accent->setContentsMargins(0, 0, 0, 0);
  accent->setSpacing(7 - 2 * AccentSwatch::kRoom > 0 ? 7 - 2 * AccentSwatch::kRoom : 1);
  monochrome_ = new AccentSwatch(std::nullopt);
  monochrome_->setToolTip(QStringLiteral("Monochrome"));
  monochrome_->setAccessibleName(QStringLiteral("Monochrome accent"));
  connect(monochrome_, &QAbstractButton::clicked, this, [this] { settings_.setUseCustomAccent(false); });
  accent->addWidget(monochrome_);
  for (std::size_t i = 0; i < swatchColors().size(); ++i) {
    const QString hex = swatchColors()[i];
    auto* swatch = new AccentSwatch(QColor(hex));
    swatch->setToolTip(hex);
    swatch->setAccessibleName(swatchNames()[i] + QStringLiteral(" accent"));
    connect(swatch, &QAbstractButton::clicked, this, [this, hex] {
      settings_.setAccentHex(hex.toStdString());
      settings_.setUseCustomAccent(true);
    });
    swatches_.push_back(swatch);
    accent->addWidget(swatch);
  }
  well_ = new AccentWell;
  connect(well_, &QAbstractButton::clicked, this, &AppearanceSettings::openColorDialog);
  accent->addWidget(well_);
  theme->addRow(new HandheldLabeledRow(QStringLiteral("Accent"), accentRow));
  refreshers_.push_back([this] {
    const bool custom = settings_.useCustomAccent();
    monochrome_->setSelected(!custom);
    for (std::size_t i = 0; i < swatches_.size(); ++i)
      swatches_[i]->setSelected(custom && settings_.accentHex() == swatchColors()[i].toStdString());
    well_->setColor(wellColor(settings_.accentHex()));
  });

  // 3. The orb's window.
  auto* window = addSection(QStringLiteral("Velmo window"),
                            QStringLiteral("Drag the title bar or any empty space to move it."));
  placement_ = addPicker(
      window, QStringLiteral("Opens"), titles(placements()),
      [this] { return indexOf(placements(), settings_.orbPlacement()); },
      [this](int i) { settings_.setOrbPlacement(valueAt(placements(), i)); });

  // 4. The avatar.
  avatarSection_ = addSection(QStringLiteral("Avatar"));
  showAvatar_ = new HandheldToggle(QStringLiteral("Show the floating avatar"));
  connect(showAvatar_, &QAbstractButton::toggled, this, [this](bool on) {
    if (settings_.showAvatar() != on) settings_.setShowAvatar(on);
  });
  avatarSection_->addRow(showAvatar_);
  refreshers_.push_back([this] { showAvatar_->setChecked(settings_.showAvatar()); });

  characters_ = CharacterPicker::forSettings(settings_);
  avatarSection_->addRow(characters_);
  avatarRows_.push_back(characters_);
  effects_ = EffectPicker::forSettings(settings_);
  avatarSection_->addRow(effects_);
  avatarRows_.push_back(effects_);
  QWidget* row = nullptr;
  halo_ = addPicker(
      avatarSection_, QStringLiteral("Background"), titles(halos()),
      [this] { return indexOf(halos(), settings_.avatarHalo()); },
      [this](int i) { settings_.setAvatarHalo(valueAt(halos(), i)); }, &row);
  avatarRows_.push_back(row);
  morph_ = new HandheldToggle(QStringLiteral("Animate Velmo opening and closing"));
  morph_->setToolTip(
      QStringLiteral("Skipped automatically when animations are turned off in your desktop's settings."));
  connect(morph_, &QAbstractButton::toggled, this, [this](bool on) {
    if (settings_.liquidMorph() != on) settings_.setLiquidMorph(on);
  });
  avatarSection_->addRow(morph_);
  avatarRows_.push_back(morph_);
  refreshers_.push_back([this] { morph_->setChecked(settings_.liquidMorph()); });
  sleep_ = addPicker(
      avatarSection_, QStringLiteral("Falls asleep after"), titles(sleepTimes()),
      [this] { return indexOf(sleepTimes(), settings_.sleepAfterMinutes()); },
      [this](int i) { settings_.setSleepAfterMinutes(valueAt(sleepTimes(), i)); }, &row);
  avatarRows_.push_back(row);
  idle_ = addPicker(
      avatarSection_, QStringLiteral("When left alone"), titles(idleBehaviors()),
      [this] { return indexOf(idleBehaviors(), settings_.avatarIdleBehavior()); },
      [this](int i) { settings_.setAvatarIdleBehavior(valueAt(idleBehaviors(), i)); }, &row);
  avatarRows_.push_back(row);
  corner_ = addPicker(
      avatarSection_, QStringLiteral("Home corner"), titles(corners()),
      [this] { return indexOf(corners(), settings_.avatarHomeCorner()); },
      [this](int i) { settings_.setAvatarHomeCorner(valueAt(corners(), i)); }, &cornerRow_);
  avatarRows_.push_back(cornerRow_);
  return_ = new MenuPicker(titles(returnDelays()));
  return_->setAccessibleName(QStringLiteral("Goes home after"));
  return_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(return_, &MenuPicker::activated, this,
          [this](int i) { settings_.setAvatarReturnDelay(valueAt(returnDelays(), i)); });
  refreshers_.push_back(
      [this] { return_->setCurrentIndex(indexOf(returnDelays(), settings_.avatarReturnDelay())); });
  now_ = new KeyButton(QStringLiteral("Now"));
  connect(now_, &QAbstractButton::clicked, this, &AppearanceSettings::sendHome);
  returnRow_ = new HandheldLabeledRow(QStringLiteral("Goes home after"), hbox({return_, now_}));
  avatarSection_->addRow(returnRow_);
  avatarRows_.push_back(returnRow_);

  // 5. Reset.
  auto* resetSection = addSection();
  reset_ = new KeyButton(QStringLiteral("Reset Appearance"));
  connect(reset_, &QAbstractButton::clicked, this, [this] { settings_.resetAppearance(); });
  resetSection->addRow(hbox({nullptr, reset_}));

  // Every change, from here or elsewhere, shows at once.
  const auto follow = [this] { refresh(); };
  for (auto changed : {&AppSettings::themeChanged}) connect(&settings_, changed, this, follow);
  connect(&settings_, &AppSettings::useCustomAccentChanged, this, follow);
  connect(&settings_, &AppSettings::accentHexChanged, this, follow);
  connect(&settings_, &AppSettings::orbPlacementChanged, this, follow);
  connect(&settings_, &AppSettings::showAvatarChanged, this, follow);
  connect(&settings_, &AppSettings::avatarHaloChanged, this, follow);
  connect(&settings_, &AppSettings::liquidMorphChanged, this, follow);
  connect(&settings_, &AppSettings::sleepAfterMinutesChanged, this, follow);
  connect(&settings_, &AppSettings::avatarIdleBehaviorChanged, this, follow);
  connect(&settings_, &AppSettings::avatarReturnDelayChanged, this, follow);
  connect(&settings_, &AppSettings::avatarHomeCornerChanged, this, [this] {
    // Only a corner picked while its picker was already shown walks the
    // avatar: a reset that brings the picker in moves nothing.
    if (cornerShown_) sendHome();
    refresh();
  });
  refresh();
}

AppearanceSettings::~AppearanceSettings() {
  if (dialog_) dialog_->deleteLater();
}

MenuPicker* AppearanceSettings::addPicker(HandheldFormSection* section, const QString& label,
                                          const QStringList& titles, std::function<int()> current,
                                          std::function<void(int)> choose, QWidget** row) {
  auto* picker = new MenuPicker(titles);
  picker->setAccessibleName(label);
  connect(picker, &MenuPicker::activated, this, [choose](int i) {
    if (i >= 0) choose(i);
  });
  refreshers_.push_back([picker, current] { picker->setCurrentIndex(current()); });
  auto* labelled = new HandheldLabeledRow(label, picker);
  section->addRow(labelled);
  if (row) *row = labelled;
  return picker;
}

void AppearanceSettings::refresh() {
  for (const auto& refresher : refreshers_) refresher();
  const bool shown = settings_.showAvatar();
  const bool roams = settings_.avatarIdleBehavior() != AvatarIdleBehavior::stay;
  // The rows come and go eased, as the switch and the picker are changed.
  for (QWidget* row : avatarRows_) {
    const bool homeRow = row == cornerRow_ || row == returnRow_;
    avatarSection_->setRowShown(row, shown && (!homeRow || roams));
  }
  // The form takes its new height once the rows have settled.
  QTimer::singleShot(0, this, [this] {
    content()->layout()->activate();
    content()->adjustSize();
    setWidgetResizable(true);
  });
  // The corner picker counts as shown from the next turn of the event loop,
  // once the change that brought it in is over.
  const bool cornerNow = shown && roams;
  if (!cornerNow) {
    cornerShown_ = false;
  } else if (!cornerShown_) {
    QTimer::singleShot(0, this, [this] {
      cornerShown_ = settings_.showAvatar() && settings_.avatarIdleBehavior() != AvatarIdleBehavior::stay;
    });
  }
}

void AppearanceSettings::openColorDialog() {
  if (dialog_) {
    dialog_->raise();
    return;
  }
  // What Cancel puts back.
  const std::string hex = settings_.accentHex();
  const bool custom = settings_.useCustomAccent();
  auto* dialog = new QColorDialog(wellColor(hex), window());
  dialog->setOption(QColorDialog::ShowAlphaChannel, false);
  dialog->setOption(QColorDialog::DontUseNativeDialog, true);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog_ = dialog;
  connect(dialog, &QColorDialog::currentColorChanged, this, [this](const QColor& color) {
    if (!color.isValid()) return;
    settings_.setAccentHex(hexFromColor(color));
    settings_.setUseCustomAccent(true);
  });
  connect(dialog, &QDialog::rejected, this, [this, hex, custom] {
    settings_.setAccentHex(hex);
    settings_.setUseCustomAccent(custom);
  });
  dialog->open();
}

void AppearanceSettings::sendHome() {
  if (!avatar_.visibleFrame()) return;
  avatar_.travel(avatar_.homeCenter());
}

}  // namespace velmo
