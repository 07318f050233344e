#include "app/guides/onboarding/step_header.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/guides/onboarding/setup_text.h"

namespace velmo {

StepHeader::StepHeader(const QString& title, const QString& subtitle, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kSideMargin, 0, kSideMargin, 0);
  column->setSpacing(6);
  title_ = new SetupText::Label(title, Fonts::system(SetupText::kLargeTitle, QFont::Bold), SetupText::primary());
  title_->setAlignment(Qt::AlignHCenter);
  subtitle_ = new SetupText::Label(subtitle, Fonts::system(SetupText::kTitle3), SetupText::secondary(), true);
  subtitle_->setAlignment(Qt::AlignHCenter);
  column->addWidget(title_);
  column->addWidget(subtitle_);
}

QString StepHeader::title() const { return title_->text(); }
QString StepHeader::subtitle() const { return subtitle_->text(); }

void StepHeader::setTitle(const QString& title) {
  if (title_->text() != title) title_->setText(title);
}

void StepHeader::setSubtitle(const QString& subtitle) {
  if (subtitle_->text() != subtitle) subtitle_->setText(subtitle);
}

FeatureRow::FeatureRow(const QString& symbol, const QString& title, const QString& detail, QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(14);
  row->addWidget(new SetupText::Glyph(symbol, SetupText::kTitle2, SetupText::inkAt(0.8), 32, this), 0,
                 Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  title_ = new SetupText::Label(title, Fonts::system(SetupText::kHeadline, QFont::DemiBold), SetupText::primary());
  detail_ = new SetupText::Label(detail, Fonts::system(SetupText::kBody), SetupText::secondary(), true);
  texts->addWidget(title_);
  texts->addWidget(detail_);
  row->addLayout(texts, 1);
}

QString FeatureRow::title() const { return title_->text(); }
QString FeatureRow::detail() const { return detail_->text(); }

void FeatureRow::setDetail(const QString& detail) {
  if (detail_->text() != detail) detail_->setText(detail);
}

}  // namespace velmo
