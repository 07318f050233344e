#include "app/meetings/transcript_view.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/meetings/retire_widget.h"
#include "app/look/fonts.h"
#include "app/look/theme.h"
#include "app/meetings/ink_label.h"

namespace velmo {

namespace {

InkLabel* plainLabel(const QString& text, const QFont& font) { return new InkLabel(text, font); }

// The 7-point swatch of a speaker: filled ink for "You", empty for "Others".
class Swatch : public QWidget {
 public:
  explicit Swatch(bool filled) : filled_(filled) { setFixedSize(7, 7); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    if (filled_) p.fillRect(rect(), Theme::ink.in(this));
    p.setPen(QPen(Theme::ink.in(this, 0.6), 1.5));
    p.drawRect(box);
  }

 private:
  bool filled_;
};

}  // namespace

TranscriptLine::TranscriptLine(Meeting::Speaker speaker, bool showsSpeaker, std::optional<double> time,
                               const QString& text, bool isTentative, QWidget* parent)
    : QWidget(parent), text_(plainLabel(text, Fonts::system(14))), tentative_(isTentative) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 4);
  column->setSpacing(4);
  const bool you = speaker == Meeting::Speaker::you;
  if (showsSpeaker) {
    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 14, 0, 0);
    header->setSpacing(8);
    header->addWidget(new Swatch(you), 0, Qt::AlignVCenter);
    QFont nameFont = Fonts::monospaced(10.5, QFont::Medium);
    nameFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    name_ = plainLabel(QString::fromStdString(Meeting::displayName(speaker)).toUpper(), nameFont);
    name_->setObjectName(QStringLiteral("speaker"));
    static_cast<InkLabel*>(name_)->setColor(&Theme::ink, you ? 1.0 : 0.55);
    header->addWidget(name_, 0, Qt::AlignVCenter);
    if (time) {
      time_ = plainLabel(QString::fromStdString(clockForm(std::max(0.0, *time))), Fonts::monospaced(10.5));
      time_->setObjectName(QStringLiteral("time"));
      static_cast<InkLabel*>(time_)->setColor(&Theme::ink, 0.4);
      header->addWidget(time_, 0, Qt::AlignVCenter);
    }
    header->addStretch(1);
    column->addLayout(header);
  }
  text_->setObjectName(QStringLiteral("words"));
  text_->setWordWrap(true);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  static_cast<InkLabel*>(text_)->setColor(&Theme::ink, isTentative ? 0.4 : 0.85);
  column->addWidget(text_);
}

QString TranscriptLine::speakerText() const { return name_ ? name_->text() : QString(); }
QString TranscriptLine::timeText() const { return time_ ? time_->text() : QString(); }

TranscriptView::TranscriptView(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
}

void TranscriptView::setSegments(const std::vector<Meeting::Segment>& segments,
                                 const std::map<std::string, std::string>& translations) {
  while (QLayoutItem* item = layout_->takeAt(0)) {
    if (QWidget* w = item->widget()) retire(w);
    delete item;
  }
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Meeting::Segment& segment = segments[i];
    const bool opensTurn = i == 0 || segments[i - 1].speaker != segment.speaker;
    layout_->addWidget(new TranscriptLine(segment.speaker, opensTurn,
                                          opensTurn ? std::optional<double>(segment.start) : std::nullopt,
                                          QString::fromStdString(segment.text)));
    if (auto found = translations.find(segment.id); found != translations.end()) {
      QFont italic = Fonts::system(13);
      italic.setItalic(true);
      auto* translated = plainLabel(QString::fromStdString(found->second), italic);
      translated->setObjectName(QStringLiteral("translation"));
      translated->setWordWrap(true);
      translated->setTextInteractionFlags(Qt::TextSelectableByMouse);
      translated->setColor(&Theme::ink, 0.5);
      layout_->addWidget(translated);
      layout_->addSpacing(6);
    }
  }
}

std::vector<TranscriptLine*> TranscriptView::lines() const {
  std::vector<TranscriptLine*> list;
  for (int i = 0; i < layout_->count(); ++i)
    if (auto* line = qobject_cast<TranscriptLine*>(layout_->itemAt(i)->widget())) list.push_back(line);
  return list;
}

QStringList TranscriptView::translationTexts() const {
  QStringList list;
  for (int i = 0; i < layout_->count(); ++i) {
    auto* label = qobject_cast<QLabel*>(layout_->itemAt(i)->widget());
    if (label && label->objectName() == QLatin1String("translation")) list << label->text();
  }
  return list;
}

SummaryCard::SummaryCard(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("summaryCard"));
}

void SummaryCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card = QRectF(rect()).adjusted(0, 0, -kShadow, -kShadow);
  QPainterPath shape;
  shape.addRoundedRect(card, kRadius, kRadius);
  p.fillPath(shape.translated(kShadow, kShadow), Theme::drop.in(this));
  p.fillPath(shape, Theme::paper.in(this));
  QPainterPath inner;
  inner.addRoundedRect(card.adjusted(0.75, 0.75, -0.75, -0.75), kRadius - 0.75, kRadius - 0.75);
  p.setPen(QPen(Theme::edge.in(this), 1.5));
  p.drawPath(inner);
}

}  // namespace velmo
