// MeetingPrompt: the one small card at the top right of the primary screen,
// over every app and on every workspace, that never takes the keyboard: the
// call prompt ("Take notes for this call?", 30 s) or the brief before a
// calendar call (180 s). A new card replaces the one shown; each hides
// itself after its time on the boot clock (so time asleep counts), and a
// cancelled hide never hides a newer card. GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/meetings/meeting_detector.h"
#include "app/meetings/meeting_notes_port.h"
#include "core/dates.h"
#include "platform/boot_clock.h"
#include "platform/calendar_store.h"

class QLabel;
class QTimer;
class QVariantAnimation;

namespace velmo {

class KeyButton;
class Legend;

// The card's look, shared by both: paper, a 2-point edge, radius 14 and a
// hard shadow 5 points right and down, with a clear margin of 10 around.
class MeetingCard : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMargin = 10;
  static constexpr int kWidth = 310;
  static constexpr int kShadow = 5;
  static constexpr qreal kRadius = 14;
  explicit MeetingCard(QWidget* parent = nullptr);
  // The card's body inside the widget.
  QRectF body() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// "Take notes for this call?".
class MeetingPromptCard : public MeetingCard {
  Q_OBJECT

 public:
  MeetingPromptCard(const QString& app, std::function<void()> onTakeNotes, std::function<void()> onDismiss,
                    QWidget* parent = nullptr);
};

// The brief: countdown, title, people, last time's action items, and the
// button that joins and plans the notes.
class MeetingBriefCard : public MeetingCard {
  Q_OBJECT

 public:
  struct Brief {
    std::string title;
    dates::TimePoint starts;
    std::vector<std::string> attendees;
    std::optional<Meeting> previous;
    bool hasLink = false;
  };
  MeetingBriefCard(Brief brief, std::function<dates::TimePoint()> now, std::function<void()> onJoin,
                   std::function<void()> onOpenPrevious, std::function<void()> onDismiss, QWidget* parent = nullptr);
  Legend* countdown() const { return countdown_; }

 private:
  void tick();
  Brief brief_;
  std::function<dates::TimePoint()> now_;
  Legend* countdown_;
  QTimer* ticker_;
};

class MeetingPrompt : public QObject {
  Q_OBJECT

 public:
  static constexpr double kPromptSeconds = 30;
  static constexpr double kBriefSeconds = 180;
  static constexpr int kFadeMs = 200;
  static constexpr int kRightInset = 12;
  static constexpr int kTopInset = 8;

  struct Environment {
    BootClock* clock = nullptr;
    MeetingNotesPort* notes = nullptr;
    std::function<dates::TimePoint()> now;
    std::function<void()> playAttention;
    std::function<void(const std::string& link)> openLink;
    // Shows the Meeting Notes window on a saved meeting.
    std::function<void(const std::string& id)> openMeeting;
    std::function<std::optional<std::string>(const CalendarEvent&)> meetingLink;
    std::function<std::vector<std::string>(const CalendarEvent&)> attendeeNames;
    // Whether window opacity shows (a compositor runs).
    std::function<bool()> fades;
  };

  static MeetingPrompt& shared();
  explicit MeetingPrompt(Environment environment, QObject* parent = nullptr);
  ~MeetingPrompt() override;

  void show(const MeetingDetector::CallApp& app);
  void showBrief(const CalendarEvent& event, const std::optional<Meeting>& previous);
  void hide();

  // The card on screen (none while the last one fades out).
  QWidget* panel() const { return panel_; }
  MeetingCard* card() const { return card_; }
  // Where a panel of that size goes on the work area.
  static QPoint placement(const QRect& workArea, QSize panel);

 private:
  void present(MeetingCard* card, double seconds);

  Environment env_;
  QPointer<QWidget> panel_;
  QPointer<MeetingCard> card_;
  std::unique_ptr<BootClock::Alarm> hideAlarm_;
};

}  // namespace velmo
