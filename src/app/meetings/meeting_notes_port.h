// MeetingNotesPort: what call detection, the cards and the Meeting Notes
// window read from and ask of the notes controller: its phase, the running
// meeting and its tentative text, the saved meetings, the summaries being
// written, the last error and the planned start, and its operations. The
// views take the port rather than the controller, so that they can be shown
// and tested with a controller of any state. GUI thread only.
#pragma once

#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/meetings/meeting_notes.h"
#include "app/meetings/meeting_store.h"
#include "core/dates.h"

namespace velmo {

class MeetingNotesPort : public QObject {
  Q_OBJECT

 public:
  using Phase = MeetingNotes::Phase;
  using Meetings = MeetingNotes::Meetings;
  // How adding a summary's action items ended: the number added, else the
  // sentence that says why not.
  struct RemindersResult {
    std::optional<int> added;
    std::string error;
  };

  // The port over MeetingNotes::shared().
  static MeetingNotesPort& shared();
  // A port over other notes (tests).
  static std::unique_ptr<MeetingNotesPort> over(MeetingNotes& notes);

  using QObject::QObject;

  virtual Phase phase() const = 0;
  bool isRecording() const { return phase() == Phase::starting || phase() == Phase::recording; }
  // The meeting being recorded: the controller's own, valid until it
  // changes (read it again on liveChanged); null when none.
  virtual const Meeting* liveMeeting() const = 0;
  // A copy of it.
  std::optional<Meeting> live() const;
  // True until the saved meetings were first read.
  virtual bool isLoading() const { return false; }
  // What one side is saying now, not final yet (empty: nothing).
  virtual std::string volatileText(Meeting::Speaker speaker) const = 0;
  // Newest first.
  virtual std::shared_ptr<const Meetings> meetings() const = 0;
  // Ids of the meetings whose summary is being written.
  virtual std::set<std::string> summarizing() const = 0;
  virtual std::optional<std::string> lastError() const = 0;
  // Why the running notes hear nothing now; nothing while they hear.
  virtual std::optional<std::string> hearingProblem() const { return std::nullopt; }
  // While finishing: seconds of audio still to transcribe.
  virtual double audioLeft() const { return 0; }
  // The meetings whose last write failed, by id, with the reason.
  virtual std::map<std::string, std::string> unsaved() const { return {}; }
  // The moment in the running meeting that is now (MeetingNotes::liveMoment).
  virtual dates::TimePoint liveMoment() const { return dates::now(); }
  // The call app's prefix given when the running notes started.
  virtual std::optional<std::string> callBundlePrefix() const = 0;
  // Notes start when a call app takes the microphone before this moment (on
  // the boot clock).
  virtual std::optional<BootClock::Duration> startWhenCallBegins() const = 0;
  virtual void setStartWhenCallBegins(std::optional<BootClock::Duration> moment) = 0;

  virtual void start(const std::optional<std::string>& app = std::nullopt,
                     const std::optional<std::string>& bundlePrefix = std::nullopt) = 0;
  virtual void stop() = 0;
  // Ends notes taken for a call that is over, saying why in the meeting.
  virtual void endCall(const std::string& why) {
    (void)why;
    stop();
  }
  // The call apps in a call now (their prefixes): notes for a call hear
  // them all.
  virtual void followCalls(const std::set<std::string>&) {}
  virtual void rename(const std::string& id, const std::string& title) = 0;
  virtual void remove(const std::string& id) = 0;
  virtual void summarize(const std::string& id) = 0;
  // `done` runs later on the GUI thread, once.
  virtual void addReminders(const std::string& id, std::function<void(RemindersResult)> done) = 0;

  // The first saved meeting with that id.
  std::optional<Meeting> meeting(const std::string& id) const;

 signals:
  void phaseChanged();
  // The running meeting began, ended or got a final segment.
  void liveChanged();
  // What a side is saying now changed.
  void volatileChanged();
  void meetingsChanged();
  void summarizingChanged();
  void lastErrorChanged();
  void hearingChanged();
  void audioLeftChanged();
  void unsavedChanged();
};

}  // namespace velmo
