#include "app/guides/onboarding/permissions_step.h"

#include <QVBoxLayout>

#include "app/foundation/app_settings.h"
#include "app/foundation/desktop_session.h"
#include "app/foundation/toast.h"
#include "app/guides/app_restart.h"
#include "app/guides/onboarding/setup_row.h"
#include "app/guides/onboarding/setup_status.h"
#include "app/guides/onboarding/setup_text.h"
#include "app/guides/onboarding/step_header.h"

namespace velmo {

PermissionsStep::Actions PermissionsStep::Actions::standard() {
  return Actions{[](Permissions::Pane pane) { Permissions::open(pane); }, [] { AppRestart::relaunch(); },
                 [] { return DesktopSession::isWayland(); }};
}

QString PermissionsStep::accessibilityDetail(const QString& trigger) {
  return QStringLiteral("See which window you're in and what you've selected, open with ") + trigger +
         QStringLiteral(", and insert answers where you type.");
}

PermissionsStep::PermissionsStep(SetupStatus& status, AppSettings& settings, QWidget* parent)
    : PermissionsStep(status, settings, Actions::standard(), parent) {}

PermissionsStep::PermissionsStep(SetupStatus& status, AppSettings& settings, Actions actions, QWidget* parent)
    : QWidget(parent), status_(status), settings_(settings), actions_(std::move(actions)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(new StepHeader(QStringLiteral("Let Velmo see and type"),
                                   QStringLiteral("Your desktop asks you to allow these yourself. Each one unlocks "
                                                  "more of what Velmo can do."),
                                   this));
  column->addSpacing(20);

  auto* rowsBox = new QWidget(this);
  auto* rows = new QVBoxLayout(rowsBox);
  rows->setContentsMargins(kSideMargin, 0, kSideMargin, 0);
  rows->setSpacing(10);
  const QString allow = QStringLiteral("Allow…");
  rows_[0] = new SetupRow(QStringLiteral("accessibility"), QStringLiteral("Accessibility"),
                          QStringLiteral("Recommended"),
                          accessibilityDetail(QString::fromStdString(settings.triggerText())), status.accessibility(),
                          {allow, [this] {
                             if (actions_.open) actions_.open(Permissions::Pane::accessibility);
                           }},
                          std::nullopt, rowsBox);
  rows_[1] = new SetupRow(
      QStringLiteral("camera.viewfinder"), QStringLiteral("Screen Recording"), QStringLiteral("Optional"),
      QStringLiteral("Attach a screenshot of your window, so Velmo sees what you see. Your desktop needs Velmo to "
                     "restart after you allow it."),
      status.screenRecording(),
      {allow,
       [this] {
         // X11 has nothing to grant; on Wayland nothing can be granted.
         if (actions_.isWayland && actions_.isWayland()) {
           Toast::shared().show(waylandScreenText, QStringLiteral("exclamationmark.circle"), false, 8);
         } else if (actions_.open) {
           actions_.open(Permissions::Pane::screenRecording);
         }
       }},
      SetupRow::Button{QStringLiteral("Restart Velmo"),
                       [this] {
                         if (actions_.restart) actions_.restart();
                       }},
      rowsBox);
  rows_[2] = new SetupRow(QStringLiteral("mic"), QStringLiteral("Microphone"), QStringLiteral("Optional"),
                          QStringLiteral("Dictate prompts: click the microphone or hold your hotkey and speak. "
                                         "Transcribed on this computer, so no account is needed."),
                          status.microphone(),
                          {QStringLiteral("Open Sound Settings…"),
                           [this] {
                             if (actions_.open) actions_.open(Permissions::Pane::microphone);
                           }},
                          std::nullopt, rowsBox);
  for (SetupRow* row : rows_) rows->addWidget(row);
  rows->addSpacing(2);
  auto* note = new SetupText::Label(
      QStringLiteral("If something stops working, check your desktop's Accessibility and Sound settings."),
      Fonts::system(SetupText::kCaption), SetupText::tertiary(), true, rowsBox);
  note->setAlignment(Qt::AlignHCenter);
  rows->addWidget(note);
  column->addWidget(rowsBox);
  column->addStretch(1);

  connect(&status, &SetupStatus::refreshed, this, &PermissionsStep::refresh);
  connect(&settings, &AppSettings::triggersChanged, this, &PermissionsStep::refresh);
}

void PermissionsStep::refresh() {
  rows_[0]->setGranted(status_.accessibility());
  rows_[0]->setDetail(accessibilityDetail(QString::fromStdString(settings_.triggerText())));
  rows_[1]->setGranted(status_.screenRecording());
  rows_[2]->setGranted(status_.microphone());
}

}  // namespace velmo
