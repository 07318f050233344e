#include "app/voice/dictation_bar.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTextLayout>
#include <QTimer>
#include <QVariantAnimation>
#include <cmath>

#include "app/look/fonts.h"
#include "app/look/key_button.h"
#include "app/look/symbol_icon.h"
#include "app/look/theme.h"
#include "app/look/window_utilities.h"
#include "app/voice/dictate_anywhere.h"
#include "app/look/handheld_toast.h"
#include "app/voice/level_bars.h"
#include "app/voice/voice_recorder.h"

namespace velmo {

namespace {

using Kind = DictateAnywhere::Phase::Kind;

constexpr qreal kTextSize = 13;
constexpr qreal kSymbolSize = 12;
constexpr qreal kLightSide = 7;
constexpr qreal kStopSide = 22;
constexpr qreal kBarsHeight = 18;
// Above and below a message of more lines than the pill holds.
constexpr qreal kTextMargin = 7;


QColor withAlpha(QColor color, qreal alpha) {
  color.setAlphaF(static_cast<float>(alpha));
  return color;
}

QFont barFont() { return Fonts::system(kTextSize); }

QFont elapsedFont() { return Fonts::monospaced(kTextSize - 1); }

}  // namespace

QColor DictationBarView::paper() { return QColor::fromRgbF(0.965f, 0.96f, 0.948f); }

DictationBarView::DictationBarView(DictateAnywhere& dictation, QWidget* parent)
    : QWidget(parent),
      dictation_(dictation),
      liveBars_(new LevelBars(0, true, 18, kBarsHeight, Theme::signal.in(this), {}, this)),
      idleBars_(new LevelBars(0, false, 14, kBarsHeight, withAlpha(paper(), 0.35), {}, this)),
      stop_(new PressableButton(this, 0.94)),
      clock_(new QTimer(this)),
      pulse_(new QVariantAnimation(this)) {
  setFixedSize(kWidth, kHeight);
  setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::NoFocus);
  stop_->setFocusPolicy(Qt::NoFocus);
  stop_->setFixedSize(static_cast<int>(kStopSide), static_cast<int>(kStopSide));
  stop_->setToolTip(QStringLiteral("Stop and insert"));
  stop_->setContentPainter([this](QPainter& p, const QRectF& r) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::signal.in(this));
    p.drawRoundedRect(r, 5, 5);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(r.center().x() - 3.5, r.center().y() - 3.5, 7, 7));
  });
  connect(stop_, &QAbstractButton::clicked, &dictation_, [this] { dictation_.finish(true); });

  VoiceRecorder& recorder = dictation_.recorder();
  connect(&recorder, &VoiceRecorder::levelChanged, liveBars_, &LevelBars::setLevel);
  connect(&recorder, &VoiceRecorder::startedAtChanged, this, [this] { relayout(); });
  connect(&dictation_, &DictateAnywhere::phaseChanged, this, [this] { relayout(); });
  clock_->setInterval(1000);
  // Laid out anew each second: the time left before the limit is wider
  // than the time recorded.
  connect(clock_, &QTimer::timeout, this, [this] { relayout(); });

  // The recording light breathes between full and 35 % every 0.8 seconds.
  pulse_->setStartValue(1.0);
  pulse_->setKeyValueAt(0.5, 0.35);
  pulse_->setEndValue(1.0);
  pulse_->setDuration(1600);
  pulse_->setLoopCount(-1);
  pulse_->setEasingCurve(QEasingCurve::InOutSine);
  connect(pulse_, &QVariantAnimation::valueChanged, this, [this] { update(); });
  relayout();
}

QString DictationBarView::minutesSeconds(double seconds) {
  const long total = seconds > 0 ? static_cast<long>(std::floor(seconds)) : 0;
  return QStringLiteral("%1:%2").arg(total / 60).arg(total % 60, 2, 10, QLatin1Char('0'));
}

bool DictationBarView::nearLimit() const {
  const VoiceRecorder& recorder = dictation_.recorder();
  if (!dictation_.phase().is(Kind::listening) || !recorder.startedAt()) return false;
  return recorder.maxDuration() - recorder.recordedSeconds() <= DictateAnywhere::limitWarning;
}

QString DictationBarView::elapsedText() const {
  if (!dictation_.phase().is(Kind::listening)) return {};
  const VoiceRecorder& recorder = dictation_.recorder();
  const auto startedAt = recorder.startedAt();
  if (!startedAt) return {};
  // The limit counts the sound recorded, which the time left follows.
  if (nearLimit()) return minutesSeconds(std::ceil(recorder.maxDuration() - recorder.recordedSeconds())) + QStringLiteral(" left");
  const double seconds = std::chrono::duration<double>(VoiceRecorder::Clock::now() - *startedAt).count();
  return minutesSeconds(seconds);
}

QStringList DictationBarView::messageLines(const QString& message, qreal width, int maxLines) {
  QStringList lines;
  const QFont font = barFont();
  QTextLayout layout(message, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  for (int i = 0; i < maxLines; ++i) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    lines << message.mid(line.textStart(), line.textLength()).trimmed();
    if (i == maxLines - 1 && line.textStart() + line.textLength() < message.size()) {
      lines.back() = QFontMetricsF(font).elidedText(message.mid(line.textStart()).trimmed() + QStringLiteral(" …"),
                                                    Qt::ElideRight, width);
    }
  }
  layout.endLayout();
  return lines;
}

void DictationBarView::relayout() {
  const DictateAnywhere::Phase& phase = dictation_.phase();
  const QFontMetricsF metrics(barFont());
  liveBars_->hide();
  idleBars_->hide();
  stop_->hide();
  light_ = symbol_ = text_ = elapsed_ = QRectF();
  lines_.clear();

  // The row's items left to right, as widths; their places follow below.
  qreal x = 0;
  auto take = [&x](qreal width) {
    if (x > 0) x += kSpacing;
    const qreal at = x;
    x += width;
    return at;
  };
  QString single;
  std::string_view symbolName;
  switch (phase.kind) {
    case Kind::idle: break;
    case Kind::listening: {
      light_ = QRectF(take(kLightSide), 0, kLightSide, kLightSide);
      liveBars_->setColor(Theme::signal.in(this));
      liveBars_->move(static_cast<int>(take(liveBars_->sizeHint().width())), 0);
      liveBars_->show();
      if (const QString shown = elapsedText(); !shown.isEmpty()) {
        const QFontMetricsF elapsedMetrics(elapsedFont());
        const qreal w = std::ceil(std::max(elapsedMetrics.horizontalAdvance(QStringLiteral("00:00")),
                                           elapsedMetrics.horizontalAdvance(shown)));
        elapsed_ = QRectF(take(w), 0, w, 0);
      }
      if (phase.handsFree) {
        stop_->move(static_cast<int>(take(kStopSide)), 0);
        stop_->show();
      }
      if (pulse_->state() != QAbstractAnimation::Running) pulse_->start();
      clock_->start();
      break;
    }
    case Kind::transcribing:
    case Kind::polishing:
      idleBars_->move(static_cast<int>(take(idleBars_->sizeHint().width())), 0);
      idleBars_->show();
      single = phase.is(Kind::polishing) ? QStringLiteral("Polishing") : QString::fromStdString(phase.text);
      break;
    case Kind::failed: {
      symbolName = "exclamationmark.circle";
      lines_ = messageLines(QString::fromStdString(phase.text), kMessageWidth);
      break;
    }
    case Kind::inserted:
      symbolName = "checkmark";
      if (phase.text.empty())
        single = QStringLiteral("Inserted");
      else
        lines_ = messageLines(QString::fromStdString(phase.text), kMessageWidth);
      break;
    case Kind::copied:
      symbolName = "doc.on.clipboard";
      lines_ = messageLines(QString::fromStdString(
                                phase.text.empty() ? DictateAnywhere::copiedText(CapturedContext{}) : phase.text),
                            kMessageWidth);
      break;
  }
  if (!phase.is(Kind::listening)) {
    pulse_->stop();
    clock_->stop();
  }
  if (!symbolName.empty()) {
    const qreal side = SymbolIcon::boxSide(kSymbolSize);
    symbol_ = QRectF(take(side), 0, side, side);
  }
  if (!single.isEmpty()) lines_ = {single};
  if (!lines_.isEmpty()) {
    qreal w = 0;
    for (const QString& line : lines_) w = std::max(w, metrics.horizontalAdvance(line));
    w = std::ceil(w);
    text_ = QRectF(take(w), 0, w, metrics.height() * lines_.size());
  }

  // Centre the body; every item is centred on its middle line. A message
  // of more lines than the pill holds makes it taller.
  const qreal bodyWidth = x + 2 * kInset;
  const qreal bodyHeight = std::max(kBodyHeight, std::ceil(text_.height()) + 2 * kTextMargin);
  const int height = int(bodyHeight) + kHeight - int(kBodyHeight);
  if (height != this->height()) {
    setFixedSize(kWidth, height);
    emit heightChanged();
  }
  body_ = QRectF((kWidth - bodyWidth) / 2, (height - bodyHeight) / 2, bodyWidth, bodyHeight);
  const qreal left = body_.left() + kInset;
  const qreal mid = body_.center().y();
  auto centre = [&](QRectF& r, qreal height) {
    if (r.isNull() && r.width() == 0) return;
    r = QRectF(left + r.left(), mid - height / 2, r.width(), height);
  };
  centre(light_, kLightSide);
  centre(symbol_, symbol_.width());
  centre(text_, text_.height());
  centre(elapsed_, metrics.height());
  for (QWidget* w : {static_cast<QWidget*>(liveBars_), static_cast<QWidget*>(idleBars_), static_cast<QWidget*>(stop_)})
    if (w->isVisibleTo(this)) w->move(static_cast<int>(std::round(left + w->x())), static_cast<int>(std::round(mid - w->sizeHint().height() / 2.0)));
  // The panel shows the pill and its shadow only (nothing while idle), also
  // without a compositor.
  if (!isWindow()) {
    const QRegion shape = phase.is(Kind::idle) ? QRegion()
                                               : WindowShape::card(body_, HandheldToast::kRadius,
                                                                   QPointF(HandheldToast::kShadowOffset,
                                                                           HandheldToast::kShadowOffset));
    WindowShape::cut(window(), shape.translated(mapTo(window(), QPoint(0, 0))));
  }
  update();
}

void DictationBarView::paintEvent(QPaintEvent*) {
  const DictateAnywhere::Phase& phase = dictation_.phase();
  if (phase.is(Kind::idle)) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  HandheldToast::paint(p, body_);

  if (!light_.isEmpty()) {
    p.setPen(Qt::NoPen);
    QColor light = Theme::signal.in(this);
    light.setAlphaF(pulse_->state() == QAbstractAnimation::Running ? pulse_->currentValue().toFloat() : 1.0f);
    p.setBrush(light);
    p.drawEllipse(light_);
  }
  if (!symbol_.isEmpty()) {
    if (phase.is(Kind::failed))
      SymbolIcon::paint(p, symbol_, "exclamationmark.circle", kTextSize, Theme::signal.in(this));
    else if (phase.is(Kind::inserted))
      SymbolIcon::paint(p, symbol_, "checkmark", kSymbolSize, paper(), QFont::DemiBold);
    else
      SymbolIcon::paint(p, symbol_, "doc.on.clipboard", kSymbolSize, paper());
  }
  if (!text_.isEmpty()) {
    const bool dim = phase.is(Kind::transcribing) || phase.is(Kind::polishing);
    p.setPen(withAlpha(paper(), dim ? 0.75 : 1.0));
    p.setFont(barFont());
    const qreal lineHeight = QFontMetricsF(barFont()).height();
    for (int i = 0; i < lines_.size(); ++i)
      p.drawText(QRectF(text_.left(), text_.top() + i * lineHeight, text_.width() + 1, lineHeight),
                 Qt::AlignLeft | Qt::AlignVCenter, lines_[i]);
  }
  if (!elapsed_.isEmpty()) {
    // The last seconds before the limit stand out.
    p.setPen(nearLimit() ? Theme::signal.in(this) : withAlpha(paper(), 0.55));
    p.setFont(elapsedFont());
    p.drawText(elapsed_, Qt::AlignLeft | Qt::AlignVCenter, elapsedText());
  }
}

// -- The panel ----------------------------------------------------------------

DictationBar& DictationBar::shared() {
  static DictationBar* bar = new DictationBar(DictateAnywhere::shared());
  return *bar;
}

DictationBar::DictationBar(DictateAnywhere& dictation, QObject* parent) : QObject(parent), dictation_(dictation) {}

DictationBar::~DictationBar() { delete panel_.data(); }

void DictationBar::show() {
  if (!panel_) {
    panel_ = new QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                                      Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint |
                                      Qt::NoDropShadowWindowHint);
    panel_->setObjectName(QStringLiteral("velmoDictationBar"));
    panel_->setAttribute(Qt::WA_ShowWithoutActivating);
    panel_->setAttribute(Qt::WA_TranslucentBackground);
    panel_->setAttribute(Qt::WA_X11DoNotAcceptFocus);
    panel_->setFocusPolicy(Qt::NoFocus);
    // Dark in both appearances; the theme's signal colour is the light one.
    Theme::setAppearance(panel_, Appearance::light);
    auto* view = new DictationBarView(dictation_, panel_);
    panel_->setFixedSize(view->size());
    // A taller message grows the bar upwards; its bottom stays put.
    connect(view, &DictationBarView::heightChanged, this, [this, view] {
      if (!panel_) return;
      panel_->setFixedSize(view->size());
      place();
    });
    fade_ = new QPropertyAnimation(panel_, "windowOpacity", this);
    connect(fade_, &QPropertyAnimation::finished, this, [this] {
      // A dictation that started during the fade keeps its bar.
      if (panel_ && fade_->endValue().toDouble() == 0.0 && dictation_.phase().is(Kind::idle)) panel_->hide();
    });
  }
  place();
  fade_->stop();
  if (!panel_->isVisible()) {
    panel_->setWindowOpacity(0);
    panel_->show();
  }
  fade_->setDuration(kFadeInMs);
  fade_->setStartValue(panel_->windowOpacity());
  fade_->setEndValue(1.0);
  fade_->start();
}

void DictationBar::hide() {
  if (!panel_ || !panel_->isVisible()) return;
  fade_->stop();
  fade_->setDuration(kFadeOutMs);
  fade_->setStartValue(panel_->windowOpacity());
  fade_->setEndValue(0.0);
  fade_->start();
}

void DictationBar::place() {
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect visible = screen->availableGeometry();
  panel_->move(visible.center().x() + 1 - DictationBarView::kWidth / 2,
               visible.bottom() + 1 - kBottomMargin - panel_->height());
}

}  // namespace velmo
