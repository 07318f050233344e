#include "app/meetings/live_meeting_view.h"

#include <QHBoxLayout>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

#include "app/look/fonts.h"
#include "app/look/key_button.h"
#include "app/look/small_views.h"
#include "app/look/symbol_icon.h"
#include "app/look/theme.h"
#include "app/meetings/ink_label.h"
#include "app/meetings/meeting_texts.h"
#include "app/meetings/transcript_view.h"

namespace velmo {

namespace {


// A symbol in the signal colour, drawn at paint time.
class LiveSymbol : public QWidget {
 public:
  LiveSymbol(QString name, qreal size) : name_(std::move(name)), size_(size) {
    const int side = int(std::ceil(SymbolIcon::boxSide(size)));
    setFixedSize(side, side);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    SymbolIcon::paint(p, QRectF(rect()), name_.toStdString(), size_, Theme::signal.in(this));
  }

 private:
  QString name_;
  qreal size_;
};

// A line under the title: the symbol, then the words, both in the signal
// colour, the words wrapping.
QWidget* noteRow(const QString& symbol, QLabel* words) {
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(6);
  words->setTextFormat(Qt::PlainText);
  words->setWordWrap(true);
  words->setFont(Fonts::system(12));
  line->addWidget(new LiveSymbol(symbol, 13), 0, Qt::AlignTop);
  line->addWidget(words, 1);
  return row;
}

}  // namespace

QString LiveMeetingView::status(MeetingNotesPort::Phase phase) {
  switch (phase) {
    case MeetingNotesPort::Phase::starting:
      return QStringLiteral("Starting");
    case MeetingNotesPort::Phase::finishing:
      return QStringLiteral("Finishing");
    default:
      return QStringLiteral("Taking notes");
  }
}

LiveMeetingView::LiveMeetingView(MeetingNotesPort& notes, MeetingTranslator& translator, QWidget* parent)
    : QWidget(parent),
      notes_(notes),
      translator_(translator),
      status_(new Legend),
      elapsed_(new InkLabel({}, Fonts::monospaced(13), &Theme::ink, 0.5)),
      stop_(new KeyButton(QStringLiteral("Stop"), true)),
      title_(new InkLabel({}, Fonts::system(26, QFont::Light))),
      error_(new InkLabel({}, Fonts::system(12), &Theme::signal)),
      hearing_(new InkLabel({}, Fonts::system(12), &Theme::signal)),
      audioLeft_(new InkLabel({}, Fonts::system(12), nullptr)),
      scroll_(new QScrollArea),
      toggle_(new TranslateToggle(translator)),
      transcript_(new TranscriptView),
      tentativeYou_(new TranscriptLine(Meeting::Speaker::you, true, std::nullopt, {}, true)),
      tentativeOthers_(new TranscriptLine(Meeting::Speaker::others, true, std::nullopt, {}, true)),
      placeholder_(new InkLabel(QStringLiteral("Listening. What's said appears here as people speak."), Fonts::system(13), nullptr)) {
  setObjectName(QStringLiteral("liveMeeting"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QVBoxLayout;
  header->setContentsMargins(32, 44, 32, 16);
  header->setSpacing(8);
  auto* statusRow = new QHBoxLayout;
  statusRow->setSpacing(8);
  statusRow->addWidget(new SignalLight(std::nullopt, 7), 0, Qt::AlignVCenter);
  statusRow->addWidget(status_, 0, Qt::AlignVCenter);
  audioLeft_->setObjectName(QStringLiteral("audioLeft"));
  audioLeft_->setTextFormat(Qt::PlainText);
  statusRow->addWidget(audioLeft_, 0, Qt::AlignVCenter);
  statusRow->addStretch(1);
  elapsed_->setObjectName(QStringLiteral("elapsed"));
  statusRow->addWidget(elapsed_, 0, Qt::AlignVCenter);
  stop_->setObjectName(QStringLiteral("stopNotes"));
  statusRow->addWidget(stop_, 0, Qt::AlignVCenter);
  header->addLayout(statusRow);
  title_->setObjectName(QStringLiteral("liveTitle"));
  title_->setTextFormat(Qt::PlainText);
  title_->setFont(Fonts::system(26, QFont::Light));
  header->addWidget(title_);
  error_->setObjectName(QStringLiteral("liveError"));
  errorRow_ = noteRow(QStringLiteral("info.circle"), error_);
  header->addWidget(errorRow_);
  hearing_->setObjectName(QStringLiteral("notHearing"));
  hearingRow_ = noteRow(QStringLiteral("mic.slash"), hearing_);
  header->addWidget(hearingRow_);
  column->addLayout(header);
  column->addWidget(new DottedRule(std::nullopt));

  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* body = new QWidget;
  auto* lines = new QVBoxLayout(body);
  lines->setContentsMargins(32, 20, 32, 20);
  lines->setSpacing(0);
  lines->addWidget(toggle_);
  lines->addSpacing(4);
  lines->addWidget(transcript_);
  // The user's line first, then the others'; shown while a side speaks.
  for (TranscriptLine* line : {tentativeYou_, tentativeOthers_}) {
    line->hide();
    lines->addWidget(line);
  }
  placeholder_->setObjectName(QStringLiteral("listening"));
  placeholder_->setTextFormat(Qt::PlainText);
  placeholder_->setWordWrap(true);
  placeholder_->setContentsMargins(0, 8, 0, 0);
  lines->addWidget(placeholder_);
  lines->addStretch(1);
  scroll_->setWidget(body);
  column->addWidget(scroll_, 1);

  connect(stop_, &QAbstractButton::clicked, this, [this] { notes_.stop(); });
  connect(&notes_, &MeetingNotesPort::phaseChanged, this, &LiveMeetingView::refreshPhase);
  connect(&notes_, &MeetingNotesPort::liveChanged, this, &LiveMeetingView::refreshLines);
  connect(&notes_, &MeetingNotesPort::volatileChanged, this, &LiveMeetingView::refreshTentative);
  connect(&notes_, &MeetingNotesPort::lastErrorChanged, this, &LiveMeetingView::refreshError);
  connect(&notes_, &MeetingNotesPort::hearingChanged, this, &LiveMeetingView::refreshHearing);
  connect(&notes_, &MeetingNotesPort::audioLeftChanged, this, &LiveMeetingView::refreshAudioLeft);
  connect(&translator_, &MeetingTranslator::translationsChanged, this, &LiveMeetingView::refreshLines);
  // The clock ticks while the view is on screen: a view taken out of its
  // window lingers until the event loop deletes it.
  ticker_.setInterval(250);
  connect(&ticker_, &QTimer::timeout, this, &LiveMeetingView::tick);
  refreshPhase();
  refreshError();
  refreshHearing();
  refreshLines();
  refreshTentative();
}

void LiveMeetingView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  tick();
  ticker_.start();
}

void LiveMeetingView::hideEvent(QHideEvent* event) {
  ticker_.stop();
  QWidget::hideEvent(event);
}

void LiveMeetingView::setClock(std::function<dates::TimePoint()> clock) {
  clock_ = std::move(clock);
  tick();
}

void LiveMeetingView::refreshPhase() {
  const MeetingNotesPort::Phase phase = notes_.phase();
  status_->setText(status(phase));
  stop_->setEnabled(phase == MeetingNotesPort::Phase::recording);
  refreshAudioLeft();
}

void LiveMeetingView::refreshHearing() {
  const auto problem = notes_.hearingProblem();
  hearingRow_->setVisible(problem.has_value());
  if (problem) hearing_->setText(QString::fromStdString(*problem));
}

void LiveMeetingView::refreshAudioLeft() {
  const std::string left = notes_.phase() == MeetingNotesPort::Phase::finishing
                               ? MeetingTexts::audioLeft(notes_.audioLeft())
                               : std::string();
  audioLeft_->setText(QString::fromStdString(left));
  audioLeft_->setVisible(!left.empty());
}

void LiveMeetingView::refreshError() {
  const auto error = notes_.lastError();
  errorRow_->setVisible(error.has_value());
  if (error) error_->setText(QString::fromStdString(*error));
}

void LiveMeetingView::refreshLines() {
  const Meeting* live = notes_.liveMeeting();
  if (!live) return;
  const QString title = QString::fromStdString(live->title);
  if (title_->text() != title) title_->setText(title);
  toggle_->setSegments(live->segments);
  transcript_->setSegments(live->segments, translator_.translations());
  const bool grew = live->segments.size() != segmentCount_;
  segmentCount_ = live->segments.size();
  refreshPlaceholder();
  tick();
  // A new finished line slides into view.
  if (grew) scrollToEnd(true);
}

void LiveMeetingView::refreshTentative() {
  bool changed = false;
  for (auto [speaker, line] : {std::pair{Meeting::Speaker::you, tentativeYou_},
                               std::pair{Meeting::Speaker::others, tentativeOthers_}}) {
    const QString text = QString::fromStdString(notes_.volatileText(speaker));
    if (line->textLabel()->text() == text && line->isHidden() == text.isEmpty()) continue;
    changed = true;
    line->setText(text);
    line->setVisible(!text.isEmpty());
  }
  if (!changed) return;
  refreshPlaceholder();
  // What is being said now jumps into view.
  scrollToEnd(false);
}

void LiveMeetingView::refreshPlaceholder() {
  const Meeting* live = notes_.liveMeeting();
  placeholder_->setVisible(live && live->segments.empty() && tentativeYou_->isHidden() &&
                           tentativeOthers_->isHidden());
}

std::vector<TranscriptLine*> LiveMeetingView::tentativeLines() const {
  std::vector<TranscriptLine*> list;
  for (TranscriptLine* line : {tentativeYou_, tentativeOthers_})
    if (!line->isHidden()) list.push_back(line);
  return list;
}

void LiveMeetingView::tick() {
  const Meeting* live = notes_.liveMeeting();
  if (!live) return;
  const dates::TimePoint now = clock_ ? clock_() : notes_.liveMoment();
  const QString elapsed = QString::fromStdString(MeetingTexts::length(live->startedAt, now, now));
  if (elapsed == elapsedShown_) return;
  elapsedShown_ = elapsed;
  elapsed_->setText(elapsed);
}

void LiveMeetingView::scrollToEnd(bool animated) {
  // After the new lines are laid out: the range grows then.
  QTimer::singleShot(0, this, [this, animated] {
    QScrollBar* bar = scroll_->verticalScrollBar();
    if (!animated) {
      bar->setValue(bar->maximum());
      return;
    }
    auto* slide = new QPropertyAnimation(bar, "value", this);
    slide->setDuration(200);
    slide->setEndValue(bar->maximum());
    slide->start(QAbstractAnimation::DeleteWhenStopped);
  });
}

}  // namespace velmo
