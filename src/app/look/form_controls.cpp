#include "app/look/form_controls.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QAction>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QTimer>
#include <QVariant>
#include <algorithm>
#include <cmath>

#include "app/look/accessible_lists.h"
#include "app/look/fonts.h"
#include "app/look/motion.h"
#include "app/look/painting.h"
#include "app/look/symbol_icon.h"
#include "app/look/text_lines.h"
#include "app/look/theme.h"

namespace velmo {

namespace {

constexpr const char* kTintProperty = "velmoTint";

QColor withAlpha(QColor color, qreal alpha) {
  color.setAlphaF(float(alpha));
  return color;
}

// The hairline of fields and pickers: ink at 25 %.
QColor fieldBorder(const QWidget* w) { return Theme::ink.in(w, 0.25); }

}  // namespace

// --- Tint ---------------------------------------------------------------------------

QColor Tint::of(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    const QVariant tint = w->property(kTintProperty);
    if (tint.isValid()) return tint.value<QColor>();
  }
  return Theme::ink.in(widget);
}

void Tint::set(QWidget* widget, std::optional<QColor> color) {
  if (!widget) return;
  widget->setProperty(kTintProperty, color ? QVariant::fromValue(*color) : QVariant());
  widget->update();
  for (QWidget* child : widget->findChildren<QWidget*>()) child->update();
}

// --- CaptionLabel -------------------------------------------------------------------

CaptionLabel::CaptionLabel(const QString& text, Tone tone, QWidget* parent) : SteadyLabel(text, parent), tone_(tone) {
  setTextFormat(Qt::PlainText);
  setFont(Fonts::system(kFontSize));
  setWordWrap(true);
  setTextInteractionFlags(Qt::NoTextInteraction);
}

CaptionLabel::~CaptionLabel() = default;

void CaptionLabel::setTone(Tone tone) {
  if (tone_ == tone) return;
  tone_ = tone;
  update();
}

void CaptionLabel::setMaximumLines(int lines) {
  maximumLines_ = std::max(0, lines);
  updateGeometry();
  update();
}

CaptionLabel::Measured& CaptionLabel::measuredAt(int width) const {
  const QString shown = text();
  const QFont shownIn = font();
  const QMargins m = contentsMargins();
  for (Measured& entry : measured_) {
    if (entry.width == width && entry.maximumLines == maximumLines_ && entry.margin == margin() &&
        entry.margins == m && entry.wrap == wordWrap() && entry.indent == indent() && entry.text == shown &&
        entry.font == shownIn)
      return entry;
  }
  Measured& entry = measured_[nextMeasured_];
  nextMeasured_ = (nextMeasured_ + 1) % int(std::size(measured_));
  entry = Measured{shown, shownIn, m, margin(), wordWrap(), indent(), maximumLines_, width, std::nullopt, std::nullopt};
  return entry;
}

QStringList CaptionLabel::shownLines(int width) const {
  Measured& entry = measuredAt(width);
  if (!entry.lines) {
    ++measures_;
    const qreal room = std::max(1, width - entry.margins.left() - entry.margins.right() - 2 * entry.margin);
    entry.lines = wrapped().lines(room, maximumLines_ > 0 ? maximumLines_ : 1 << 20);
  }
  return *entry.lines;
}

int CaptionLabel::heightForWidth(int width) const {
  ++heightAsks_;
  Measured& entry = measuredAt(width);
  if (entry.height) return *entry.height;
  if (maximumLines_ <= 0 || entry.text.isEmpty()) {
    ++measures_;
    // QLabel would lay the whole text out again for each new width.
    const std::optional<QSize> own = width >= 0 ? ownSizeForWidth(width) : std::nullopt;
    return *(entry.height = own ? own->height() : QLabel::heightForWidth(width));
  }
  const QMargins m = entry.margins;
  const int lines = std::max<int>(1, int(shownLines(width).size()));
  const int capped = int(std::ceil(QFontMetricsF(font()).lineSpacing() * lines)) + m.top() + m.bottom() + 2 * margin();
  // The lines are drawn a line's spacing apart, so that is their height.
  return *(entry.height = capped);
}

TextLines::WrappedText& CaptionLabel::wrapped() const {
  if (!wrapped_ || wrapped_->text() != text() || wrapped_->font() != font())
    wrapped_ = std::make_unique<TextLines::WrappedText>(text(), font());
  return *wrapped_;
}

TextLines::WrappedText* CaptionLabel::ownMeasure() const {
  ensurePolished();
  const Qt::Alignment align = alignment();
  if (!wordWrap() || text().isEmpty() || textFormat() != Qt::PlainText ||
      textInteractionFlags() != Qt::NoTextInteraction || buddy() || indent() > 0 || frameWidth() != 0 ||
      !pixmap().isNull() || (align & (Qt::AlignRight | Qt::AlignBottom | Qt::AlignJustify)) ||
      layoutDirection() == Qt::RightToLeft)
    return nullptr;
  TextLines::WrappedText& words = wrapped();
  if (!words.measuredByWords()) return nullptr;
  // A line that starts with spaces is measured by the layout its own way.
  const QString& shown = words.text();
  for (qsizetype i = 0; i < shown.size(); ++i)
    if ((i == 0 || shown[i - 1] == QLatin1Char('\n')) && shown[i].isSpace() && shown[i] != QLatin1Char('\n'))
      return nullptr;
  return &words;
}

QSize CaptionLabel::sizeForWidth(TextLines::WrappedText& words, int width) const {
  const QFontMetrics metrics(font());
  const QFontMetricsF exact(font());
  const QMargins m = contentsMargins();
  const QSize margins(m.left() + m.right(), m.top() + m.bottom());
  const int extra = 2 * margin();
  // The box of the lines at a width, each line set on a whole pixel.
  const auto box = [&](int width) {
    const TextLines::WrappedText::Extent lines = words.extent(std::max(0, width));
    qreal height = -exact.leading();
    for (int i = 0; i < lines.lines; ++i) height = std::ceil(height + exact.leading()) + exact.height();
    return QSize(int(std::ceil(lines.widest)), int(std::ceil(std::max<qreal>(0, height))));
  };
  if (minimumWidth() > 0) width = std::max(width, minimumWidth());
  const bool tryWidth = width < 0;
  if (tryWidth) width = std::min(metrics.averageCharWidth() * 80, maximumSize().width());
  width -= extra + margins.width();
  QSize lines = box(width);
  // A short text is offered narrower, on more lines.
  if (tryWidth && lines.height() < 4 * metrics.lineSpacing() && lines.width() > width / 2) lines = box(width / 2);
  if (tryWidth && lines.height() < 2 * metrics.lineSpacing() && lines.width() > width / 4) lines = box(width / 4);
  return (QSize(lines.width() + extra, lines.height() + extra) + margins).expandedTo(minimumSize());
}

std::optional<QSize> CaptionLabel::ownSizeForWidth(int width) const {
  TextLines::WrappedText* words = ownMeasure();
  if (words == nullptr) return std::nullopt;
  return sizeForWidth(*words, width);
}

std::optional<CaptionLabel::Hints> CaptionLabel::ownHints() const {
  TextLines::WrappedText* words = ownMeasure();
  if (words == nullptr) return std::nullopt;
  Hints hints;
  hints.size = sizeForWidth(*words, -1);
  hints.minimum = QSize(sizeForWidth(*words, 0).width(),
                        std::min(sizeForWidth(*words, QWIDGETSIZE_MAX).height(), hints.size.height()));
  return hints;
}

QSize CaptionLabel::sizeHint() const {
  const std::optional<Hints> own = ownHints();
  QSize hint = own ? own->size : QLabel::sizeHint();
  if (maximumLines_ > 0 && wordWrap()) hint.setHeight(std::min(hint.height(), heightForWidth(hint.width())));
  return hint;
}

QSize CaptionLabel::minimumSizeHint() const {
  const std::optional<Hints> own = ownHints();
  return own ? own->minimum : QLabel::minimumSizeHint();
}

void CaptionLabel::paintEvent(QPaintEvent* event) {
  QColor color;
  switch (tone_) {
    case Tone::secondary:
      color = Theme::secondary(this);
      break;
    case Tone::signal:
      color = Theme::signal.in(this);
      break;
    case Tone::ink:
      color = Theme::ink.in(this);
      break;
  }
  QPalette p = palette();
  p.setColor(QPalette::WindowText, color);
  if (p != palette()) setPalette(p);
  if (maximumLines_ <= 0) {
    SteadyLabel::paintEvent(event);
    return;
  }
  // Drawn line by line: a label squeezed into its line limit never slides
  // its first line up or slices its last.
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(color);
  const QRect box = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  const QFontMetricsF metrics(font());
  const QStringList lines = shownLines(width());
  // Lines that fit are placed by the alignment; never above the top.
  const qreal room = box.height() - metrics.lineSpacing() * qreal(lines.size());
  qreal y = box.top();
  if (room > 0 && (alignment() & Qt::AlignVCenter)) y += std::floor(room / 2);
  if (room > 0 && (alignment() & Qt::AlignBottom)) y += std::floor(room);
  for (const QString& line : lines) {
    painter.drawText(QRectF(box.left(), y, box.width(), metrics.lineSpacing()),
                     int(alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter, line);
    y += metrics.lineSpacing();
  }
}

// --- LinkLabel ----------------------------------------------------------------------

LinkLabel::LinkLabel(const QString& text, qreal fontSize, Tone tone, bool underlined, QWidget* parent)
    : QAbstractButton(parent), fontSize_(fontSize), tone_(tone), underlined_(underlined) {
  setText(text);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  setAccessibleName(text);
}

QFont LinkLabel::linkFont() const {
  QFont font = Fonts::system(fontSize_);
  font.setUnderline(underlined_);
  return font;
}

QSize LinkLabel::sizeHint() const {
  const QFontMetricsF metrics(linkFont());
  return QSize(int(std::ceil(metrics.horizontalAdvance(text()))) + 1, int(std::ceil(metrics.height())));
}

void LinkLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QColor color = tone_ == Tone::tint ? Tint::of(this) : Theme::ink.in(this);
  if (isDown()) color = withAlpha(color, 0.7);
  if (!isEnabled()) color = withAlpha(color, 0.4);
  p.setFont(linkFont());
  p.setPen(color);
  p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
  if (hasFocus()) {
    p.setPen(QPen(withAlpha(color, 0.5), 1, Qt::DotLine));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

// --- TextField ----------------------------------------------------------------------

TextField::TextField(const QString& placeholder, QWidget* parent) : QLineEdit(parent) {
  setPlaceholderText(placeholder);
  setFrame(false);
  setFont(Fonts::system(13));
  setTextMargins(7, 0, 7, 0);
  setFixedHeight(kHeight);
  // The frame below is ours; the line edit only draws its text.
  QPalette p = palette();
  p.setColor(QPalette::Base, Qt::transparent);
  setPalette(p);
  setAttribute(Qt::WA_MacShowFocusRect, false);
}

void TextField::setTextIfChanged(const QString& value) {
  if (text() != value) setText(value);
}

QSize TextField::sizeHint() const { return {200, kHeight}; }

void TextField::paintEvent(QPaintEvent* event) {
  {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    Paint::fillRounded(p, box, kRadius, isEnabled() ? Theme::paper.in(this) : Theme::well.in(this));
    if (hasFocus()) {
      Paint::strokeInside(p, box, kRadius, Tint::of(this), 1.5);
    } else {
      Paint::strokeInside(p, box, kRadius, fieldBorder(this), 1);
    }
  }
  // Text, placeholder and cursor take the theme's colours.
  QPalette pal = palette();
  const QColor ink = Theme::ink.in(this);
  const QColor placeholder = Theme::ink.in(this, 0.4);
  if (pal.color(QPalette::Text) != ink || pal.color(QPalette::PlaceholderText) != placeholder) {
    pal.setColor(QPalette::Text, ink);
    pal.setColor(QPalette::PlaceholderText, placeholder);
    setPalette(pal);
  }
  QLineEdit::paintEvent(event);
}

// --- SegmentedPicker ----------------------------------------------------------------

SegmentedPicker::SegmentedPicker(const QStringList& titles, QWidget* parent) : QWidget(parent), titles_(titles) {
  setFocusPolicy(Qt::StrongFocus);
  setFont(Fonts::system(kFontSize, QFont::Medium));
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  if (!titles_.isEmpty()) current_ = 0;
  // Readers see a list of the segments, the chosen one selected.
  AccessibleRows::install(
      this,
      [this] {
        std::vector<AccessibleRows::Row> rows;
        for (int i = 0; i < titles_.size(); ++i) rows.push_back({titles_[i], {}, segmentRect(i).toAlignedRect()});
        return rows;
      },
      [this] { return current_; });
}

void SegmentedPicker::setCurrentIndex(int index) {
  if (index < -1 || index >= titles_.size() || index == current_) return;
  current_ = index;
  update();
  AccessibleRows::changed(this);
}

QList<qreal> SegmentedPicker::segmentWidths(qreal total) const {
  // Each segment gets its text's width plus an equal share of what is left.
  const QFontMetricsF metrics(Fonts::system(kFontSize, QFont::DemiBold));
  QList<qreal> widths;
  qreal natural = 0;
  for (const QString& t : titles_) {
    widths.append(metrics.horizontalAdvance(t));
    natural += widths.last();
  }
  const qreal extra = titles_.isEmpty() ? 0 : std::max<qreal>(0, total - natural) / titles_.size();
  for (qreal& w : widths) w += extra;
  return widths;
}

QRectF SegmentedPicker::segmentRect(int index) const {
  if (index < 0 || index >= titles_.size()) return {};
  const QRectF track = QRectF(rect()).adjusted(2, 2, -2, -2);
  const QList<qreal> widths = segmentWidths(track.width());
  qreal x = track.left();
  for (int i = 0; i < index; ++i) x += widths[i];
  return QRectF(x, track.top(), widths[index], track.height());
}

QSize SegmentedPicker::sizeHint() const {
  const QFontMetricsF metrics(Fonts::system(kFontSize, QFont::DemiBold));
  qreal width = 4;
  for (const QString& t : titles_) width += metrics.horizontalAdvance(t) + 20;
  return {int(std::ceil(width)), kHeight};
}

QSize SegmentedPicker::minimumSizeHint() const {
  const QFontMetricsF metrics(Fonts::system(kFontSize, QFont::DemiBold));
  qreal width = 4;
  for (const QString& t : titles_) width += metrics.horizontalAdvance(t) + 8;
  return {int(std::ceil(width)), kHeight};
}

void SegmentedPicker::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  Paint::withOpacity(p, size(), isEnabled() ? 1.0 : 0.45, [&](QPainter& q) {
    const QRectF track = QRectF(rect());
    Paint::fillRounded(q, track, 7, Theme::well.in(this));
    Paint::strokeInside(q, track, 7, Theme::edge.in(this), 1.5);
    for (int i = 0; i < titles_.size(); ++i) {
      const QRectF segment = segmentRect(i);
      const bool selected = i == current_;
      if (selected) Paint::fillRounded(q, segment, 5, Tint::of(this));
      q.setFont(Fonts::system(kFontSize, selected ? QFont::DemiBold : QFont::Medium));
      q.setPen(selected ? Theme::onInk.in(this) : Theme::ink.in(this, 0.8));
      q.drawText(segment, Qt::AlignCenter, titles_[i]);
      if (!selected && i > 0 && i - 1 != current_) {
        q.fillRect(QRectF(segment.left() - 0.5, segment.top() + 5, 1, segment.height() - 10),
                   Theme::ink.in(this, 0.15));
      }
    }
    if (hasFocus() && current_ >= 0) {
      q.setPen(QPen(Theme::ink.in(this, 0.5), 1, Qt::DotLine));
      q.setBrush(Qt::NoBrush);
      q.drawRoundedRect(segmentRect(current_).adjusted(1, 1, -1, -1), 4, 4);
    }
  });
}

void SegmentedPicker::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  for (int i = 0; i < titles_.size(); ++i) {
    if (segmentRect(i).contains(event->position())) {
      choose(i);
      return;
    }
  }
}

void SegmentedPicker::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Left && current_ > 0) return choose(current_ - 1);
  if (event->key() == Qt::Key_Right && current_ + 1 < titles_.size()) return choose(current_ + 1);
  QWidget::keyPressEvent(event);
}

void SegmentedPicker::choose(int index) {
  if (index < 0 || index >= titles_.size()) return;
  const bool changed = index != current_;
  current_ = index;
  update();
  if (changed) {
    AccessibleRows::changed(this);
    emit activated(index);
  }
}

// --- MenuPicker ---------------------------------------------------------------------

MenuPicker::MenuPicker(const QStringList& titles, QWidget* parent) : QAbstractButton(parent), titles_(titles) {
  setFont(Fonts::system(13));
  setFocusPolicy(Qt::StrongFocus);
  setFixedHeight(kHeight);
  // As wide as its longest choice where there is room; narrower, with the
  // shown choice cut short, where a row has less.
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  if (!titles_.isEmpty()) current_ = 0;
  connect(this, &QAbstractButton::clicked, this, &MenuPicker::showChoices);
}

void MenuPicker::setTitles(const QStringList& titles) {
  // A page fills its open editor again at every change of its list: the
  // same choices must not measure every title again.
  if (titles == titles_) return;
  titles_ = titles;
  if (current_ >= titles_.size()) current_ = titles_.isEmpty() ? -1 : 0;
  updateGeometry();
  update();
}

void MenuPicker::setCurrentIndex(int index) {
  if (index < -1 || index >= titles_.size()) return;
  const bool moved = index != current_;
  current_ = index;
  // Named after what it shows; said again only when that changed (the
  // title at the index may have).
  if (accessibleName() != shownText()) setAccessibleName(shownText());
  // The width is the widest choice's, whichever is chosen.
  if (moved) update();
}

void MenuPicker::setPlaceholder(const QString& text) {
  if (text == placeholder_) return;
  placeholder_ = text;
  updateGeometry();
  update();
}

void MenuPicker::setMenuTitle(const QString& title) {
  if (title == menuTitle_) return;
  menuTitle_ = title;
  setAccessibleName(title);
  updateGeometry();
  update();
}

QString MenuPicker::shownText() const {
  if (!menuTitle_.isEmpty()) return menuTitle_;
  return current_ >= 0 ? titles_[current_] : placeholder_;
}

void MenuPicker::setSymbols(const QStringList& symbols) {
  if (symbols == symbols_) return;
  symbols_ = symbols;
  updateGeometry();
  update();
}

void MenuPicker::setDividerBefore(int index) { dividerBefore_ = index; }

QString MenuPicker::shownSymbol() const {
  if (!menuTitle_.isEmpty() || current_ < 0 || current_ >= symbols_.size()) return {};
  return symbols_[current_];
}

void MenuPicker::showChoices() {
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setFont(Fonts::system(13));
  for (int i = 0; i < titles_.size(); ++i) {
    if (i == dividerBefore_) menu->addSeparator();
    QAction* action = menu->addAction(titles_[i]);
    if (i < symbols_.size() && !symbols_[i].isEmpty())
      action->setIcon(SymbolIcon::icon(symbols_[i].toStdString(), 13, Theme::ink.in(this)));
    action->setCheckable(menuTitle_.isEmpty());
    action->setChecked(menuTitle_.isEmpty() && i == current_);
    connect(action, &QAction::triggered, this, [this, i] {
      const bool changed = i != current_ || !menuTitle_.isEmpty();
      setCurrentIndex(i);
      if (changed) emit activated(i);
    });
  }
  menu->popup(mapToGlobal(QPoint(0, height())));
}

QSize MenuPicker::sizeHint() const {
  const QFontMetricsF metrics(font());
  qreal widest = metrics.horizontalAdvance(menuTitle_.isEmpty() ? placeholder_ : menuTitle_);
  if (menuTitle_.isEmpty()) {
    for (int i = 0; i < titles_.size(); ++i) {
      const bool symbol = i < symbols_.size() && !symbols_[i].isEmpty();
      widest = std::max(widest, metrics.horizontalAdvance(titles_[i]) + (symbol ? kSymbolRoom : 0));
    }
  }
  return {int(std::ceil(10 + widest + 8 + SymbolIcon::boxSide(11) + 8)), kHeight};
}

QSize MenuPicker::minimumSizeHint() const {
  // A menu button keeps its title whole; a picker shows at least the start
  // of its choice.
  const QSize natural = sizeHint();
  if (!menuTitle_.isEmpty()) return natural;
  return {std::min(natural.width(), kMinimumWidth), kHeight};
}

void MenuPicker::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  Paint::withOpacity(p, size(), isEnabled() ? 1.0 : 0.45, [&](QPainter& q) {
    const QRectF box = QRectF(rect());
    Paint::fillRounded(q, box, 6, underMouse() || isDown() ? Theme::well.in(this) : Theme::paper.in(this));
    Paint::strokeInside(q, box, 6, hasFocus() ? Tint::of(this) : fieldBorder(this), hasFocus() ? 1.5 : 1);
    const qreal side = SymbolIcon::boxSide(11);
    q.setFont(font());
    q.setPen(current_ >= 0 || !menuTitle_.isEmpty() ? Theme::ink.in(this) : Theme::ink.in(this, 0.4));
    qreal textLeft = 10;
    if (const QString symbol = shownSymbol(); !symbol.isEmpty()) {
      const qreal symbolSide = SymbolIcon::boxSide(13);
      SymbolIcon::paint(q, QRectF(textLeft, box.center().y() - symbolSide / 2, symbolSide, symbolSide),
                        symbol.toStdString(), 13, Theme::ink.in(this));
      textLeft += kSymbolRoom;
    }
    const QRectF textBox = box.adjusted(textLeft, 0, -(8 + side + 6), 0);
    shownText_.draw(q, textBox, Qt::AlignLeft | Qt::AlignVCenter,
                    shownText_.elided(shownText(), font(), Qt::ElideRight, textBox.width()).text);
    SymbolIcon::paint(q, QRectF(box.right() - 8 - side, box.center().y() - side / 2, side, side),
                      "chevron.up.chevron.down", 11, Theme::secondary(this), QFont::DemiBold);
  });
}

// --- FormSlider ---------------------------------------------------------------------

namespace {

// Readers hear the slider as one, set in percent, and can set it.
class SliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit SliderAccessible(FormSlider* slider) : QAccessibleWidget(slider, QAccessible::Slider) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QVariant currentValue() const override { return std::round(slider()->value() * 100); }
  void setCurrentValue(const QVariant& value) override { slider()->setValueAsUser(value.toDouble() / 100); }
  QVariant maximumValue() const override { return 100.0; }
  QVariant minimumValue() const override { return 0.0; }
  QVariant minimumStepSize() const override { return 5.0; }

 private:
  FormSlider* slider() const { return static_cast<FormSlider*>(widget()); }
};

QAccessibleInterface* sliderFactory(const QString&, QObject* object) {
  if (auto* slider = qobject_cast<FormSlider*>(object)) return new SliderAccessible(slider);
  return nullptr;
}

void tellReaders(FormSlider* slider) {
  if (!QAccessible::isActive()) return;
  QAccessibleValueChangeEvent event(slider, std::round(slider->value() * 100));
  QAccessible::updateAccessibility(&event);
}

}  // namespace

FormSlider::FormSlider(QWidget* parent) : QWidget(parent) {
  static const bool factory = (QAccessible::installFactory(sliderFactory), true);
  (void)factory;
  setFocusPolicy(Qt::StrongFocus);
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void FormSlider::setValue(double value) {
  value = std::clamp(value, 0.0, 1.0);
  if (value == value_) return;
  value_ = value;
  update();
  tellReaders(this);
}

void FormSlider::setValueAsUser(double value) {
  // A reader may send anything: no number sets nothing (clamping would keep
  // a NaN, which would then be saved).
  if (!std::isfinite(value)) return;
  moveTo(value);
}

namespace {
constexpr qreal kKnob = 14;
}

double FormSlider::valueAt(qreal x) const {
  const qreal left = kKnob / 2;
  const qreal width = std::max<qreal>(1, this->width() - kKnob);
  return std::clamp((x - left) / width, 0.0, 1.0);
}

void FormSlider::moveTo(double value) {
  value = std::clamp(value, 0.0, 1.0);
  if (value == value_) return;
  value_ = value;
  update();
  tellReaders(this);
  emit valueChanged(value_);
}

void FormSlider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  Paint::withOpacity(p, size(), isEnabled() ? 1.0 : 0.45, [&](QPainter& q) {
    const qreal cy = height() / 2.0;
    const QRectF track(kKnob / 2, cy - 2.5, width() - kKnob, 5);
    Paint::fillRounded(q, track, 2.5, Theme::well.in(this));
    const qreal x = kKnob / 2 + value_ * (width() - kKnob);
    Paint::fillRounded(q, QRectF(track.left(), track.top(), x - track.left(), track.height()), 2.5, Tint::of(this));
    Paint::strokeInside(q, track, 2.5, fieldBorder(this), 1);
    const QRectF knob(x - kKnob / 2, cy - kKnob / 2, kKnob, kKnob);
    Paint::fillRounded(q, knob, 3, Theme::paper.in(this));
    Paint::strokeInside(q, knob, 3, hasFocus() ? Tint::of(this) : Theme::edge.in(this), 1.5);
  });
}

void FormSlider::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) moveTo(valueAt(event->position().x()));
}

void FormSlider::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() & Qt::LeftButton) moveTo(valueAt(event->position().x()));
}

void FormSlider::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Down) return moveTo(value_ - 0.05);
  if (event->key() == Qt::Key_Right || event->key() == Qt::Key_Up) return moveTo(value_ + 0.05);
  QWidget::keyPressEvent(event);
}

// --- BusyIndicator ------------------------------------------------------------------

BusyIndicator::BusyIndicator(int side, QWidget* parent) : QWidget(parent), side_(side), timer_(new QTimer(this)) {
  setFixedSize(side, side);
  timer_->setInterval(90);
  connect(timer_, &QTimer::timeout, this, [this] {
    step_ = (step_ + 1) % 8;
    update();
  });
  setAccessibleName(QStringLiteral("Loading"));
}

void BusyIndicator::showEvent(QShowEvent* event) {
  if (!Motion::reduced()) timer_->start();
  QWidget::showEvent(event);
}

void BusyIndicator::hideEvent(QHideEvent* event) {
  timer_->stop();
  QWidget::hideEvent(event);
}

void BusyIndicator::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF c(width() / 2.0, height() / 2.0);
  const qreal outer = side_ / 2.0 - 1;
  const qreal inner = outer * 0.45;
  const qreal stroke = std::max<qreal>(1.5, side_ / 10.0);
  for (int i = 0; i < 8; ++i) {
    const int age = (step_ - i + 8) % 8;
    const qreal angle = i * M_PI / 4;
    QPen pen(Theme::ink.in(this, 0.85 - age * 0.09), stroke, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.drawLine(c + QPointF(std::cos(angle) * inner, std::sin(angle) * inner),
               c + QPointF(std::cos(angle) * outer, std::sin(angle) * outer));
  }
}

// --- Row pieces ---------------------------------------------------------------------

CaptionLabel* formLabel(const QString& text) {
  auto* label = new CaptionLabel(text, CaptionLabel::Tone::ink);
  label->setFont(Fonts::system(13));
  label->setWordWrap(false);
  return label;
}

CaptionLabel* secondaryText(const QString& text) {
  auto* label = new CaptionLabel(text, CaptionLabel::Tone::secondary);
  label->setFont(Fonts::system(13));
  label->setWordWrap(false);
  return label;
}

QWidget* hbox(std::initializer_list<QWidget*> items, int spacing) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  for (QWidget* item : items) {
    if (item) {
      // Keys keep their natural width; fields and texts take what is left.
      if (qobject_cast<KeyButton*>(item)) item->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
      layout->addWidget(item, 0, Qt::AlignVCenter);
    } else {
      layout->addStretch(1);
    }
  }
  return row;
}

// --- SymbolButton -------------------------------------------------------------------

SymbolButton::SymbolButton(const QString& symbol, qreal size, QWidget* parent)
    : PressableButton(parent, 0.94), symbol_(symbol) {
  const int side = int(std::ceil(SymbolIcon::boxSide(size)));
  setContentSize(QSize(side, side));
  setCursor(Qt::PointingHandCursor);
  setContentPainter([this, size](QPainter& p, const QRectF& r) {
    SymbolIcon::paint(p, r, symbol_.toStdString(), size, Theme::secondary(this));
  });
}

}  // namespace velmo
