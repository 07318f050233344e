#include "app/shell/shortcut_recorder.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <cmath>

#include "app/look/fonts.h"
#include "app/look/motion.h"
#include "app/look/symbol_icon.h"
#include "app/look/theme.h"
#include "app/shell/hot_key_center.h"
#include "app/model/key_name.h"
#include "platform/mac_key_codes.h"

namespace velmo {

namespace {

// The system's red, as the recording look uses it.
const ThemeColor red{QColor(0xff, 0x3b, 0x30), QColor(0xff, 0x45, 0x3a)};

constexpr std::uint32_t escapeKey = 53;

bool isModifierKey(int key) {
  switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Mode_switch:
      return true;
    default:
      return false;
  }
}

}  // namespace

QPointer<ShortcutRecorder> ShortcutRecorder::current_;

std::optional<std::uint32_t> ShortcutRecorder::keyCodeOfKey(const QKeyEvent& event) {
  if (auto code = MacKeyCodes::keyCodeOfX11Key(event.nativeScanCode())) return static_cast<std::uint32_t>(*code);
  return std::nullopt;
}

ShortcutRecorder::ShortcutRecorder(Shortcut shortcut, QWidget* parent)
    : ShortcutRecorder(std::move(shortcut), HotKeyCenter::shared(), keyCodeOfKey, parent) {}

ShortcutRecorder::ShortcutRecorder(Shortcut shortcut, HotKeyCenter& centre, KeyCodeOf keyCodeOf, QWidget* parent)
    : QAbstractButton(parent), shortcut_(std::move(shortcut)), centre_(centre), keyCodeOf_(std::move(keyCodeOf)) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (recording_)
      stop();
    else
      start();
  });
  updateTip();
  setAccessibleName(shownText());
}

ShortcutRecorder::~ShortcutRecorder() { stop(); }

void ShortcutRecorder::setShortcut(const Shortcut& shortcut) {
  if (shortcut == shortcut_) return;
  shortcut_ = shortcut;
  updateGeometry();
  setAccessibleName(shownText());
  update();
}

void ShortcutRecorder::start() {
  if (recording_) return;
  if (current_ && current_ != this) current_->stop();
  current_ = this;
  recording_ = true;
  hint_.reset();
  // Every hotkey is let go, so that none fires and the keys reach this window.
  const bool wasSuspended = centre_.isSuspended;
  centre_.isSuspended = true;
  if (!wasSuspended) centre_.unregisterAll();
  // Every key of the app comes here while recording, whichever widget has
  // the focus.
  qApp->installEventFilter(this);
  monitor_ = true;
  if (!pulse_) {
    pulse_ = new QVariantAnimation(this);
    pulse_->setStartValue(1.0);
    pulse_->setKeyValueAt(0.5, 0.35);
    pulse_->setEndValue(1.0);
    pulse_->setDuration(1000);
    pulse_->setLoopCount(-1);
    connect(pulse_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
      pulseOpacity_ = value.toReal();
      update();
    });
  }
  pulseOpacity_ = 1.0;
  if (!Motion::reduced() && !pulseStill_) pulse_->start();
  updateTip();
  updateGeometry();
  setAccessibleName(shownText());
  update();
  emit recordingChanged(true);
}

void ShortcutRecorder::stop() {
  if (monitor_) {
    qApp->removeEventFilter(this);
    monitor_ = false;
  }
  if (!recording_) return;
  recording_ = false;
  if (current_ == this) current_ = nullptr;
  if (pulse_) pulse_->stop();
  pulseOpacity_ = 1.0;
  // The hotkeys again, from the newest list the centre was given meanwhile.
  const bool wasSuspended = centre_.isSuspended;
  centre_.isSuspended = false;
  if (wasSuspended) centre_.registerShortcuts(centre_.shortcuts());
  updateTip();
  updateGeometry();
  setAccessibleName(shownText());
  update();
  emit recordingChanged(false);
}

void ShortcutRecorder::setPulseStill(bool still) {
  pulseStill_ = still;
  if (still && pulse_) pulse_->stop();
  pulseOpacity_ = 1.0;
  update();
}

bool ShortcutRecorder::eventFilter(QObject* watched, QEvent* event) {
  if (!recording_) return QAbstractButton::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::ShortcutOverride:
      // No menu or window shortcut takes the keys meanwhile.
      event->accept();
      return true;
    case QEvent::KeyPress:
      // Taken at the first object it reaches (the window), so each key is
      // seen once.
      keyDown(*static_cast<QKeyEvent*>(event));
      return true;
    case QEvent::KeyRelease:
      return true;
    default:
      return QAbstractButton::eventFilter(watched, event);
  }
}

void ShortcutRecorder::keyDown(const QKeyEvent& event) {
  if (event.isAutoRepeat() || isModifierKey(event.key())) return;
  const Qt::KeyboardModifiers held = event.modifiers();
  const bool shift = held & Qt::ShiftModifier;
  const bool other = held & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  const std::optional<std::uint32_t> code = keyCodeOf_ ? keyCodeOf_(event) : std::nullopt;

  if (code == escapeKey && !shift && !other) {
    stop();
    return;
  }
  if (!other && !(code && KeyName::functionKeys().count(*code) != 0)) {
    setHint(QString::fromUtf8(modifierHint));
    return;
  }
  if (!code) {
    setHint(QString::fromUtf8(unusableKeyHint));
    return;
  }
  Shortcut changed = shortcut_;
  changed.keyCode = *code;
  changed.modifiers = Shortcut::carbonModifiers(held & (Qt::ShiftModifier | Qt::ControlModifier |
                                                        Qt::AltModifier | Qt::MetaModifier));
  shortcut_ = changed;
  emit shortcutChanged(changed);
  stop();
}

void ShortcutRecorder::setHint(std::optional<QString> hint) {
  hint_ = std::move(hint);
  updateGeometry();
  setAccessibleName(shownText());
  update();
}

QString ShortcutRecorder::shownText() const {
  if (recording_) return hint_.value_or(QString::fromUtf8(placeholder));
  return QString::fromStdString(shortcut_.label());
}

QFont ShortcutRecorder::textFont() const {
  return Fonts::system(fontSize, recording_ ? QFont::Normal : QFont::Medium);
}

void ShortcutRecorder::updateTip() {
  setToolTip(QString::fromUtf8(recording_ ? recordingTip : idleTip));
}

QSize ShortcutRecorder::sizeHint() const {
  const QFontMetricsF metrics(textFont());
  qreal content = metrics.horizontalAdvance(shownText());
  if (recording_) content += SymbolIcon::boxSide(fontSize) + spacing;
  content = std::max<qreal>(content, minimumContentWidth);
  const qreal height = std::max(metrics.height(), SymbolIcon::boxSide(fontSize));
  return QSize(static_cast<int>(std::ceil(content)) + 2 * horizontalPadding,
               static_cast<int>(std::ceil(height)) + 2 * verticalPadding);
}

QSize ShortcutRecorder::minimumSizeHint() const { return sizeHint(); }

void ShortcutRecorder::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(shape, radius, radius);
  p.fillPath(path, recording_ ? red.in(this, 0.08) : Theme::ink.in(this, 0.06));
  p.setPen(QPen(recording_ ? red.in(this, 0.6) : Theme::ink.in(this, 0.15), 1));
  p.drawPath(path);

  const QRectF content = QRectF(rect()).adjusted(horizontalPadding, verticalPadding, -horizontalPadding,
                                                 -verticalPadding);
  const QFont font = textFont();
  const QFontMetricsF metrics(font);
  const QString text = shownText();
  if (!recording_) {
    p.setFont(font);
    p.setPen(Theme::ink.in(this));
    p.drawText(content, Qt::AlignCenter, text);
    return;
  }
  const qreal side = SymbolIcon::boxSide(fontSize);
  const qreal width = side + spacing + metrics.horizontalAdvance(text);
  const qreal left = content.left() + std::max<qreal>(0, (content.width() - width) / 2);
  QColor symbol = Theme::signal.in(this);
  symbol.setAlphaF(symbol.alphaF() * pulseOpacity_);
  SymbolIcon::paint(p, QRectF(left, content.center().y() - side / 2, side, side), "record.circle", fontSize, symbol);
  p.setFont(font);
  p.setPen(Theme::secondary(this));
  p.drawText(QRectF(left + side + spacing, content.top(), content.right() - left - side - spacing, content.height()),
             Qt::AlignLeft | Qt::AlignVCenter, text);
}

void ShortcutRecorder::hideEvent(QHideEvent* event) {
  stop();
  QAbstractButton::hideEvent(event);
}

void ShortcutRecorder::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) update();
  QAbstractButton::changeEvent(event);
}

}  // namespace velmo
