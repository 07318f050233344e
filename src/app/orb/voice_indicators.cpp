#include "app/orb/voice_indicators.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>
#include <cmath>

#include "app/look/button_keys.h"
#include "app/look/fonts.h"
#include "app/look/key_button.h"
#include "app/look/painting.h"
#include "app/look/small_views.h"
#include "app/look/symbol_icon.h"
#include "app/look/theme.h"
#include "app/voice/level_bars.h"
#include "app/voice/speech_player.h"
#include "app/voice/voice_recorder.h"

namespace velmo {

namespace {

double now() { return LevelBars::referenceTime(); }

QLabel* plainLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);  // outside text is never rich text
  return label;
}

void setTextColor(QLabel* label, const QColor& color) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
}

}  // namespace

// --- ActivityRule ---------------------------------------------------------------

ActivityRule::ActivityRule(State state, QWidget* parent) : QWidget(parent), state_(state), fading_(state) {
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ActivityRule::setState(State state) {
  if (state == state_) return;
  // Idle and focused both draw nothing (the prompt takes and loses the
  // keyboard as the orb is raised and left): there is nothing to fade or
  // repaint between them, and a fade already running goes on as it was.
  const auto draws = [](State s) { return s == State::listening || s == State::working; };
  if (!draws(state) && !draws(state_)) {
    state_ = state;
    return;
  }
  fading_ = state_;
  state_ = state;
  fade_.setImmediately(0);
  fade_.animateTo(1, 200, QEasingCurve::OutCubic);
  followState();
  update();
}

std::vector<int> ActivityRule::cometCells(qreal width, double time) {
  const int cells = int(std::floor(width / kCellPitch));
  const int cycle = std::max(cells + 4, 1);
  const int head = int(std::fmod(std::floor(time * 15), double(cycle)));
  std::vector<int> drawn;
  for (int k = 3; k >= 0; --k) {
    const int i = head - k;
    if (i >= 0 && i < cells) drawn.push_back(i);
  }
  return drawn;
}

void ActivityRule::followState() {
  const bool animate = state_ == State::working && isVisible() && !clock_;
  if (animate && !frames_) {
    frames_ = new QTimer(this);
    frames_->setInterval(kFrameMs);
    connect(frames_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
  }
  if (frames_) animate ? frames_->start() : frames_->stop();
}

void ActivityRule::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  followState();
}

void ActivityRule::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (frames_) frames_->stop();
}

void ActivityRule::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const auto draw = [&](State state, qreal opacity) {
    if (opacity <= 0) return;
    p.setOpacity(opacity);
    if (state == State::listening) {
      p.fillRect(rect(), Theme::signal.in(this));
    } else if (state == State::working) {
      const QColor ink = Theme::ink.in(this, 0.55);
      for (int i : cometCells(width(), clock_ ? clock_() : now())) {
        p.fillRect(QRectF(kCellPitch * i, 0, kCellWidth, height()), ink);
      }
    }
  };
  const qreal t = fade_.value();
  draw(fading_, 1 - t);
  draw(state_, t);
}

// --- ThinkingDots ---------------------------------------------------------------

ThinkingDots::ThinkingDots(QWidget* parent) : QWidget(parent) {
  setFixedSize(sizeHint());
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

int ThinkingDots::step(double time) { return int(std::fmod(std::floor(time * 3), 4.0)); }

void ThinkingDots::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (clock_) return;
  if (!frames_) {
    frames_ = new QTimer(this);
    frames_->setInterval(kFrameMs);
    connect(frames_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
  }
  frames_->start();
}

void ThinkingDots::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (frames_) frames_->stop();
}

void ThinkingDots::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int dark = step(clock_ ? clock_() : now());
  const qreal top = (height() - kSide) / 2.0;
  for (int i = 0; i < 3; ++i) {
    p.fillRect(QRectF(i * (kSide + kSpacing), top, kSide, kSide), Theme::ink.in(this, i < dark ? 0.6 : 0.15));
  }
}

// --- VoiceActivity --------------------------------------------------------------

VoiceActivity::VoiceActivity(VoiceRecorder& recorder, std::optional<std::string> transcribingNote,
                             std::optional<std::vector<double>> previewLevels, QWidget* parent)
    : QWidget(parent), recorder_(recorder), note_(std::move(transcribingNote)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  light_ = new SignalLight(std::nullopt, 8, this);
  lightOpacity_ = new QGraphicsOpacityEffect(light_);
  lightOpacity_->setOpacity(1);
  light_->setGraphicsEffect(lightOpacity_);
  row->addWidget(light_, 0, Qt::AlignVCenter);
  label_ = plainLabel(this);
  label_->setFont(Fonts::system(13));
  row->addWidget(label_, 0, Qt::AlignVCenter);
  row->addSpacing(4);
  row->addStretch(1);
  bars_ = new LevelBars(recorder.level(), !note_, kBars, kBarHeight, Theme::signal.in(this),
                        previewLevels.value_or(std::vector<double>(kBars, 0.0)), this);
  row->addWidget(bars_, 0, Qt::AlignVCenter);
  elapsed_ = plainLabel(this);
  // Digits of one width, so the time does not jitter as it counts (Qt 6.4
  // cannot switch Inter to its tabular digits).
  elapsed_->setFont(Fonts::monospaced(13));
  row->addWidget(elapsed_, 0, Qt::AlignVCenter);
  ticker_ = new QTimer(this);
  connect(ticker_, &QTimer::timeout, this, &VoiceActivity::updateElapsed);

  connect(&recorder, &VoiceRecorder::levelChanged, bars_, &LevelBars::setLevel);
  connect(&recorder, &VoiceRecorder::startedAtChanged, this, &VoiceActivity::follow);
  follow();
}

void VoiceActivity::setTranscribingNote(std::optional<std::string> note) {
  if (note == note_) return;
  note_ = std::move(note);
  follow();
}

QString VoiceActivity::text() const { return label_->text(); }

QString VoiceActivity::elapsedShown() const { return elapsed_->isVisible() || !isVisible() ? elapsed_->text() : QString(); }

QString VoiceActivity::elapsedText(double seconds) {
  const long whole = std::lround(std::floor(std::max(0.0, seconds)));
  return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

void VoiceActivity::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The light breathes between full and 35 % while the view is shown.
  if (!breathing_ && !Motion::reduced()) {
    breathing_ = new QVariantAnimation(this);
    breathing_->setStartValue(1.0);
    breathing_->setEndValue(0.35);
    breathing_->setDuration(800);
    breathing_->setEasingCurve(QEasingCurve::InOutSine);
    connect(breathing_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { lightOpacity_->setOpacity(v.toReal()); });
    connect(breathing_, &QVariantAnimation::finished, this, [this] {
      breathing_->setDirection(breathing_->direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                                      : QAbstractAnimation::Forward);
      breathing_->start();
    });
    breathing_->start();
  }
}

void VoiceActivity::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A new appearance: the colours are taken again.
  if (event->type() == QEvent::PaletteChange) follow();
}

void VoiceActivity::follow() {
  const bool listening = !note_;
  light_->setColor(listening ? std::optional<QColor>() : Theme::ink.in(this, 0.35));
  label_->setText(listening ? QStringLiteral("Listening") : QString::fromStdString(*note_));
  setTextColor(label_, Theme::ink.in(this));
  setTextColor(elapsed_, Theme::ink.in(this, 0.45));
  bars_->setLive(listening);
  bars_->setColor(listening ? Theme::signal.in(this) : Theme::ink.in(this, 0.3));
  // The timer shows only while listening to a recording that has begun.
  const bool timed = listening && recorder_.startedAt().has_value();
  elapsed_->setVisible(timed);
  if (timed) {
    updateElapsed();
  } else {
    ticker_->stop();
  }
}

void VoiceActivity::updateElapsed() {
  const auto started = recorder_.startedAt();
  if (!started) return;
  const auto current = now_ ? now_() : VoiceRecorder::Clock::now();
  const double seconds = std::chrono::duration<double>(current - *started).count();
  elapsed_->setText(elapsedText(seconds));
  // Tick on the second boundaries counted from the start.
  const double untilNext = 1.0 - std::fmod(std::max(0.0, seconds), 1.0);
  if (!now_) ticker_->start(std::max(1, int(std::ceil(untilNext * 1000))));
}

// --- ConversationStrip ----------------------------------------------------------

ConversationStrip::ConversationStrip(SpeechPlayer& speech, QWidget* parent) : QWidget(parent), speech_(speech) {
  auto* row = new QHBoxLayout(this);
  // The dot is painted; room for it at the leading edge.
  row->setContentsMargins(10 + 7 + 10, 2, 0, 2);
  row->setSpacing(10);
  title_ = plainLabel(this);
  title_->setText(QStringLiteral("Conversation"));
  title_->setFont(Fonts::system(12, QFont::DemiBold));
  row->addWidget(title_, 0, Qt::AlignVCenter);
  status_ = plainLabel(this);
  status_->setFont(Fonts::system(12));
  row->addWidget(status_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  end_ = new KeyButton(QStringLiteral("End"), false, this);
  row->addWidget(end_, 0, Qt::AlignVCenter);
  connect(end_, &QAbstractButton::clicked, this, &ConversationStrip::endRequested);
  connect(&speech_, &SpeechPlayer::speakingIDChanged, this, &ConversationStrip::follow);
  follow();
}

void ConversationStrip::setSessionState(bool listening, bool transcribing, bool running) {
  listening_ = listening;
  transcribing_ = transcribing;
  running_ = running;
  follow();
}

QString ConversationStrip::statusText(bool listening, bool transcribing, bool running, bool speaking) {
  if (listening) return QStringLiteral("Listening… pause when you're done");
  if (transcribing) return QStringLiteral("Writing down what you said…");
  if (running) return QStringLiteral("Thinking…");
  if (!speaking) return QStringLiteral("Your turn");
  return QStringLiteral("Speaking · click to interrupt");
}

QString ConversationStrip::status() const { return status_->text(); }

void ConversationStrip::follow() {
  status_->setText(statusText(listening_, transcribing_, running_, speech_.speakingID().has_value()));
  setTextColor(title_, Theme::ink.in(this));
  setTextColor(status_, Theme::ink.in(this, 0.6));
  update();
}

QSize ConversationStrip::sizeHint() const { return QWidget::sizeHint().expandedTo(QSize(360, 0)); }

void ConversationStrip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF body = rect();
  Paint::fillRounded(p, body, body.height() / 2, Theme::signal.in(this, 0.08));
  p.setPen(Qt::NoPen);
  p.setBrush(Theme::signal.in(this));
  p.drawEllipse(QRectF(10, body.center().y() - 3.5, 7, 7));
}

void ConversationStrip::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) follow();
}

void ConversationStrip::mouseReleaseEvent(QMouseEvent* event) {
  // A click anywhere outside the button interrupts the reading.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && speech_.speakingID()) {
    speech_.stop();
  }
  QWidget::mouseReleaseEvent(event);
}

// --- SpeakButton ----------------------------------------------------------------

namespace {
constexpr qreal kPillHeight = 28;
constexpr qreal kPillRadius = 8;
constexpr qreal kPillLeading = 4;
constexpr qreal kPillTrailing = 12;
constexpr qreal kPillSpacing = 8;
constexpr qreal kLightFrame = 20;

QFont pillFont() { return Fonts::system(13); }
}  // namespace

SpeakButton::SpeakButton(std::string turnID, std::function<void()> action, SpeechPlayer& speech, QWidget* parent)
    : QAbstractButton(parent), turnID_(std::move(turnID)), speech_(speech) {
  setCursor(Qt::PointingHandCursor);
  connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
    if (action) action();
  });
  const auto pressFollow = [this] { press_.animateTo(isDown() ? 1 : 0, 220, QEasingCurve(QEasingCurve::OutBack)); };
  connect(this, &QAbstractButton::pressed, this, pressFollow);
  connect(this, &QAbstractButton::released, this, pressFollow);
  connect(&speech_, &SpeechPlayer::speakingIDChanged, this, &SpeakButton::follow);
  connect(&speech_, &SpeechPlayer::isLoadingChanged, this, &SpeakButton::follow);
  follow();
}

bool SpeakButton::isSpeaking() const { return speech_.speakingID() == turnID_; }

QString SpeakButton::label() const {
  if (!isSpeaking()) return {};
  return speech_.isLoading() ? QStringLiteral("Preparing voice") : QStringLiteral("Reading aloud");
}

void SpeakButton::follow() {
  const bool speaking = isSpeaking();
  setToolTip(speaking ? QStringLiteral("Stop reading") : QStringLiteral("Read aloud"));
  setAccessibleName(toolTip());
  if (speaking != wasSpeaking_) {
    wasSpeaking_ = speaking;
    // The pill's bars start empty each time it shows.
    delete bars_;
    bars_ = nullptr;
    if (speaking) {
      bars_ = new LevelBars(speech_.level(), true, kBars, kBarHeight, Theme::signal.in(this), {}, this);
      connect(&speech_, &SpeechPlayer::levelChanged, bars_, &LevelBars::setLevel);
      bars_->show();
    }
    appear_.setImmediately(0);
    appear_.animateTo(1, 300, QEasingCurve::OutCubic);
    updateGeometry();
  }
  if (bars_) {
    const bool loading = speech_.isLoading();
    bars_->setLive(!loading);
    bars_->setColor(loading ? Theme::ink.in(this, 0.3) : Theme::signal.in(this));
    const QRectF pill = pillRect();
    const QSize hint = bars_->sizeHint();
    bars_->setGeometry(int(pill.right() - kPillTrailing - hint.width()), int(pill.center().y() - hint.height() / 2.0),
                       hint.width(), hint.height());
  }
  resize(sizeHint());
  update();
}

QRectF SpeakButton::pillRect() const {
  const QFontMetricsF metrics(pillFont());
  const qreal text = std::max(metrics.horizontalAdvance(QStringLiteral("Preparing voice")),
                              metrics.horizontalAdvance(QStringLiteral("Reading aloud")));
  const qreal bars = kBars * LevelBars::kBarWidth + (kBars - 1) * LevelBars::kSpacing;
  const qreal width = kPillLeading + kLightFrame + kPillSpacing + text + kPillSpacing + bars + kPillTrailing;
  return QRectF(0, 0, std::ceil(width), kPillHeight);
}

QSize SpeakButton::sizeHint() const {
  if (isSpeaking()) return pillRect().size().toSize();
  return QSize(int(kFace), int(kFace + kLedge));
}

void SpeakButton::keyPressEvent(QKeyEvent* event) {
  if (!ButtonKeys::keyPress(this, event)) QAbstractButton::keyPressEvent(event);
}

void SpeakButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Fades in as it appears; dims to 85 % while pressed.
  p.setOpacity(appear_.value() * (1 - 0.15 * press_.value()));
  if (!isSpeaking()) {
    // A key face with its ledge: the ledge below, the face on top, a
    // 1.5-point border inside; it sinks a little while pressed.
    const QRectF face(0, 0, kFace, kFace);
    const qreal scale = 1 - 0.06 * press_.value();
    p.translate(face.center());
    p.scale(scale, scale);
    p.translate(-face.center());
    Paint::fillRounded(p, face.translated(0, kLedge), 8, Theme::edge.in(this));
    Paint::fillRounded(p, face, 8, Theme::paper.in(this));
    Paint::strokeInside(p, face, 8, Theme::edge.in(this), 1.5);
    if (ButtonKeys::showsFocus(this)) ButtonKeys::paintRing(p, face, 8, this, Theme::paper.in(this));
    const qreal side = SymbolIcon::boxSide(12);
    SymbolIcon::paint(p, QRectF(face.center().x() - side / 2, face.center().y() - side / 2, side, side),
                      "speaker.wave.2", 12, Theme::ink.in(this), QFont::DemiBold);
    return;
  }
  const QRectF pill = pillRect();
  Paint::fillRounded(p, pill, kPillRadius, Theme::signal.in(this, 0.12));
  Paint::strokeInside(p, pill, kPillRadius, Theme::signal.in(this), 1.5);
  if (ButtonKeys::showsFocus(this)) ButtonKeys::paintRing(p, pill, kPillRadius, this);
  const QRectF lightFrame(kPillLeading, pill.center().y() - kLightFrame / 2, kLightFrame, kLightFrame);
  p.fillRect(QRectF(lightFrame.center().x() - 4.5, lightFrame.center().y() - 4.5, 9, 9), Theme::signal.in(this));
  p.setFont(pillFont());
  p.setPen(Theme::ink.in(this, 0.72));
  p.drawText(QRectF(lightFrame.right() + kPillSpacing, 0, pill.width(), pill.height()), Qt::AlignVCenter | Qt::AlignLeft,
             label());
}

// --- BetterVoiceTip -------------------------------------------------------------

namespace {
std::function<void()>& defaultVoiceSettingsOpener() {
  static std::function<void()> open;
  return open;
}
}  // namespace

void BetterVoiceTip::setDefaultOpener(std::function<void()> open) { defaultVoiceSettingsOpener() = std::move(open); }

BetterVoiceTip::BetterVoiceTip(SpeechPlayer& speech, QWidget* parent)
    : QWidget(parent), speech_(speech), openSettings_(defaultVoiceSettingsOpener()) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 0, 16, 10);
  row->setSpacing(10);
  symbol_ = new QLabel(this);
  row->addWidget(symbol_, 0, Qt::AlignTop);
  label_ = plainLabel(this);
  label_->setWordWrap(true);
  label_->setFont(Fonts::system(12));
  row->addWidget(label_, 1, Qt::AlignTop);
  row->addSpacing(4);
  open_ = new KeyButton(QStringLiteral("Voice Settings"), false, this);
  row->addWidget(open_, 0, Qt::AlignTop);
  dismiss_ = new PressableButton(this, 0.94);
  dismiss_->setToolTip(QStringLiteral("Dismiss"));
  dismiss_->setContentSize(QSize(int(SymbolIcon::boxSide(10)), int(SymbolIcon::boxSide(10))));
  dismiss_->setContentPainter([this](QPainter& p, const QRectF& r) {
    SymbolIcon::paint(p, r, "xmark", 10, Theme::ink.in(this, 0.4), QFont::DemiBold);
  });
  row->addWidget(dismiss_, 0, Qt::AlignTop);
  connect(open_, &QAbstractButton::clicked, this, [this] {
    if (openSettings_) openSettings_();
    speech_.clearBetterVoiceSuggestion();
  });
  connect(dismiss_, &QAbstractButton::clicked, this, [this] { speech_.clearBetterVoiceSuggestion(); });
  connect(&speech_, &SpeechPlayer::betterVoiceSuggestionChanged, this, &BetterVoiceTip::follow);
  recolor();
  follow();
}

void BetterVoiceTip::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) recolor();
}

void BetterVoiceTip::recolor() {
  symbol_->setPixmap(SymbolIcon::pixmap("waveform", 12, Theme::signal.in(this)));
  setTextColor(label_, Theme::ink.in(this, 0.72));
  dismiss_->update();
}

void BetterVoiceTip::setOpenVoiceSettings(std::function<void()> open) {
  openSettings_ = std::move(open);
  follow();
}

QString BetterVoiceTip::message(const QString& language) {
  return QStringLiteral("Sound more natural: read %1 aloud with an OpenAI voice.").arg(language);
}

QString BetterVoiceTip::text() const { return label_->text(); }

void BetterVoiceTip::follow() {
  const auto& suggestion = speech_.betterVoiceSuggestion();
  // No suggestion, or nowhere to lead: the tip takes no space at all.
  const bool shown = suggestion.has_value() && openSettings_;
  label_->setText(shown ? message(QString::fromStdString(*suggestion)) : QString());
  setVisible(shown);
  // Said once per installation: counted only once it was really shown.
  if (shown) speech_.markBetterVoiceTipShown();
}

}  // namespace velmo
