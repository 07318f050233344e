#include "app/guides/onboarding/status_line.h"

#include <QHBoxLayout>

#include "app/guides/onboarding/setup_text.h"

namespace velmo {

StatusLine::StatusLine(bool ok, const QString& okText, const QString& missingText, QWidget* parent)
    : QWidget(parent), ok_(!ok), okText_(okText), missingText_(missingText) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  row->addStretch(1);
  glyph_ = new SetupText::Glyph(QString(), SetupText::kBody, SetupText::primary(), 0, this);
  label_ = new SetupText::Label(QString(), Fonts::system(SetupText::kBody, QFont::Medium), SetupText::primary());
  row->addWidget(glyph_);
  row->addWidget(label_);
  row->addStretch(1);
  setOk(ok);
}

void StatusLine::setOk(bool ok) {
  if (ok == ok_) return;
  ok_ = ok;
  const SetupText::Tone tone = ok ? SetupText::primary() : SetupText::signal();
  glyph_->setSymbol(ok ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("exclamationmark.circle"));
  glyph_->setTone(tone);
  label_->setText(ok ? okText_ : missingText_);
  label_->setTone(tone);
}

QString StatusLine::text() const { return label_->text(); }

QString StatusLine::symbol() const { return glyph_->symbol(); }

QColor StatusLine::color() const { return label_->palette().color(QPalette::WindowText); }

}  // namespace velmo
