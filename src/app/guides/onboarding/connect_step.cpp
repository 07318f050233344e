#include "app/guides/onboarding/connect_step.h"

#include <QLayout>
#include <QVBoxLayout>

#include "app/guides/onboarding/setup_status.h"
#include "app/guides/onboarding/setup_text.h"
#include "app/guides/onboarding/status_line.h"
#include "app/guides/onboarding/step_header.h"
#include "app/look/handheld_form.h"
#include "app/providers/provider_section.h"

namespace velmo {

ConnectStep::ConnectStep(SetupStatus& status, QWidget* parent) : QWidget(parent), status_(status) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(new StepHeader(QStringLiteral("Connect an AI"),
                                   QStringLiteral("Choose how Velmo answers. If you have ChatGPT Plus, your plan is "
                                                  "the easiest start."),
                                   this));
  form_ = new HandheldForm(this);
  form_->setFixedWidth(kFormWidth);
  // Tab goes straight to the form's controls (the form scrolls to each).
  form_->setFocusPolicy(Qt::NoFocus);
  // The fixed window leaves the form little height: it keeps only a few
  // points above and below, so every provider's section and its
  // description show whole without scrolling.
  form_->content()->layout()->setContentsMargins(HandheldForm::kPadding, kFormEnds, HandheldForm::kPadding, kFormEnds);
  section_ = new ProviderSection;
  form_->addSection(section_);
  column->addLayout(SetupText::centred(form_), 1);
  line_ = new StatusLine(status.aiConnected(), connectedText, notConnectedText, this);
  column->addWidget(line_);
  column->addSpacing(4);
  connect(&status, &SetupStatus::refreshed, this, [this] { line_->setOk(status_.aiConnected()); });
}

}  // namespace velmo
