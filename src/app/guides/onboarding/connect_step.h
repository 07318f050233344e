// ConnectStep: the provider section of the settings, in a form of cards at
// most 600 points wide that scrolls inside the step, and a line that says
// whether Velmo can answer, following the setup status.
#pragma once

#include <QWidget>

namespace velmo {

class HandheldForm;
class ProviderSection;
class SetupStatus;
class StatusLine;
class StepHeader;

class ConnectStep : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kFormWidth = 600;
  static constexpr int kFormEnds = 6;  // the form's padding above and below
  static inline const QString connectedText = QStringLiteral("Connected. Velmo is ready to answer.");
  static inline const QString notConnectedText = QStringLiteral("Not connected yet. Velmo needs this to answer.");

  explicit ConnectStep(SetupStatus& status, QWidget* parent = nullptr);
  ProviderSection* providerSection() const { return section_; }
  HandheldForm* form() const { return form_; }
  StatusLine* statusLine() const { return line_; }

 private:
  SetupStatus& status_;
  HandheldForm* form_;
  ProviderSection* section_;
  StatusLine* line_;
};

}  // namespace velmo
