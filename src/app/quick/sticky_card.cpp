#include "app/quick/sticky_card.h"

#include <QAccessible>
#include <QApplication>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QFontMetricsF>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <cmath>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include "app/look/button_keys.h"
#include "app/look/fonts.h"
#include "app/look/form_controls.h"
#include "app/look/held_keys.h"
#include "app/look/painting.h"
#include "app/look/symbol_icon.h"
#include "app/look/theme.h"
#include "app/look/menu_style.h"
#include "app/quick/sticky_note_store.h"
#include "app/quick/sticky_notes_panel.h"
#include "core/uuid.h"

namespace velmo {

namespace {

QString fromICU(const icu::UnicodeString& text) {
  return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

QString colorLabel(StickyNote::Color color) { return QString::fromStdString(sticky_color::label(color)); }

}  // namespace

// --- DayLabels --------------------------------------------------------------------------

struct DayLabels::Impl {
  dates::Calendar calendar;
  std::unique_ptr<icu::DateFormat> weekday;
  std::unique_ptr<icu::DateFormat> dayMonth;
};

namespace {

std::unique_ptr<icu::DateFormat> formatFor(const char* skeleton, const icu::Locale& locale, const std::string& zone) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  if (U_FAILURE(status)) return nullptr;
  const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
  if (U_FAILURE(status)) return nullptr;
  auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
  if (U_FAILURE(status)) return nullptr;
  format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
  return format;
}

}  // namespace

DayLabels::DayLabels(std::string_view timeZone, std::string_view locale)
    : impl_(std::make_unique<Impl>(Impl{dates::Calendar(timeZone, locale), nullptr, nullptr})) {
  const icu::Locale icuLocale = locale.empty() ? icu::Locale::getDefault() : icu::Locale(std::string(locale).c_str());
  const std::string zone = impl_->calendar.timeZoneID();
  impl_->weekday = formatFor("EEE", icuLocale, zone);
  impl_->dayMonth = formatFor("dMMM", icuLocale, zone);
}

DayLabels::~DayLabels() = default;

QString DayLabels::label(dates::TimePoint date, dates::TimePoint now) const {
  const dates::Calendar& calendar = impl_->calendar;
  const dates::TimePoint day = calendar.startOfDay(date);
  const dates::TimePoint today = calendar.startOfDay(now);
  if (day == today) return QStringLiteral("Today");
  if (const auto yesterday = calendar.addingDays(today, -1); yesterday && calendar.startOfDay(*yesterday) == day)
    return QStringLiteral("Yesterday");
  // Whole calendar days; a 23- or 25-hour day still counts as one.
  const double days = std::round((today - day).count() / 86400.0);
  const UDate when = dates::unixSeconds(date) * 1000.0;
  icu::UnicodeString text;
  if (std::isfinite(days) && days < 7 && impl_->weekday) {
    impl_->weekday->format(when, text);
    return fromICU(text);
  }
  if (impl_->dayMonth) impl_->dayMonth->format(when, text);
  return fromICU(text);
}

// --- StickyCard accessibility -----------------------------------------------------------

namespace {

class CardAccessible : public QAccessibleWidget {
 public:
  explicit CardAccessible(StickyCard* card) : QAccessibleWidget(card, QAccessible::Button) {}
  StickyCard* card() const { return static_cast<StickyCard*>(widget()); }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return StickyCard::accessibleName(card()->note());
    return QAccessibleWidget::text(t);
  }
  // Pressed, it opens the note, as Return does; its menu holds the rest.
  QStringList actionNames() const override {
    return {pressAction(), showMenuAction(), QStringLiteral("Copy"), QStringLiteral("Delete")};
  }
  void doAction(const QString& name) override {
    if (name == pressAction()) {
      card()->openEditor(true);
      emit card()->openedByKeys();
    }
    if (name == showMenuAction()) card()->showMenu();
    if (name == QLatin1String("Copy")) card()->copyNote();
    if (name == QLatin1String("Delete")) card()->deleteNote();
  }
  QStringList keyBindingsForAction(const QString& name) const override {
    if (name == pressAction()) return {QStringLiteral("Return")};
    if (name == showMenuAction()) return {QStringLiteral("Shift+F10")};
    return {};
  }
};

QAccessibleInterface* cardFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("velmo::StickyCard") && object && object->isWidgetType())
    return new CardAccessible(static_cast<StickyCard*>(object));
  return nullptr;
}

}  // namespace

// --- StickyCard -------------------------------------------------------------------------

StickyCard::StickyCard(StickyPanelModel& model, StickyNoteStore& store, Actions actions, QWidget* parent)
    : QWidget(parent), model_(model), store_(store), actions_(std::move(actions)) {
  static const bool installed = [] {
    QAccessible::installFactory(cardFactory);
    return true;
  }();
  Q_UNUSED(installed);
  setMouseTracking(true);
  setAttribute(Qt::WA_Hover);
  // Reached by Tab and the arrows (the board keeps one card in Tab's way);
  // a click opens the note instead of taking the keyboard.
  setFocusPolicy(Qt::TabFocus);
  connect(&model_, &StickyPanelModel::copiedChanged, this, [this] { update(); });
}

int StickyCard::tiltIndex(const std::string& id) {
  const std::optional<std::string> canonical = uuid::parse(id);
  if (!canonical) return 0;
  auto byteAt = [&](std::size_t index) { return std::stoi(canonical->substr(index, 2), nullptr, 16); };
  // Byte 0 is the first pair of digits; byte 5 the second pair after the
  // first hyphen.
  return (byteAt(0) ^ byteAt(11)) % 7;
}

QString StickyCard::accessibleName(const StickyNote& note) {
  return colorLabel(note.color) + QStringLiteral(" note: ") + QString::fromStdString(note.text);
}

void StickyCard::setNote(const StickyNote& note) {
  if (note == note_) return;
  const bool sameText = note.text == note_.text && note.pinned == note_.pinned;
  note_ = note;
  if (!sameText) laidOutWidth_ = -1;
  layoutText();
  update();
}

QRectF StickyCard::body() const {
  return QRectF(kMargin, kMargin, width() - 2 * kMargin, height() - 2 * kMargin);
}

qreal StickyCard::textWidth() const { return body().width() - 26 - (note_.pinned ? 12 : 0); }

void StickyCard::setReveal(qreal reveal) {
  if (reveal == reveal_) return;
  reveal_ = reveal;
  update();
}

void StickyCard::setPresence(qreal presence) {
  if (presence == presence_) return;
  presence_ = presence;
  update();
}

void StickyCard::setHovering(bool hovering) {
  if (hovering == hovering_) return;
  hovering_ = hovering;
  update();
}

QString StickyCard::copyTitle() const {
  return model_.copied() == note_.id ? QStringLiteral("Copied") : QStringLiteral("Copy");
}

void StickyCard::resizeEvent(QResizeEvent*) { layoutText(); }

void StickyCard::layoutText() {
  const qreal width = textWidth();
  const QString text = QString::fromStdString(note_.text);
  if (width == laidOutWidth_ && text == laidOutText_) return;
  laidOutWidth_ = width;
  laidOutText_ = text;
  lines_.clear();
  if (width <= 0) return;
  const QFont font = Fonts::system(14, QFont::DemiBold);
  const QFontMetricsF metrics(font);
  constexpr int maxLines = 5;
  const QStringList paragraphs = text.split(QLatin1Char('\n'));
  bool more = false;
  for (qsizetype p = 0; p < paragraphs.size(); ++p) {
    if (int(lines_.size()) == maxLines) {
      more = true;
      break;
    }
    const QString& paragraph = paragraphs[p];
    QTextLayout layout(paragraph, font);
    layout.beginLayout();
    for (;;) {
      QTextLine line = layout.createLine();
      if (!line.isValid()) break;
      if (int(lines_.size()) == maxLines) {
        more = true;
        break;
      }
      line.setLineWidth(width);
      lines_.push_back(paragraph.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    if (paragraph.isEmpty() && int(lines_.size()) < maxLines) lines_.push_back(QString());
    if (more) break;
  }
  if (more && !lines_.empty()) {
    QString& last = lines_.back();
    last = metrics.elidedText(last + QStringLiteral("…"), Qt::ElideRight, width);
  }
}

QRectF StickyCard::copyRect() const {
  const QRectF b = body();
  const QFont font = Fonts::monospaced(11);
  const QFontMetricsF metrics(font);
  const qreal w = metrics.horizontalAdvance(copyTitle());
  const qreal h = metrics.height();
  return QRectF(b.right() - 13 - w, b.bottom() - 10 - h, w, h);
}

QPointF StickyCard::untilted(QPointF point) const {
  QTransform t;
  const QPointF c = body().center();
  t.translate(c.x(), c.y());
  t.rotate(tilt(note_.id));
  t.translate(-c.x(), -c.y());
  return t.inverted().map(point);
}

StickyCard::Look StickyCard::look() const {
  Look look;
  look.size = size();
  look.id = note_.id;
  look.color = note_.color;
  look.pinned = note_.pinned;
  look.text = laidOutText_;
  look.day = actions_.day ? actions_.day(note_.edited) : QString();
  look.copyTitle = copyTitle();
  look.hovering = hovering_;
  look.hoveringCopy = hoveringCopy_;
  look.paper = StickyPanelModel::paper(note_.color, Theme::appearanceOf(this));
  look.drop = Theme::drop.in(this);
  look.edge = Theme::edge.in(this);
  if (ButtonKeys::showsFocus(this)) look.ring = Tint::of(this);
  return look;
}

void StickyCard::paintEvent(QPaintEvent*) {
  if (drawnOpacity() <= 0) return;
  QPainter p(this);
  // The picture is made for the pixels it is copied onto: those of the
  // device painted on (a grab or a render at another scale than the
  // screen's), and where a scale puts the card between two pixels, the
  // card's own fraction of a pixel, so that the copy shows what painting
  // afresh would. While the card moves, fades or flies in, the picture it
  // has is copied wherever it lands; once it rests, it is made again for
  // where it rests.
  const QTransform device = p.deviceTransform();
  const bool kept = Paint::picturesKept() && device.type() <= QTransform::TxScale && device.m11() > 0 &&
                    device.m11() == device.m22();
  Look now = look();
  now.pixelRatio = device.m11();
  if (pictureLook_ && (moving_ || reveal_ < 1 || presence_ < 1)) {
    now.fraction = pictureLook_->fraction;
  } else {
    const auto fraction = [](qreal at) { return std::round((at - std::floor(at)) * 64) / 64; };
    now.fraction = QPointF(fraction(device.dx()), fraction(device.dy()));
  }
  if (kept && (!pictureLook_ || *pictureLook_ != now)) drawPicture(now);
  p.setOpacity(drawnOpacity());
  // Filtered while it flies in or grows: a fraction of a point of offset is
  // drawn as such, not rounded away.
  if (reveal_ < 1 || presence_ < 1) p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.translate(0, -14 * (1 - reveal_));
  if (presence_ < 1) {
    // The tilt is in the picture; scaling about the body's centre commutes
    // with it.
    const QPointF c = body().center();
    p.translate(c);
    p.scale(drawnScale(), drawnScale());
    p.translate(-c);
  }
  if (kept) {
    p.drawPixmap(-now.fraction / now.pixelRatio, picture_);
    return;
  }
  // Painted afresh: pictures are off (a test compares the two), or the
  // painter turns or shears the card.
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  paintLook(p, now);
}

void StickyCard::setMoving(bool moving) {
  if (moving == moving_) return;
  moving_ = moving;
  // Come to rest, it is drawn for where it rests.
  if (!moving_) update();
}

void StickyCard::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // A card put aside comes back for another note.
  picture_ = QPixmap();
  pictureLook_.reset();
}

void StickyCard::drawPicture(const Look& look) {
  // A pixel more each way for the card's fraction of a pixel.
  const QSize pixels(int(std::ceil(look.size.width() * look.pixelRatio + look.fraction.x())),
                     int(std::ceil(look.size.height() * look.pixelRatio + look.fraction.y())));
  if (picture_.size() != pixels) picture_ = QPixmap(pixels);
  picture_.setDevicePixelRatio(look.pixelRatio);
  picture_.fill(Qt::transparent);
  pictureLook_ = look;
  ++picturesDrawn_;

  QPainter p(&picture_);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.translate(look.fraction / look.pixelRatio);
  paintLook(p, look);
}

void StickyCard::paintLook(QPainter& p, const Look& look) {
  p.save();
  const QRectF b = body();
  const QPointF c = b.center();
  p.translate(c);
  p.rotate(tilt(note_.id));
  p.translate(-c);
  const qreal shadow = look.hovering ? 6 : 4;
  const QColor ink = StickyPanelModel::ink();
  Paint::fillRounded(p, b.translated(shadow, shadow), kRadius, look.drop);
  Paint::fillRounded(p, b, kRadius, look.paper);

  // Text: semibold 14 with one point of extra line spacing, at most five lines.
  const QFont font = Fonts::system(14, QFont::DemiBold);
  const QFontMetricsF metrics(font);
  p.setFont(font);
  p.setPen(ink);
  qreal y = b.top() + 13;
  const qreal lineHeight = metrics.lineSpacing() + 1;
  for (const QString& line : lines_) {
    p.drawText(QPointF(b.left() + 13, y + metrics.ascent()), line);
    y += lineHeight;
  }

  // Footer: the day, then the copy button on the right.
  const QFont mono = Fonts::monospaced(11);
  const QFontMetricsF monoMetrics(mono);
  p.setFont(mono);
  QColor footer = ink;
  footer.setAlphaF(0.62f);
  const QRectF copy = copyRect();
  p.setPen(footer);
  p.drawText(QRectF(b.left() + 13, copy.top(), copy.left() - 4 - (b.left() + 13), copy.height()),
             Qt::AlignLeft | Qt::AlignVCenter,
             monoMetrics.elidedText(look.day, Qt::ElideRight, copy.left() - 4 - (b.left() + 13)));
  QColor copyColor = ink;
  copyColor.setAlphaF(look.hoveringCopy ? 0.9f : 0.62f);
  QFont copyFont = mono;
  copyFont.setUnderline(look.hoveringCopy);
  p.setFont(copyFont);
  p.setPen(copyColor);
  p.drawText(copy, Qt::AlignCenter, look.copyTitle);

  if (note_.pinned) {
    QColor pin = ink;
    pin.setAlphaF(0.55f);
    const qreal side = SymbolIcon::boxSide(10);
    SymbolIcon::paint(p, QRectF(b.right() - 9 - side, b.top() + 9, side, side), "pin.fill", 10, pin,
                      QFont::DemiBold);
  }
  Paint::strokeInside(p, b, kRadius, look.edge, 1.5);
  // The keyboard's ring stands clear of the card's edge (2 to 4 points out),
  // over its shadow.
  if (look.ring.isValid()) ButtonKeys::paintRing(p, b.adjusted(-6.5, -6.5, 6.5, 6.5), kRadius + 6.5, this);
  p.restore();
}

void StickyCard::keyPressEvent(QKeyEvent* event) {
  if (ButtonKeys::asksForMenu(*event)) {
    if (!HeldKeys::isRepeat(*event)) showMenu();
    event->accept();
    return;
  }
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Select:
      if (modifiers != Qt::NoModifier) break;
      // A held key opens the note once.
      if (!HeldKeys::isRepeat(*event)) {
        openEditor(true);
        emit openedByKeys();
      }
      event->accept();
      return;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
      if (modifiers != Qt::NoModifier) break;
      emit navigate(event->key());
      event->accept();
      return;
    default:
      break;
  }
  QWidget::keyPressEvent(event);
}

void StickyCard::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  update();
}

void StickyCard::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update();
}

void StickyCard::mouseMoveEvent(QMouseEvent* event) {
  const QPointF at = untilted(event->position());
  setHovering(body().contains(at));
  const bool overCopy = copyRect().contains(at);
  if (overCopy != hoveringCopy_) {
    hoveringCopy_ = overCopy;
    update();
  }
}

void StickyCard::leaveEvent(QEvent*) {
  hoveringCopy_ = false;
  setHovering(false);
}

void StickyCard::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  pressedCopy_ = copyRect().contains(untilted(event->position()));
  event->accept();
}

void StickyCard::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  const QPointF at = untilted(event->position());
  if (!body().contains(at)) return;
  if (pressedCopy_ && copyRect().contains(at)) {
    copyNote();
    return;
  }
  openEditor(true);
}

void StickyCard::openEditor(bool animated) { model_.setEditing(note_.id, animated); }

void StickyCard::copyNote() { model_.copy(note_); }

void StickyCard::deleteNote() { model_.deleteNote(note_.id); }

void StickyCard::fillMenu(QMenu& menu) {
  const StickyNote note = note_;
  StickyPanelModel* model = &model_;
  StickyNoteStore* store = &store_;
  menu.addAction(QStringLiteral("Copy"), this, [model, note] { model->copy(note); });
  menu.addAction(QStringLiteral("Edit"), this, [model, id = note.id] { model->setEditing(id, false); });
  QMenu* colours = menu.addMenu(QStringLiteral("Colour"));
  for (StickyNote::Color color : sticky_color::allCases) {
    colours->addAction(colorLabel(color), this, [store, color, id = note.id] {
      store->update(id, [color](StickyNote& n) { n.color = color; });
    });
  }
  menu.addAction(note.pinned ? QStringLiteral("Unpin") : QStringLiteral("Pin to the Front"), this,
                 [store, id = note.id] { store->update(id, [](StickyNote& n) { n.pinned = !n.pinned; }); });
  auto ask = actions_.askAbout;
  menu.addAction(QStringLiteral("Ask Velmo About It"), this, [ask, note] {
    if (ask) ask(note);
  });
  menu.addSeparator();
  QAction* remove = menu.addAction(QStringLiteral("Delete"), this, [model, id = note.id] { model->deleteNote(id); });
  MenuStyle::setDestructive(remove);
}

void StickyCard::contextMenuEvent(QContextMenuEvent* event) {
  // The Menu key's menu opens where the card is, wherever the pointer is.
  if (event->reason() == QContextMenuEvent::Keyboard) {
    showMenu();
    return;
  }
  if (!body().contains(untilted(event->pos()))) return;
  openMenuAt(event->globalPos());
}

void StickyCard::showMenu() { openMenuAt(mapToGlobal(body().center().toPoint())); }

void StickyCard::openMenuAt(QPoint global) {
  QMenu menu(this);
  fillMenu(menu);
  menu.exec(global);
}

// --- Swatches ---------------------------------------------------------------------------

namespace {

class Chip : public QAbstractButton {
 public:
  Chip(StickyNote::Color color, QWidget* parent) : QAbstractButton(parent), color_(color) {
    setFixedSize(Swatches::kChip, Swatches::kChip);
    setToolTip(colorLabel(color));
    setAccessibleName(colorLabel(color));
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QAbstractButton::pressed, this, [this] { press_.animateTo(1, 220); });
    connect(this, &QAbstractButton::released, this, [this] { press_.animateTo(0, 220); });
  }
  void setSelected(bool selected) {
    setCheckable(true);
    setChecked(selected);
    // Only the selected chip stands in Tab's way; the arrows reach the rest.
    setFocusPolicy(selected ? Qt::TabFocus : Qt::NoFocus);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal scale = 1 - 0.06 * press_.value();
    p.setOpacity(1 - 0.15 * press_.value());
    const QPointF c = QRectF(rect()).center();
    p.translate(c);
    p.scale(scale, scale);
    p.translate(-c);
    const QRectF ring(0, 0, Swatches::kChip, Swatches::kChip);
    if (isChecked()) Paint::strokeInside(p, ring, 6, Theme::ink.in(this), 2);
    const QRectF chip = ring.adjusted(3, 3, -3, -3);
    Paint::fillRounded(p, chip, 4, StickyPanelModel::paper(color_, Theme::appearanceOf(this)));
    Paint::strokeInside(p, chip, 4, Theme::edge.in(this), 1.5);
    // The keyboard's mark: a dot of the tint in the middle of the chip (the
    // ring around it already says which colour is chosen).
    if (ButtonKeys::showsFocus(this)) {
      p.setPen(Qt::NoPen);
      p.setBrush(Tint::of(this));
      p.drawEllipse(chip.center(), 4, 4);
    }
  }
  void nextCheckState() override {}
  void keyPressEvent(QKeyEvent* event) override {
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    const int key = event->key();
    if (plain && (key == Qt::Key_Left || key == Qt::Key_Up || key == Qt::Key_Right || key == Qt::Key_Down)) {
      if (auto* swatches = qobject_cast<Swatches*>(parentWidget()))
        swatches->step(key == Qt::Key_Left || key == Qt::Key_Up ? -1 : 1);
      event->accept();
      return;
    }
    if (!ButtonKeys::keyPress(this, event)) QAbstractButton::keyPressEvent(event);
  }
  void focusInEvent(QFocusEvent* event) override {
    QAbstractButton::focusInEvent(event);
    update();
  }
  void focusOutEvent(QFocusEvent* event) override {
    QAbstractButton::focusOutEvent(event);
    update();
  }

 private:
  StickyNote::Color color_;
  AnimatedValue press_{this, 0};
};

}  // namespace

Swatches::Swatches(QWidget* parent) : QWidget(parent) {
  const int count = int(sticky_color::allCases.size());
  setFixedSize(count * kChip + (count - 1) * kSpacing, kChip);
  int x = 0;
  for (StickyNote::Color color : sticky_color::allCases) {
    auto* chip = new Chip(color, this);
    chip->move(x, 0);
    x += kChip + kSpacing;
    chips_.push_back(chip);
    connect(chip, &QAbstractButton::clicked, this, [this, color] {
      setSelection(color);
      emit chosen(color);
    });
  }
  setSelection(selection_);
}

void Swatches::setSelection(StickyNote::Color color) {
  selection_ = color;
  for (std::size_t i = 0; i < chips_.size(); ++i)
    static_cast<Chip*>(chips_[i])->setSelected(sticky_color::allCases[i] == color);
}

QAbstractButton* Swatches::chip(StickyNote::Color color) const { return chips_[std::size_t(color)]; }

void Swatches::step(int by) {
  const int count = int(sticky_color::allCases.size());
  const int at = (int(selection_) + by % count + count) % count;
  const StickyNote::Color color = sticky_color::allCases[std::size_t(at)];
  const bool hadKeyboard = isAncestorOf(QApplication::focusWidget());
  setSelection(color);
  if (hadKeyboard) chip(color)->setFocus(Qt::ShortcutFocusReason);
  emit chosen(color);
}

// --- SquareKey --------------------------------------------------------------------------

SquareKey::SquareKey(const QString& symbol, const QString& help, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFixedSize(sizeHint());
  setHelp(help);
  // Tab reaches it; a click leaves the keyboard where it was (in the text).
  setFocusPolicy(Qt::TabFocus);
  connect(this, &QAbstractButton::pressed, this, &SquareKey::followDown);
  connect(this, &QAbstractButton::released, this, &SquareKey::followDown);
}

void SquareKey::setSymbol(const QString& symbol) {
  if (symbol == symbol_) return;
  symbol_ = symbol;
  update();
}

void SquareKey::setHelp(const QString& help) {
  setToolTip(help);
  setAccessibleName(help);
}

void SquareKey::setOn(bool on) {
  if (on == on_) return;
  on_ = on;
  followDown();
  update();
}

void SquareKey::setLive(bool live) {
  live_ = live;
  update();
}

void SquareKey::setHovering(bool hovering) {
  hovering_ = hovering;
  update();
}

void SquareKey::followDown() {
  const bool down = on_ || (isDown() && isEnabled());
  offset_.animateTo(down ? kDown : 0, 60, QEasingCurve::OutCubic);
}

QRectF SquareKey::faceRect() const { return QRectF(0, offset_.value(), kFace, kFace); }

bool SquareKey::hitButton(const QPoint& pos) const { return faceRect().contains(pos); }

void SquareKey::enterEvent(QEnterEvent* event) {
  setHovering(true);
  QAbstractButton::enterEvent(event);
}

void SquareKey::leaveEvent(QEvent* event) {
  setHovering(false);
  QAbstractButton::leaveEvent(event);
}

void SquareKey::changeEvent(QEvent* event) {
  QAbstractButton::changeEvent(event);
  if (event->type() == QEvent::EnabledChange) {
    followDown();
    update();
  }
}

void SquareKey::keyPressEvent(QKeyEvent* event) {
  if (!ButtonKeys::keyPress(this, event)) QAbstractButton::keyPressEvent(event);
}

void SquareKey::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  Paint::withOpacity(painter, size(), isEnabled() ? 1.0 : kDisabledOpacity, [this](QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    const bool lit = on_ && live_;
    const QColor ledge = on_ && !live_ ? Theme::keyLedge.in(this) : Theme::edge.in(this);
    QColor face = hovering_ && isEnabled() ? Theme::well.in(this) : Theme::paper.in(this);
    QColor outline = Theme::edge.in(this);
    QColor label = Theme::ink.in(this);
    if (lit) {
      face = outline = Theme::signal.in(this);
      label = Qt::white;
    } else if (on_) {
      face = Theme::ink.in(this);
      label = Theme::onInk.in(this);
    }
    Paint::fillRounded(p, QRectF(0, kLedge, kFace, kFace), kRadius, ledge);
    const QRectF faceRect = this->faceRect();
    Paint::fillRounded(p, faceRect, kRadius, face);
    Paint::strokeInside(p, faceRect, kRadius, outline, 1.5);
    if (ButtonKeys::showsFocus(this)) ButtonKeys::paintRing(p, faceRect, kRadius, this, face);
    paintLabel(p, faceRect, label);
  });
}

void SquareKey::paintLabel(QPainter& p, const QRectF& face, const QColor& color) {
  const qreal side = SymbolIcon::boxSide(13);
  SymbolIcon::paint(p, QRectF(face.center().x() - side / 2, face.center().y() - side / 2, side, side),
                    symbol_.toStdString(), 13, color, QFont::DemiBold);
}

// --- MicKey -----------------------------------------------------------------------------

namespace {

// The level ring around an active microphone key: a layer of the key's
// parent under the key, taking no clicks; it asks the key where to draw.
class MicRing : public QWidget {
 public:
  MicRing(MicKey* key, QWidget* parent) : QWidget(parent), key_(key) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!key_ || !key_->isActive() || !key_->isVisible()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    Paint::strokeInside(p, key_->ringRect().translated(-pos()), 10, Theme::signal.in(this, 0.45), 2);
  }

 private:
  QPointer<MicKey> key_;
};

}  // namespace

MicKey::MicKey(QWidget* parent) : SquareKey(QStringLiteral("mic.fill"), QStringLiteral("Talk to write"), parent) {
  setLive(true);
  setAccessibleName(QStringLiteral("Dictate"));
  spin_ = new QTimer(this);
  spin_->setInterval(80);
  connect(spin_, &QTimer::timeout, this, [this] {
    spinStep_ = (spinStep_ + 1) % 12;
    update();
  });
}

MicKey::~MicKey() { delete ring_.data(); }

void MicKey::setState(bool active, bool busy, double level) {
  const bool changed = active != active_ || busy != busy_;
  active_ = active;
  busy_ = busy;
  setOn(active);
  setEnabled(!busy);
  setSymbol(active ? QStringLiteral("stop.fill") : QStringLiteral("mic.fill"));
  setToolTip(active ? QStringLiteral("Stop and write it down") : QStringLiteral("Talk to write"));
  setAccessibleName(active ? QStringLiteral("Stop dictating") : QStringLiteral("Dictate"));
  level_.animateTo(active ? std::clamp(level, 0.0, 1.0) : 0, 80, QEasingCurve::OutCubic);
  if (busy && !spin_->isActive()) spin_->start();
  if (!busy) spin_->stop();
  if (changed) update();
  placeRing();
}

qreal MicKey::ringReach() const { return 3 + 4 * level_.value(); }

QRectF MicKey::ringRect() const {
  const qreal reach = ringReach();
  QWidget* host = host_ ? host_.data() : parentWidget();
  const QPointF at = host ? QPointF(mapTo(host, QPoint(0, 0))) : QPointF(pos());
  return QRectF(at, QSizeF(size())).adjusted(-reach, -reach, reach, reach).translated(0, 1);
}

void MicKey::setRingHost(QWidget* host) {
  host_ = host;
  // The key's own parent moves inside the host as the host's layout changes.
  if (parentWidget() != nullptr && parentWidget() != host) parentWidget()->installEventFilter(this);
  delete ring_.data();
  placeRing();
}

void MicKey::placeRing() {
  QWidget* host = host_ ? host_.data() : parentWidget();
  if (host == nullptr) return;
  if (!ring_) ring_ = new MicRing(this, host);
  // The layer covers the farthest reach (7 points, moved 1 down); only the
  // drawing inside it follows the level.
  const QPoint at = mapTo(host, QPoint(0, 0));
  ring_->setGeometry(QRect(at, size()).adjusted(-8, -8, 8, 9));
  ring_->setVisible(active_ && isVisible());
  ring_->raise();
  ring_->update();
}

void MicKey::paintEvent(QPaintEvent* event) {
  SquareKey::paintEvent(event);
  if (ring_) ring_->update();
}

bool MicKey::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) placeRing();
  return SquareKey::eventFilter(watched, event);
}

void MicKey::moveEvent(QMoveEvent* event) {
  SquareKey::moveEvent(event);
  placeRing();
}

void MicKey::showEvent(QShowEvent* event) {
  SquareKey::showEvent(event);
  placeRing();
}

void MicKey::hideEvent(QHideEvent* event) {
  SquareKey::hideEvent(event);
  if (ring_) ring_->hide();
}

void MicKey::paintLabel(QPainter& p, const QRectF& face, const QColor& color) {
  if (!busy_) return SquareKey::paintLabel(p, face, color);
  // A small spinner: twelve spokes, the newest darkest.
  p.save();
  p.translate(face.center());
  for (int i = 0; i < 12; ++i) {
    QColor spoke = color;
    spoke.setAlphaF(float(0.15 + 0.85 * ((i + 12 - spinStep_) % 12) / 11.0));
    p.setPen(QPen(spoke, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(0, -4), QPointF(0, -7));
    p.rotate(30);
  }
  p.restore();
}

}  // namespace velmo
