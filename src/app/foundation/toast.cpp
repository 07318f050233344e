#include "app/foundation/toast.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCursor>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QTextLayout>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "app/look/fonts.h"
#include "app/look/key_button.h"
#include "app/look/motion.h"
#include "app/look/painting.h"
#include "app/look/symbol_icon.h"
#include "app/look/theme.h"
#include "app/look/handheld_toast.h"
#include "app/look/window_utilities.h"
#include "core/text.h"

namespace velmo {

namespace {

constexpr qreal kPillHeight = 40;
constexpr qreal kPadding = 14;
constexpr qreal kSpacing = 9;
constexpr qreal kTextSize = 13;
constexpr qreal kSymbolSize = 12;
constexpr qreal kButtonTextSize = 12;
constexpr int kMaxLines = 2;
// Above and below the lines of a toast shown whole, once they outgrow the
// pill's own height.
constexpr qreal kWholePadding = 8;

// The text cut to kMostCharacters characters (and 16 bytes for each, for
// characters heaped with combining marks) and "…"; only its start is
// looked at.
QString shortened(const QString& text) {
  // Each character is one UTF-16 unit at least.
  if (text.size() <= qsizetype(Toast::kMostCharacters)) return text;
  constexpr std::size_t mostBytes = Toast::kMostCharacters * 16;
  // Each unit is one UTF-8 byte at least: the start holds all that may be
  // kept and the code point after it.
  const qsizetype startUnits = qsizetype(mostBytes + 4);
  const std::string start = text.left(startUnits).toStdString();
  const std::string_view kept = text::boundedPrefix(start, Toast::kMostCharacters, mostBytes);
  if (kept.size() == start.size() && text.size() <= startUnits) return text;
  return QString::fromUtf8(kept.data(), qsizetype(kept.size())) + QChar(0x2026);
}

}  // namespace

// The panel: a frameless, translucent tool window that the window manager
// neither decorates nor focuses, showing the pill centred in 420 × 64.
class ToastPanel : public QWidget {
 public:
  explicit ToastPanel(Toast* toast)
      : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                             Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint |
                             Qt::NoDropShadowWindowHint),
        toast_(toast),
        button_(new PressableButton(this, 0.94)) {
    setObjectName(QStringLiteral("velmoToast"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(Toast::kPanelWidth, Toast::kPanelHeight);
    // The pill is dark in both appearances; its text is the light paper.
    Theme::setAppearance(this, Appearance::light);
    button_->setFocusPolicy(Qt::NoFocus);
    button_->setObjectName(QStringLiteral("velmoToastAction"));
    button_->setFont(Fonts::system(kButtonTextSize, QFont::Medium));
    button_->setContentPainter([this](QPainter& p, const QRectF& r) { paintButton(p, r); });
    button_->hide();
    QObject::connect(button_, &QAbstractButton::clicked, toast_, [this] { runAction(); });
    breathe_ = new QVariantAnimation(this);
    breathe_->setStartValue(1.0);
    breathe_->setKeyValueAt(0.5, 0.35);
    breathe_->setEndValue(1.0);
    breathe_->setDuration(1400);
    breathe_->setLoopCount(-1);
    breathe_->setEasingCurve(QEasingCurve::InOutSine);
    QObject::connect(breathe_, &QVariantAnimation::valueChanged, this, [this] { update(); });
  }

  // Lays the pill out for the toast's model and repaints it.
  void refresh() {
    const ToastModel& m = toast_->model();
    const QFont textFont = Fonts::system(kTextSize);
    const QFontMetricsF fm(textFont);
    const qreal symbolSide = SymbolIcon::boxSide(kSymbolSize);

    qreal buttonWidth = 0;
    if (m.action) {
      const QFontMetricsF bfm(button_->font());
      buttonWidth = std::ceil(bfm.horizontalAdvance(m.action->title)) + 20;
      button_->setText(m.action->title);
      button_->setAccessibleName(m.action->title);
      button_->setFixedSize(int(buttonWidth), int(std::ceil(bfm.height())) + 8);
      button_->show();
    } else {
      button_->hide();
    }

    // The pill and its shadow stay inside the panel.
    const qreal maxPill = Toast::kPanelWidth - 2 * HandheldToast::kShadowOffset;
    const qreal fixed = 2 * kPadding + symbolSide + kSpacing + (m.action ? kSpacing + buttonWidth : 0);
    const qreal maxText = std::max<qreal>(20, maxPill - fixed);
    lines_ = layoutLines(m.text, textFont, maxText, m.whole ? Toast::kMostWholeLines : kMaxLines, m.whole);
    qreal textWidth = 0;
    for (const QString& line : lines_) textWidth = std::max(textWidth, fm.horizontalAdvance(line));
    textWidth = std::min(std::ceil(textWidth), maxText);

    // Two lines fit the pill's own height; more make it, and the panel,
    // taller.
    const qreal pillHeight =
        lines_.size() <= kMaxLines
            ? kPillHeight
            : std::max(kPillHeight, std::ceil(fm.height() * qreal(lines_.size()) + 2 * kWholePadding));
    setFixedSize(Toast::kPanelWidth, int(pillHeight) + (Toast::kPanelHeight - int(kPillHeight)));
    const qreal pillWidth = fixed + textWidth;
    pill_ = QRectF((width() - pillWidth) / 2, (height() - pillHeight) / 2, pillWidth, pillHeight);
    symbolRect_ = QRectF(pill_.left() + kPadding, pill_.center().y() - symbolSide / 2, symbolSide, symbolSide);
    textRect_ = QRectF(symbolRect_.right() + kSpacing, pill_.top(), textWidth, pill_.height());
    if (m.action) {
      button_->move(int(std::round(textRect_.right() + kSpacing)),
                    int(std::round(pill_.center().y() - button_->height() / 2.0)));
    }
    // The window is the pill and its shadow, also without a compositor.
    WindowShape::cut(this, WindowShape::card(pill_, HandheldToast::kRadius,
                                             QPointF(HandheldToast::kShadowOffset, HandheldToast::kShadowOffset)));

    if (m.busy && !Motion::reduced()) {
      if (breathe_->state() != QAbstractAnimation::Running) breathe_->start();
    } else {
      breathe_->stop();
    }
    update();
  }

  // Readers are told that the toast came into sight with its text: Qt tells
  // them nothing when a tool-tip window shows, and a toast that replaced the
  // one on screen in place is news all the same.
  void announce() {
    if (!QAccessible::isActive()) return;
    QAccessibleEvent named(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
    QAccessibleEvent shown(this, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
  }

  QRectF pillRect() const { return pill_; }
  QRectF textRect() const { return textRect_; }
  const Toast* toast() const { return toast_; }
  const QStringList& lines() const { return lines_; }
  bool isBreathing() const { return breathe_->state() == QAbstractAnimation::Running; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    HandheldToast::paint(p, pill_);
    const QColor paper = Theme::lightPaper();
    const ToastModel& m = toast_->model();
    p.save();
    if (isBreathing()) p.setOpacity(breathe_->currentValue().toReal());
    SymbolIcon::paint(p, symbolRect_, m.symbol.toStdString(), kSymbolSize, paper, QFont::DemiBold);
    p.restore();
    const QFont textFont = Fonts::system(kTextSize);
    p.setFont(textFont);
    p.setPen(paper);
    const QFontMetricsF fm(textFont);
    const qreal lineHeight = fm.height();
    qreal y = textRect_.center().y() - lineHeight * lines_.size() / 2;
    for (const QString& line : lines_) {
      p.drawText(QRectF(textRect_.left(), y, textRect_.width() + 1, lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                 line);
      y += lineHeight;
    }
  }

 private:
  // The text in at most `most` lines of `width`, the last cut with an
  // ellipsis when more would follow. `atSlashes`: a line may also break
  // after a slash, so a path wraps between its names.
  static QStringList layoutLines(const QString& text, const QFont& font, qreal width, int most, bool atSlashes) {
    constexpr QChar kBreak(0x200B);  // zero width space: a place to break
    QString flat = text;
    flat.replace(QLatin1Char('\n'), QChar::LineSeparator);
    if (atSlashes) flat.replace(QLatin1Char('/'), QStringLiteral("/") + kBreak);
    QTextLayout layout(flat, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    while (true) {
      QTextLine line = layout.createLine();
      if (!line.isValid()) break;
      line.setLineWidth(width);
      if (lines.size() == most - 1) {
        // The last line we show takes the rest, cut to fit.
        const QString rest =
            flat.mid(line.textStart()).replace(QChar::LineSeparator, QLatin1Char(' ')).remove(kBreak).trimmed();
        lines << QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width);
        break;
      }
      lines << flat.mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator).remove(kBreak).trimmed();
    }
    layout.endLayout();
    return lines;
  }

  void paintButton(QPainter& p, const QRectF& r) {
    const QColor paper = Theme::lightPaper();
    QColor fill = paper;
    fill.setAlphaF(0.16f);
    QColor border = paper;
    border.setAlphaF(0.5f);
    Paint::fillRounded(p, r, 6, fill);
    Paint::strokeInside(p, r, 6, border, 1);
    p.setFont(button_->font());
    p.setPen(paper);
    p.drawText(r, Qt::AlignCenter, button_->text());
  }

  void runAction() {
    // A copy: the action may show a new toast, which replaces the model's.
    const std::optional<ToastModel::Action> action = toast_->model().action;
    if (action && action->run) action->run();
    toast_->hide();
  }

  Toast* toast_;
  PressableButton* button_;
  QVariantAnimation* breathe_;
  QStringList lines_;
  QRectF pill_;
  QRectF symbolRect_;
  QRectF textRect_;
};

namespace {

// The panel to readers: a notification whose name is its message, which
// readers speak as it comes into sight; the action's button is its child.
class ToastAccessible : public QAccessibleWidget {
 public:
  explicit ToastAccessible(ToastPanel* panel) : QAccessibleWidget(panel, QAccessible::Notification), panel_(panel) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return panel_->toast()->model().text;
    return QAccessibleWidget::text(t);
  }

 private:
  ToastPanel* panel_;
};

QAccessibleInterface* toastFactory(const QString&, QObject* object) {
  if (auto* panel = dynamic_cast<ToastPanel*>(object)) return new ToastAccessible(panel);
  return nullptr;
}

}  // namespace

Toast& Toast::shared() {
  static Toast* instance = new Toast;
  return *instance;
}

Toast::Toast(QObject* parent) : QObject(parent) {}

Toast::~Toast() { delete panel_; }

QWidget* Toast::panel() const { return panel_; }

bool Toast::isShowing() const { return panel_ && panel_->isVisible(); }

QRectF Toast::pillRect() const { return panel_ ? panel_->pillRect() : QRectF(); }
QStringList Toast::lines() const { return panel_ ? panel_->lines() : QStringList(); }
bool Toast::isBreathing() const { return panel_ && panel_->isBreathing(); }
bool Toast::isFading() const { return fade_ && fade_->state() == QAbstractAnimation::Running; }

bool Toast::hasPendingHide() const { return hideTimer_ && hideTimer_->isActive(); }

std::optional<int> Toast::pendingHideMilliseconds() const {
  if (!hasPendingHide()) return std::nullopt;
  return hideTimer_->interval();
}

void Toast::show(const QString& text, const QString& symbol, bool busy, std::optional<double> seconds,
                 std::optional<Action> action) {
  ++generation_;
  model_.text = shortened(text);
  model_.symbol = symbol;
  model_.busy = busy;
  model_.action = std::move(action);
  model_.whole = false;
  present(seconds);
}

void Toast::showWhole(const QString& text, const QString& symbol, std::optional<double> seconds,
                      std::optional<Action> action) {
  ++generation_;
  model_.text = shortened(text);
  model_.symbol = symbol;
  model_.busy = false;
  model_.action = std::move(action);
  model_.whole = true;
  present(seconds);
}

void Toast::present(std::optional<double> seconds) {
  if (!panel_) {
    static const bool factory = (QAccessible::installFactory(toastFactory), true);
    (void)factory;
    panel_ = new ToastPanel(this);
    hideTimer_ = new QTimer(this);
    hideTimer_->setSingleShot(true);
    hideTimer_->setTimerType(Qt::PreciseTimer);
    connect(hideTimer_, &QTimer::timeout, this, &Toast::hide);
    fade_ = new QVariantAnimation(this);
    fade_->setStartValue(1.0);
    fade_->setEndValue(0.0);
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      if (panel_) panel_->setWindowOpacity(v.toReal());
    });
    connect(fade_, &QVariantAnimation::finished, this, [this] {
      // A newer toast is showing: leave the panel up.
      if (fadeGeneration_ != generation_) return;
      panel_->hide();
      emit hidden();
    });
  }
  panel_->refresh();
  place();
  // A fade of an earlier toast must not dim this one.
  fade_->stop();
  panel_->setWindowOpacity(1.0);
  panel_->show();
  panel_->raise();
  panel_->announce();
  hideTimer_->stop();
  if (!seconds) return;
  const double ms = std::clamp(*seconds * 1000.0, 0.0, double(std::numeric_limits<int>::max()));
  hideTimer_->start(int(std::llround(ms)));
}

void Toast::hide() {
  if (hideTimer_) hideTimer_->stop();
  if (!panel_ || !panel_->isVisible()) return;
  fadeGeneration_ = generation_;
  fade_->stop();
  fade_->setDuration(kFadeMs);
  fade_->start();
}

void Toast::place() {
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;  // no screen at all: keep the last place
  const QRect area = screen->availableGeometry();
  panel_->move(area.x() + area.width() / 2 - kPanelWidth / 2,
               area.y() + area.height() - kBottomMargin - panel_->height());
}

}  // namespace velmo
