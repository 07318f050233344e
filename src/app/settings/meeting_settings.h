// MeetingSettings: the Meetings page. It sets whether Velmo offers notes when
// a call starts and writes a summary at the end, whether the calendar names
// meetings and feeds the pre-call brief; it asks for calendar and task-list
// access, starts and stops notes by hand, opens the Meeting Notes window and
// says how notes are made on this computer.
//
// Linux asks no permission for calendars: an access request stores the
// user's grant and answers whether the desktop has a calendar (task list).
// The answers come from a worker and may arrive out of order; only the
// answer to the newest request of each kind is applied.
#pragma once

#include <QString>
#include <functional>

#include "app/look/handheld_form.h"
#include "core/backends.h"

class QLabel;
class QWidget;

namespace velmo {

class AppSettings;
class CaptionLabel;
class HandheldToggle;
class InfoRow;
class KeyButton;
class MeetingNotes;

class MeetingSettings : public HandheldForm {
  Q_OBJECT

 public:
  static inline const QString detectionFooter = QStringLiteral(
      "Velmo notices when Zoom, Teams, Google Meet, Webex, Slack, Discord or WhatsApp starts using your microphone "
      "and asks before taking notes. It never records a call by itself.");
  static inline const QString calendarFooter = QStringLiteral(
      "The brief shows who's in the call and what was left open last time, with Join & Take Notes. Action items "
      "from summaries go to your task list with one click, with due dates when they're mentioned.");
  static inline const QString noCalendarText = QStringLiteral("Velmo finds no calendar on this computer.");
  static inline const QString permissionsText = QStringLiteral(
      "Linux asks no permission to record: Velmo hears the other people on the call through your sound server and "
      "you through its default microphone. Choose that microphone in your sound settings.");

  // Everything the page reaches outside itself; live() gives the app's own.
  // Callbacks that answer (`done`) answer on the GUI thread.
  struct Services {
    AppSettings* settings = nullptr;
    // The meeting notes: whether they are starting or recording, start and
    // stop, and a call for each change of their phase (bound to `context`).
    std::function<bool()> isRecording;
    std::function<void()> startNotes;
    std::function<void()> stopNotes;
    std::function<void(QObject* context, std::function<void()> changed)> watchNotes;
    std::function<void()> showNotesWindow;
    std::function<void(std::function<void(bool)> done)> requestCalendar;
    std::function<void(std::function<void(bool)> done)> requestReminders;
    // Whether the grant is stored and a task list exists, read off the GUI
    // thread when the page is made.
    std::function<void(std::function<void(bool)> done)> remindersAccess;
    // Opens the desktop's calendar app (calendars when false, task lists when
    // true).
    std::function<void(bool reminders)> openCalendar;
    std::function<void()> openSoundSettings;
    // Where notes are kept, as shown ("~" for the home folder).
    QString meetingsFolder;

    static Services live();
    // Fills the notes' part from a meeting notes controller.
    void useNotes(MeetingNotes& notes);
  };

  explicit MeetingSettings(QWidget* parent = nullptr);
  explicit MeetingSettings(Services services, QWidget* parent = nullptr);

  // The provider's name in "Summarized by …".
  static QString providerText(Provider provider);
  static QString transcribedDetail(const QString& folder);

  HandheldToggle* detectionToggle() const { return detection_; }
  HandheldToggle* summaryToggle() const { return summary_; }
  KeyButton* notesButton() const { return notesButton_; }
  KeyButton* openWindowButton() const { return openWindow_; }
  HandheldToggle* calendarToggle() const { return calendar_; }
  HandheldToggle* briefsToggle() const { return briefs_; }
  // The Reminders row's value: one of these three shows.
  QLabel* remindersAllowedLabel() const { return remindersAllowedLabel_; }
  KeyButton* remindersOpenButton() const { return remindersOpen_; }
  KeyButton* remindersAllowButton() const { return remindersAllow_; }
  // The row shown while the last calendar request was refused.
  QWidget* deniedRow() const { return deniedRow_; }
  CaptionLabel* deniedLabel() const { return deniedLabel_; }
  KeyButton* deniedOpenButton() const { return deniedOpen_; }
  InfoRow* infoRow(int index) const { return info_[index]; }
  KeyButton* soundSettingsButton() const { return soundSettings_; }

  bool calendarDenied() const { return calendarDenied_; }
  bool remindersAllowed() const { return remindersAllowed_; }
  bool remindersDenied() const { return remindersDenied_; }

 private:
  void calendarToggled(bool on);
  void askReminders();
  void showNotesPhase();
  void showCalendar();
  void showReminders();
  void showProvider();

  Services services_;
  AppSettings& settings_;
  bool calendarDenied_ = false;
  bool remindersAllowed_ = false;
  bool remindersDenied_ = false;
  // Numbers of the newest request of each kind; an answer to an older one
  // is dropped.
  unsigned calendarRequest_ = 0;
  unsigned remindersRequest_ = 0;

  HandheldToggle* detection_;
  HandheldToggle* summary_;
  KeyButton* notesButton_;
  KeyButton* openWindow_;
  HandheldToggle* calendar_;
  HandheldToggle* briefs_;
  QLabel* remindersAllowedLabel_;
  KeyButton* remindersOpen_;
  KeyButton* remindersAllow_;
  QWidget* deniedRow_;
  CaptionLabel* deniedLabel_;
  KeyButton* deniedOpen_;
  InfoRow* info_[4];
  KeyButton* soundSettings_;
};

}  // namespace velmo
