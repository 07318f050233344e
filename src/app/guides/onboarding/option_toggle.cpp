#include "app/guides/onboarding/option_toggle.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/guides/onboarding/setup_text.h"
#include "app/look/handheld_toggle.h"

namespace velmo {

OptionToggle::OptionToggle(bool isOn, const QString& symbol, const QString& title, const QString& detail,
                           QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  row->addWidget(new SetupText::Glyph(symbol, SetupText::kTitle3, SetupText::inkAt(0.8), 24, this), 0,
                 Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  title_ = new SetupText::Label(title, Fonts::system(SetupText::kHeadline, QFont::DemiBold), SetupText::primary());
  detail_ = new SetupText::Label(detail, Fonts::system(SetupText::kBody), SetupText::secondary(), true);
  texts->addWidget(title_);
  texts->addWidget(detail_);
  row->addLayout(texts, 1);
  row->addSpacing(16);
  toggle_ = new HandheldToggle(QString(), this);
  toggle_->setChecked(isOn);
  toggle_->setAccessibleName(title);
  connect(toggle_, &QAbstractButton::clicked, this, [this](bool on) { emit flipped(on); });
  row->addWidget(toggle_, 0, Qt::AlignVCenter);
}

bool OptionToggle::isOn() const { return toggle_->isChecked(); }

void OptionToggle::setOn(bool on) {
  if (toggle_->isChecked() == on) return;
  const QSignalBlocker block(toggle_);
  toggle_->setChecked(on);
}

void OptionToggle::setTitle(const QString& title) {
  if (title_->text() == title) return;
  title_->setText(title);
  toggle_->setAccessibleName(title);
}

void OptionToggle::setDetail(const QString& detail) {
  if (detail_->text() != detail) detail_->setText(detail);
}

QString OptionToggle::title() const { return title_->text(); }

QString OptionToggle::detail() const { return detail_->text(); }

void OptionToggle::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    toggle_->click();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

}  // namespace velmo
