#include "app/settings/meeting_settings.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>

#include "app/actions/calendar_bridge.h"
#include "app/automation/settings_rows.h"
#include "app/foundation/app_settings.h"
#include "app/foundation/async_wait.h"
#include "app/foundation/permission_links.h"
#include "app/foundation/toast.h"
#include "app/look/fonts.h"
#include "app/look/form_controls.h"
#include "app/look/handheld_toggle.h"
#include "app/look/key_button.h"
#include "app/meetings/meeting_notes.h"
#include "app/meetings/meeting_store.h"
#include "app/meetings/meeting_window_controller.h"
#include "app/settings/permissions_settings.h"

namespace velmo {

namespace {

QWidget* buttonRow(std::initializer_list<QWidget*> widgets, QWidget* leading = nullptr) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  if (leading) {
    layout->addWidget(leading, 1);
    layout->addSpacing(4);
  }
  for (QWidget* w : widgets) layout->addWidget(w);
  if (!leading) layout->addStretch(1);
  return row;
}

}  // namespace

MeetingSettings::Services MeetingSettings::Services::live() {
  Services s;
  s.settings = &AppSettings::shared();
  s.useNotes(MeetingNotes::shared());
  s.showNotesWindow = [] { MeetingWindowController::shared().show(); };
  s.requestCalendar = [](std::function<void(bool)> done) { CalendarBridge::requestCalendar(std::move(done)); };
  s.requestReminders = [](std::function<void(bool)> done) { CalendarBridge::requestReminders(std::move(done)); };
  s.remindersAccess = [](std::function<void(bool)> done) {
    runDetached([done = std::move(done)]() mutable {
      const bool allowed = CalendarBridge::hasReminderAccess();
      postToGui([done = std::move(done), allowed] { done(allowed); });
    });
  };
  s.openCalendar = [](bool reminders) { CalendarBridge::openPrivacySettings(reminders); };
  s.openSoundSettings = [] {
    Permissions::open(Permissions::Pane::microphone, [](bool ok, std::string message) {
      if (!ok && !message.empty()) Toast::shared().show(QString::fromStdString(message), QStringLiteral("speaker.wave.2"), false, 6.0);
    });
  };
  s.meetingsFolder = tildePath(QString::fromStdString(MeetingStore::directory()), QDir::homePath());
  return s;
}

void MeetingSettings::Services::useNotes(MeetingNotes& notes) {
  MeetingNotes* n = &notes;
  isRecording = [n] { return n->isRecording(); };
  startNotes = [n] { n->start(); };
  stopNotes = [n] { n->stop(); };
  watchNotes = [n](QObject* context, std::function<void()> changed) {
    QObject::connect(n, &MeetingNotes::phaseChanged, context,
                     [changed = std::move(changed)](MeetingNotes::Phase) { changed(); });
  };
}

MeetingSettings::MeetingSettings(QWidget* parent) : MeetingSettings(Services::live(), parent) {}

MeetingSettings::MeetingSettings(Services services, QWidget* parent)
    : HandheldForm(parent), services_(std::move(services)), settings_(*services_.settings) {
  // 1. Meeting notes
  auto* notes = addSection(QStringLiteral("Meeting notes"), detectionFooter);
  detection_ = new HandheldToggle(QStringLiteral("Offer to take notes when a call starts"));
  bindToggle(detection_, settings_, &AppSettings::meetingDetection, &AppSettings::setMeetingDetection,
             &AppSettings::meetingDetectionChanged);
  notes->addRow(detection_);
  summary_ = new HandheldToggle(QStringLiteral("Write a summary when the call ends"));
  bindToggle(summary_, settings_, &AppSettings::meetingAutoSummary, &AppSettings::setMeetingAutoSummary,
             &AppSettings::meetingAutoSummaryChanged);
  notes->addRow(summary_);
  notesButton_ = new KeyButton;
  connect(notesButton_, &QAbstractButton::clicked, this, [this] {
    // The title says what a click does now; the notes only start from idle.
    if (services_.isRecording()) {
      services_.stopNotes();
    } else {
      services_.startNotes();
    }
  });
  openWindow_ = new KeyButton(QStringLiteral("Open Meeting Notes…"));
  connect(openWindow_, &QAbstractButton::clicked, this, [this] { services_.showNotesWindow(); });
  notes->addRow(buttonRow({notesButton_, openWindow_}));
  if (services_.watchNotes) services_.watchNotes(this, [this] { showNotesPhase(); });
  showNotesPhase();

  // 2. Calendar & Reminders
  auto* calendar = addSection(QStringLiteral("Calendar & Reminders"), calendarFooter);
  calendar_ = new HandheldToggle(QStringLiteral("Name meetings and attendees from my calendar"));
  calendar_->setChecked(settings_.useCalendar());
  connect(calendar_, &QAbstractButton::clicked, this, &MeetingSettings::calendarToggled);
  connect(&settings_, &AppSettings::useCalendarChanged, this, [this] { showCalendar(); });
  calendar->addRow(calendar_);
  briefs_ = new HandheldToggle(QStringLiteral("Brief me two minutes before calls"));
  bindToggle(briefs_, settings_, &AppSettings::meetingBriefs, &AppSettings::setMeetingBriefs,
             &AppSettings::meetingBriefsChanged);
  calendar->addRow(briefs_);

  auto* remindersValue = new QWidget;
  auto* valueLayout = new QHBoxLayout(remindersValue);
  valueLayout->setContentsMargins(0, 0, 0, 0);
  valueLayout->setSpacing(0);
  remindersAllowedLabel_ = new CaptionLabel(PermissionRow::allowedText);
  remindersAllowedLabel_->setFont(Fonts::system(13));
  remindersOpen_ = new KeyButton(QStringLiteral("Open Calendar…"));
  connect(remindersOpen_, &QAbstractButton::clicked, this, [this] { services_.openCalendar(true); });
  remindersAllow_ = new KeyButton(QStringLiteral("Allow…"));
  connect(remindersAllow_, &QAbstractButton::clicked, this, &MeetingSettings::askReminders);
  valueLayout->addWidget(remindersAllowedLabel_);
  valueLayout->addWidget(remindersOpen_);
  valueLayout->addWidget(remindersAllow_);
  calendar->addRow(new HandheldLabeledRow(QStringLiteral("Reminders"), remindersValue));

  deniedLabel_ = new CaptionLabel(noCalendarText, CaptionLabel::Tone::signal);
  deniedLabel_->setWordWrap(true);
  deniedOpen_ = new KeyButton(QStringLiteral("Open Calendar…"));
  connect(deniedOpen_, &QAbstractButton::clicked, this, [this] { services_.openCalendar(false); });
  deniedRow_ = buttonRow({deniedOpen_}, deniedLabel_);
  calendar->addRow(deniedRow_);
  showCalendar();
  showReminders();
  if (services_.remindersAccess) {
    // Reading the task lists waits on the desktop's calendar service, so the
    // row starts as not yet asked and turns to "Allowed" when the answer
    // comes, unless a request has been made meanwhile.
    const unsigned asked = remindersRequest_;
    QPointer<MeetingSettings> self(this);
    services_.remindersAccess([self, asked](bool allowed) {
      if (!self || self->remindersRequest_ != asked) return;
      self->remindersAllowed_ = allowed;
      self->showReminders();
    });
  }

  // 3. How it works
  auto* how = addSection(QStringLiteral("How it works"));
  info_[0] = new InfoRow(QStringLiteral("mic"), QStringLiteral("Your microphone becomes “You”"),
                         QStringLiteral("The call app's audio becomes “Others”, so the notes know who said what."));
  info_[1] = new InfoRow(QStringLiteral("lock"), QStringLiteral("Transcribed on this computer"),
                         transcribedDetail(services_.meetingsFolder));
  info_[2] = new InfoRow(QStringLiteral("sparkles"), QString(),
                         QStringLiteral("Decisions, action items and open questions, in the meeting's language. Choose "
                                        "Local with a model on this computer to keep everything here."));
  info_[3] = new InfoRow(
      QStringLiteral("hand.raised"), QStringLiteral("Ask before you record"),
      QStringLiteral("Recording a call can require everyone's consent. Let people know you're taking notes."));
  for (InfoRow* row : info_) how->addRow(row);
  connect(&settings_, &AppSettings::providerChanged, this, [this] { showProvider(); });
  showProvider();

  // 4. Permissions
  auto* permissions = addSection(QStringLiteral("Permissions"));
  auto* text = new CaptionLabel(permissionsText);
  text->setWordWrap(true);
  permissions->addRow(text);
  soundSettings_ = new KeyButton(QStringLiteral("Open Sound Settings…"));
  connect(soundSettings_, &QAbstractButton::clicked, this, [this] { services_.openSoundSettings(); });
  permissions->addRow(buttonRow({soundSettings_}));
}

QString MeetingSettings::providerText(Provider provider) {
  switch (provider) {
    case Provider::openAI:
      return QStringLiteral("OpenAI API key");
    case Provider::chatGPT:
      return QStringLiteral("ChatGPT plan");
    case Provider::openRouter:
      return QStringLiteral("OpenRouter");
    case Provider::appleIntelligence:
      return QStringLiteral("Apple Intelligence");
    case Provider::local:
      return QStringLiteral("Local");
  }
  return {};
}

QString MeetingSettings::transcribedDetail(const QString& folder) {
  return QStringLiteral("In the dictation language from the Voice tab. Audio is never saved; only the text is, in ") +
         folder + QStringLiteral(".");
}

void MeetingSettings::calendarToggled(bool on) {
  settings_.setUseCalendar(on);
  // Any later request, also turning the switch off, outdates the ones in
  // flight: a refusal arriving late must not undo what the user did since.
  const unsigned asked = ++calendarRequest_;
  if (!on) return;
  QPointer<MeetingSettings> self(this);
  services_.requestCalendar([self, asked](bool granted) {
    if (!self || self->calendarRequest_ != asked) return;
    self->calendarDenied_ = !granted;
    if (!granted) self->settings_.setUseCalendar(false);
    self->showCalendar();
  });
}

void MeetingSettings::askReminders() {
  const unsigned asked = ++remindersRequest_;
  QPointer<MeetingSettings> self(this);
  services_.requestReminders([self, asked](bool allowed) {
    if (!self || self->remindersRequest_ != asked) return;
    self->remindersAllowed_ = allowed;
    self->remindersDenied_ = !allowed;
    self->showReminders();
  });
}

void MeetingSettings::showNotesPhase() {
  notesButton_->setText(services_.isRecording() ? QStringLiteral("Stop Notes") : QStringLiteral("Take Notes Now"));
}

void MeetingSettings::showCalendar() {
  const bool on = settings_.useCalendar();
  if (calendar_->isChecked() != on) calendar_->setChecked(on);
  briefs_->setEnabled(on);
  deniedRow_->setVisible(calendarDenied_);
}

void MeetingSettings::showReminders() {
  remindersAllowedLabel_->setVisible(remindersAllowed_);
  remindersOpen_->setVisible(!remindersAllowed_ && remindersDenied_);
  remindersAllow_->setVisible(!remindersAllowed_ && !remindersDenied_);
}

void MeetingSettings::showProvider() {
  info_[2]->titleLabel()->setText(QStringLiteral("Summarized by ") + providerText(settings_.provider()));
}

}  // namespace velmo
