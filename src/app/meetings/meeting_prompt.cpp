#include "app/meetings/meeting_prompt.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app/actions/calendar_bridge.h"
#include "app/foundation/sound_player.h"
#include "app/look/fonts.h"
#include "app/look/key_button.h"
#include "app/look/small_views.h"
#include "app/look/symbol_icon.h"
#include "app/look/theme.h"
#include "app/look/window_utilities.h"
#include "app/meetings/meeting_texts.h"
#include "app/meetings/ink_label.h"
#include "app/meetings/meeting_window_controller.h"
#include "platform/panel_window.h"
#include "platform/window_shape.h"
#include "platform/workspace.h"

namespace velmo {

namespace {

constexpr auto kBriefTick = std::chrono::seconds(15);
constexpr double kPlannedStartSeconds = 900;

QLabel* promptText(const QString& words, const QFont& font, qreal opacity, int maxLines = 0) {
  if (maxLines > 0) return new ClampedLabel(words, font, maxLines, &Theme::ink, opacity);
  auto* label = new InkLabel(words, font, &Theme::ink, opacity);
  label->setWordWrap(true);
  return label;
}

PressableButton* closeButton(QWidget* card, std::function<void()> onDismiss) {
  auto* button = new PressableButton(nullptr, 0.94);
  button->setObjectName(QStringLiteral("closeCard"));
  button->setFocusPolicy(Qt::NoFocus);
  button->setContentSize(QSize(14, 14));
  button->setContentPainter([card](QPainter& p, const QRectF& r) {
    SymbolIcon::paint(p, r, "xmark", 10, Theme::ink.in(card, 0.4), QFont::DemiBold);
  });
  QObject::connect(button, &QAbstractButton::clicked, card, [onDismiss] { onDismiss(); });
  return button;
}

QHBoxLayout* topRow(const QString& caption, Legend** legend) {
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  row->addWidget(new SignalLight(std::nullopt, 7), 0, Qt::AlignVCenter);
  auto* made = new Legend(caption);
  row->addWidget(made, 0, Qt::AlignVCenter);
  row->addStretch(1);
  if (legend) *legend = made;
  return row;
}

QHBoxLayout* buttonRow(QWidget* card, const QString& mainTitle, std::function<void()> onMain,
                       std::function<void()> onDismiss) {
  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  row->addStretch(1);
  auto* notNow = new KeyButton(QStringLiteral("Not now"));
  notNow->setObjectName(QStringLiteral("notNow"));
  auto* main = new KeyButton(mainTitle, true);
  main->setObjectName(QStringLiteral("mainAction"));
  for (KeyButton* b : {notNow, main}) b->setFocusPolicy(Qt::NoFocus);
  QObject::connect(notNow, &QAbstractButton::clicked, card, [onDismiss] { onDismiss(); });
  QObject::connect(main, &QAbstractButton::clicked, card, [onMain] { onMain(); });
  row->addWidget(notNow);
  row->addWidget(main);
  return row;
}

}  // namespace

// --- MeetingCard ---------------------------------------------------------------------

MeetingCard::MeetingCard(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kMargin + 16, kMargin + 16, kMargin + 16, kMargin + 16);
  column->setSpacing(10);
  setFixedWidth(kWidth + 2 * kMargin);
}

QRectF MeetingCard::body() const {
  return QRectF(kMargin, kMargin, kWidth, height() - 2 * kMargin);
}

void MeetingCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card = body();
  QPainterPath shape;
  shape.addRoundedRect(card, kRadius, kRadius);
  p.fillPath(shape.translated(kShadow, kShadow), Theme::drop.in(this));
  p.fillPath(shape, Theme::paper.in(this));
  QPainterPath edge;
  edge.addRoundedRect(card.adjusted(1, 1, -1, -1), kRadius - 1, kRadius - 1);
  p.setPen(QPen(Theme::edge.in(this), 2));
  p.drawPath(edge);
}

MeetingPromptCard::MeetingPromptCard(const QString& app, std::function<void()> onTakeNotes,
                                     std::function<void()> onDismiss, QWidget* parent)
    : MeetingCard(parent) {
  setObjectName(QStringLiteral("meetingPromptCard"));
  auto* column = static_cast<QVBoxLayout*>(layout());
  QHBoxLayout* top = topRow(QStringLiteral("Call in ") + app, nullptr);
  auto* close = closeButton(this, onDismiss);
  close->setToolTip(QStringLiteral("Not now"));
  top->addWidget(close, 0, Qt::AlignVCenter);
  column->addLayout(top);
  column->addWidget(promptText(QStringLiteral("Take notes for this call?"), Fonts::system(16, QFont::DemiBold), 1.0));
  column->addWidget(promptText(QStringLiteral("Velmo transcribes on this computer and summarizes when the call ends. "
                                        "Let others know you're taking notes."),
                         Fonts::system(12), 0.55));
  column->addLayout(buttonRow(this, QStringLiteral("Take notes"), std::move(onTakeNotes), std::move(onDismiss)));
}

MeetingBriefCard::MeetingBriefCard(Brief brief, std::function<dates::TimePoint()> now, std::function<void()> onJoin,
                                   std::function<void()> onOpenPrevious, std::function<void()> onDismiss,
                                   QWidget* parent)
    : MeetingCard(parent), brief_(std::move(brief)), now_(std::move(now)), ticker_(new QTimer(this)) {
  setObjectName(QStringLiteral("meetingBriefCard"));
  auto* column = static_cast<QVBoxLayout*>(layout());
  QHBoxLayout* top = topRow({}, &countdown_);
  countdown_->setObjectName(QStringLiteral("countdown"));
  top->addWidget(closeButton(this, onDismiss), 0, Qt::AlignVCenter);
  column->addLayout(top);
  auto* title = promptText(QString::fromStdString(brief_.title), Fonts::system(16, QFont::DemiBold), 1.0, 2);
  title->setObjectName(QStringLiteral("briefTitle"));
  column->addWidget(title);
  if (!brief_.attendees.empty()) {
    auto* people = promptText(QStringLiteral("With ") + QString::fromStdString(MeetingTexts::peopleText(brief_.attendees)),
                        Fonts::system(12), 0.55);
    people->setObjectName(QStringLiteral("people"));
    column->addWidget(people);
  }
  if (brief_.previous) {
    auto* last = new QVBoxLayout;
    last->setContentsMargins(0, 2, 0, 0);
    last->setSpacing(4);
    last->addWidget(new Legend(QStringLiteral("Last time")));
    const bool noItems = ActionItem::parse(brief_.previous->summary.value_or("")).empty();
    for (const std::string& line : MeetingTexts::lastTimeLines(*brief_.previous)) {
      auto* label = promptText(QString::fromStdString(line), Fonts::system(12), noItems ? 0.65 : 0.75,
                         noItems ? 0 : 2);
      label->setObjectName(QStringLiteral("lastTime"));
      last->addWidget(label);
    }
    last->addSpacing(4);
    auto* open = new KeyButton(QStringLiteral("Open Last Notes"));
    open->setObjectName(QStringLiteral("openLastNotes"));
    open->setFocusPolicy(Qt::NoFocus);
    connect(open, &QAbstractButton::clicked, this, [onOpenPrevious] { onOpenPrevious(); });
    last->addWidget(open, 0, Qt::AlignLeft);
    column->addLayout(last);
  }
  column->addLayout(buttonRow(this,
                              brief_.hasLink ? QStringLiteral("Join & Take Notes")
                                             : QStringLiteral("Take Notes When It Starts"),
                              std::move(onJoin), std::move(onDismiss)));
  ticker_->setInterval(int(std::chrono::milliseconds(kBriefTick).count()));
  connect(ticker_, &QTimer::timeout, this, &MeetingBriefCard::tick);
  ticker_->start();
  tick();
}

void MeetingBriefCard::tick() {
  countdown_->setText(QString::fromStdString(MeetingTexts::countdown(brief_.starts, now_())));
}

// --- MeetingPrompt -------------------------------------------------------------------

MeetingPrompt& MeetingPrompt::shared() {
  static MeetingPrompt* prompt = [] {
    Environment env;
    env.clock = &BootClock::system();
    env.notes = &MeetingNotesPort::shared();
    env.now = [] { return dates::now(); };
    env.playAttention = [] { SoundPlayer::shared().play(SoundDesign::Sound::attention); };
    env.openLink = [](const std::string& link) { Workspace::open(link, [](bool, std::string) {}); };
    env.openMeeting = [](const std::string& id) {
      MeetingWindowController& window = MeetingWindowController::shared();
      window.show();
      window.state().setSelection(MeetingSelection::meeting(id));
    };
    env.meetingLink = [](const CalendarEvent& event) { return CalendarBridge::meetingLink(event); };
    env.attendeeNames = [](const CalendarEvent& event) { return CalendarBridge::attendeeNames(event); };
    env.fades = [] { return WindowShape::compositorRunning(); };
    return new MeetingPrompt(std::move(env));
  }();
  return *prompt;
}

MeetingPrompt::MeetingPrompt(Environment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)) {
  // Notes that start, from the card or anywhere else, end the card.
  connect(env_.notes, &MeetingNotesPort::phaseChanged, this, [this] {
    if (env_.notes->isRecording()) hide();
  });
}

MeetingPrompt::~MeetingPrompt() {
  hideAlarm_.reset();
  delete panel_;
}

void MeetingPrompt::show(const MeetingDetector::CallApp& app) {
  MeetingNotesPort* notes = env_.notes;
  present(new MeetingPromptCard(
              QString::fromStdString(app.name),
              [notes, app] { notes->start(app.name, app.bundlePrefix); }, [this] { hide(); }),
          kPromptSeconds);
}

void MeetingPrompt::showBrief(const CalendarEvent& event, const std::optional<Meeting>& previous) {
  const std::optional<std::string> link = env_.meetingLink(event);
  MeetingBriefCard::Brief brief{event.title.empty() ? std::string("Meeting") : event.title, event.start,
                                env_.attendeeNames(event), previous, link.has_value()};
  auto onJoin = [this, link] {
    if (link) env_.openLink(*link);
    env_.notes->setStartWhenCallBegins(env_.clock->now() + std::chrono::seconds(std::int64_t(kPlannedStartSeconds)));
    hide();
  };
  auto onOpenPrevious = [this, previous] {
    if (previous) env_.openMeeting(previous->id);
  };
  present(new MeetingBriefCard(std::move(brief), env_.now, onJoin, onOpenPrevious, [this] { hide(); }), kBriefSeconds);
}

QPoint MeetingPrompt::placement(const QRect& workArea, QSize panel) {
  return {workArea.x() + workArea.width() - panel.width() - kRightInset, workArea.y() + kTopInset};
}

void MeetingPrompt::present(MeetingCard* card, double seconds) {
  hide();
  // A card that never takes the keyboard from the app the user is in.
  auto* panel = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                         Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint);
  panel->setObjectName(QStringLiteral("meetingPromptPanel"));
  panel->setAttribute(Qt::WA_ShowWithoutActivating);
  panel->setAttribute(Qt::WA_X11DoNotAcceptFocus);
  panel->setAttribute(Qt::WA_TranslucentBackground);
  panel->setFocusPolicy(Qt::NoFocus);
  auto* box = new QVBoxLayout(panel);
  box->setContentsMargins(0, 0, 0, 0);
  box->addWidget(card);
  box->setSizeConstraint(QLayout::SetFixedSize);
  panel->adjustSize();
  if (QScreen* screen = QGuiApplication::primaryScreen())
    panel->move(placement(screen->availableGeometry(), panel->size()));
  // The card and its shadow only: without a compositor the clear margin
  // would show black.
  WindowShape::cut(panel, WindowShape::card(card->body(), MeetingCard::kRadius,
                                            QPointF(MeetingCard::kShadow, MeetingCard::kShadow)));
  panel->winId();
  WindowPlace::keepWhileMapping(panel);
  PanelWindow::prepareToShow(panel->windowHandle());
  const bool fades = env_.fades && env_.fades();
  panel->setWindowOpacity(fades ? 0.0 : 1.0);
  panel->show();
  panel->raise();
  if (fades) {
    auto* fadeIn = new QVariantAnimation(panel);
    fadeIn->setStartValue(0.0);
    fadeIn->setEndValue(1.0);
    fadeIn->setDuration(kFadeMs);
    connect(fadeIn, &QVariantAnimation::valueChanged, panel,
            [panel](const QVariant& v) { panel->setWindowOpacity(v.toReal()); });
    fadeIn->start(QAbstractAnimation::DeleteWhenStopped);
  }
  panel_ = panel;
  card_ = card;
  if (env_.playAttention) env_.playAttention();
  const auto deadline = env_.clock->now() + std::chrono::duration_cast<BootClock::Duration>(
                                                std::chrono::duration<double>(seconds));
  // The alarm belongs to this card: hide() drops it, and a dropped alarm
  // never fires, so a stale one cannot close a newer card.
  hideAlarm_ = env_.clock->schedule(deadline, [this] { hide(); });
}

void MeetingPrompt::hide() {
  hideAlarm_.reset();
  if (!panel_) return;
  QWidget* panel = panel_;
  panel_ = nullptr;
  card_ = nullptr;
  if (!(env_.fades && env_.fades())) {
    panel->hide();
    panel->deleteLater();
    return;
  }
  auto* fadeOut = new QVariantAnimation(panel);
  fadeOut->setStartValue(panel->windowOpacity());
  fadeOut->setEndValue(0.0);
  fadeOut->setDuration(kFadeMs);
  connect(fadeOut, &QVariantAnimation::valueChanged, panel,
          [panel](const QVariant& v) { panel->setWindowOpacity(v.toReal()); });
  connect(fadeOut, &QVariantAnimation::finished, panel, [panel] {
    panel->hide();
    panel->deleteLater();
  });
  fadeOut->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace velmo
