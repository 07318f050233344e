#include "app/look/handheld_form.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/look/fonts.h"
#include "app/look/painting.h"
#include "app/look/small_views.h"
#include "app/look/theme.h"

namespace velmo {

namespace {

// A plain-text label in the secondary colour, which follows the appearance of
// the window it is drawn in.
class SecondaryLabel : public QLabel {
 public:
  explicit SecondaryLabel(const QString& text, QWidget* parent = nullptr) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, Theme::secondary(this));
    if (p != palette()) setPalette(p);
    QLabel::paintEvent(event);
  }
};

QLabel* plainLabel(const QString& text) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setFont(Fonts::system(13));
  return label;
}

}  // namespace

// --- HandheldSectionCard ----------------------------------------------------------

HandheldSectionCard::HandheldSectionCard(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
  // The shadow lies inside the card's own rectangle, below and to the right.
  layout_->setContentsMargins(kHorizontalPadding, kVerticalPadding, kHorizontalPadding + kShadow,
                              kVerticalPadding + kShadow);
  layout_->setSpacing(0);
}

void HandheldSectionCard::addRow(QWidget* row) {
  if (rows_ > 0) layout_->addWidget(new DottedRule(std::nullopt, this));
  auto* holder = new QWidget(this);
  auto* box = new QVBoxLayout(holder);
  box->setContentsMargins(0, kRowPadding, 0, kRowPadding);
  box->addWidget(row);
  layout_->addWidget(holder);
  ++rows_;
}

QRectF HandheldSectionCard::bodyRect() const { return QRectF(0, 0, width() - kShadow, height() - kShadow); }

void HandheldSectionCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  Paint::card(p, bodyRect(), kRadius, Theme::paper.in(this), Theme::edge.in(this), kBorder, Theme::drop.in(this),
              QPointF(kShadow, kShadow));
}

// --- HandheldFormSection ----------------------------------------------------------

HandheldFormSection::HandheldFormSection(const QString& header, const QString& footer, QWidget* parent)
    : QWidget(parent),
      header_(new Legend(header)),
      card_(new HandheldSectionCard),
      footer_(new SecondaryLabel(footer)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  auto* headerRow = new QHBoxLayout;
  headerRow->setContentsMargins(2, 0, 0, 0);
  headerRow->addWidget(header_);
  layout->addLayout(headerRow);
  layout->addWidget(card_);
  footer_->setFont(Fonts::system(12));
  footer_->setWordWrap(true);
  footer_->setContentsMargins(2, 0, 2 + HandheldSectionCard::kShadow, 0);
  layout->addWidget(footer_);
  refresh();
}

void HandheldFormSection::addRow(QWidget* row) {
  card_->addRow(row);
  refresh();
}

void HandheldFormSection::setHeader(const QString& header) {
  header_->setText(header);
  refresh();
}

void HandheldFormSection::setFooter(const QString& footer) {
  footer_->setText(footer);
  refresh();
}

Legend* HandheldFormSection::header() const { return header_->isHidden() ? nullptr : header_; }
HandheldSectionCard* HandheldFormSection::card() const { return card_->isHidden() ? nullptr : card_; }
QLabel* HandheldFormSection::footer() const { return footer_->isHidden() ? nullptr : footer_; }

void HandheldFormSection::refresh() {
  header_->setHidden(header_->text().isEmpty());
  card_->setHidden(card_->rowCount() == 0);
  footer_->setHidden(footer_->text().isEmpty());
}

// --- HandheldForm -----------------------------------------------------------------

HandheldForm::HandheldForm(QWidget* parent) : QScrollArea(parent), content_(new QWidget), sections_(nullptr) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setWidgetResizable(true);
  // The form lies on the window's own surface.
  viewport()->setAutoFillBackground(false);
  content_->setAutoFillBackground(false);
  auto* outer = new QVBoxLayout(content_);
  // The cards carry their own 3-point shadows, so the padding stays 24.
  outer->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  outer->setSpacing(kSectionSpacing);
  sections_ = outer;
  outer->addStretch(1);
  setWidget(content_);
}

HandheldFormSection* HandheldForm::addSection(const QString& header, const QString& footer) {
  auto* section = new HandheldFormSection(header, footer);
  // Before the closing stretch.
  sections_->insertWidget(sections_->count() - 1, section);
  return section;
}

// --- HandheldLabeledRow -----------------------------------------------------------

HandheldLabeledRow::HandheldLabeledRow(const QString& label, QWidget* content, QWidget* parent)
    : QWidget(parent), label_(plainLabel(label)), content_(content) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  // Label, 12, a spacer of at least 12, 12, content: spelled out, since a Qt
  // layout puts no spacing next to a spacer.
  row->setSpacing(0);
  row->addWidget(label_, 0, Qt::AlignVCenter);
  row->addSpacing(12);
  row->addItem(new QSpacerItem(12, 0, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum));
  row->addSpacing(12);
  row->addWidget(content_, 0, Qt::AlignVCenter);
}

HandheldLabeledRow::HandheldLabeledRow(const QString& label, const QString& value, QWidget* parent)
    : HandheldLabeledRow(label, new SecondaryLabel(value), parent) {
  content_->setFont(Fonts::system(13));
}

}  // namespace velmo
