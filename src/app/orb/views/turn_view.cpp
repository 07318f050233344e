#include "app/orb/views/turn_view.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/look/painting.h"
#include "app/look/symbol_icon.h"
#include "app/look/theme.h"
#include "app/orb/views/shared_views.h"
#include "app/orb/voice_indicators.h"

namespace velmo {

namespace {

// The question's bubble: paper on a hard shadow, 2.5 points down and right.
class Bubble : public QWidget {
 public:
  explicit Bubble(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF body = QRectF(rect()).adjusted(0, 0, -2.5, -2.5);
    Paint::card(p, body, 12, Theme::paper.in(this), Theme::edge.in(this), 1.5, Theme::drop.in(this), {2.5, 2.5});
  }
};

class SymbolMark : public QWidget {
 public:
  SymbolMark(const char* name, QWidget* parent) : QWidget(parent), name_(name) { setFixedSize(16, 16); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    SymbolIcon::paint(p, QRectF(rect()), name_, 12, Theme::signal.in(this));
  }

 private:
  const char* name_;
};

}  // namespace

TurnView::TurnView(const OrbSession::Turn& turn, bool isRunning, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);

  auto* bubbleRow = new QHBoxLayout;
  bubbleRow->setContentsMargins(70, 0, 0, 0);
  bubbleRow->addStretch(1);
  bubble_ = new Bubble(this);
  auto* bubbleBox = new QVBoxLayout(bubble_);
  // Padding 13 by 8 around the text, and room for the 2.5-point shadow.
  bubbleBox->setContentsMargins(13, 8, 16, 11);
  question_ = new ThemedLabel(QString(), 13, QFont::Normal, Theme::ink, 1, bubble_);
  question_->setWordWrap(true);
  question_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  bubbleBox->addWidget(question_);
  bubbleRow->addWidget(bubble_);
  column->addLayout(bubbleRow);

  working_ = new QWidget(this);
  auto* workingRow = new QHBoxLayout(working_);
  workingRow->setContentsMargins(0, 0, 0, 0);
  workingRow->setSpacing(8);
  dots_ = new ThinkingDots(working_);
  workingText_ = new ThemedLabel(QString(), 13, QFont::Normal, Theme::ink, 0.55, working_);
  workingRow->addWidget(dots_, 0, Qt::AlignVCenter);
  workingRow->addWidget(workingText_, 0, Qt::AlignVCenter);
  workingRow->addStretch(1);
  column->addWidget(working_);

  response_ = new ThemedLabel(QString(), 13, QFont::Normal, Theme::ink, 1, this);
  response_->setObjectName(QStringLiteral("turnResponse"));
  response_->setWordWrap(true);
  response_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(response_);

  errorRow_ = new QWidget(this);
  auto* errorLine = new QHBoxLayout(errorRow_);
  errorLine->setContentsMargins(0, 0, 0, 0);
  errorLine->setSpacing(6);
  errorLine->addWidget(new SymbolMark("exclamationmark.triangle.fill", errorRow_), 0, Qt::AlignTop);
  error_ = new ThemedLabel(QString(), 12, QFont::Normal, Theme::ink, 1, errorRow_);
  error_->setWordWrap(true);
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  errorLine->addWidget(error_, 1);
  column->addWidget(errorRow_);

  setTurn(turn, isRunning);
}

QString TurnView::workingLabel(const OrbSession::Turn& turn) {
  for (const auto& tool : turn.tools) {
    if (tool.status == OrbSession::ToolLog::Status::running && tool.summary == OrbSession::webSearchSummary)
      return QStringLiteral("Searching the web…");
  }
  return QStringLiteral("Thinking…");
}

void TurnView::setTurn(const OrbSession::Turn& turn, bool isRunning) {
  id_ = turn.id;
  // At most five lines of the question.
  QString question = QString::fromStdString(turn.prompt);
  const QStringList lines = question.split(QLatin1Char('\n'));
  if (lines.size() > 5) question = lines.mid(0, 5).join(QLatin1Char('\n')) + QStringLiteral("…");
  question_->setText(question);
  fitBubble();
  const bool hasResponse = !turn.response.empty();
  response_->setText(QString::fromStdString(turn.response));
  response_->setVisible(hasResponse);
  working_->setVisible(!hasResponse && isRunning);
  workingText_->setText(workingLabel(turn));
  errorRow_->setVisible(turn.error.has_value());
  error_->setText(turn.error ? QString::fromStdString(*turn.error) : QString());
}

void TurnView::fitBubble() {
  // As wide as the question's longest line, up to the row less the 70
  // points kept free on the left and the bubble's padding.
  const QFontMetricsF fm(question_->font());
  qreal natural = 0;
  for (const QString& line : question_->text().split(QLatin1Char('\n'))) natural = std::max(natural, fm.horizontalAdvance(line));
  const int available = std::max(40, (width() > 0 ? width() : 508) - 70 - 29);
  question_->setFixedWidth(std::min(int(std::ceil(natural)) + 1, available));
}

void TurnView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fitBubble();
}

QString TurnView::responseText() const { return response_->isHidden() ? QString() : response_->text(); }
QString TurnView::errorText() const { return errorRow_->isHidden() ? QString() : error_->text(); }
bool TurnView::showsWorking() const { return !working_->isHidden(); }

}  // namespace velmo
