// MeetingNotes: the one controller of meeting notes. It takes notes of one
// meeting at a time: the microphone as "You", the call app's sound as
// "Others", each side through a live transcriber, into the running meeting
// `live`; it drops what the microphone heard from the loudspeaker, corrects
// names against the user's vocabulary, saves the running meeting now and then
// and, at stop, saves it at the top of the saved list and may summarize it.
// It also renames and deletes saved meetings and turns a summary's action
// items into reminders.
//
// Everything published here changes on the GUI thread only. Starting and
// stopping the captures runs in order on a worker of the controller, and the
// recognisers go through what they still hold on another, so that a meeting
// that begins while the last one is still being transcribed is heard from
// its start: the last one finishes aside and is listed when it is done.
// Results come back as queued calls, each to the meeting it was heard in.
// Files are written and removed in order on a writer thread of their own; a
// write that fails is shown as lastError (until the meetings are written),
// and the meeting stays marked unsaved and is written again (at the next
// write of any meeting, now and then, and at quit) until a write succeeds.
// A saved meeting whose file was removed from outside (the file, or the
// whole folder) was deleted by the user: it leaves the list at the next
// write and is never written again.
#pragma once

#include <QObject>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/actions/action_item.h"
#include "app/meetings/meeting_capture.h"
#include "app/meetings/meeting_store.h"
#include "app/voice/ai_text.h"
#include "core/background_writer.h"
#include "core/sound_design.h"
#include "platform/boot_clock.h"
#include "platform/audio_processes.h"
#include "platform/calendar_store.h"

namespace velmo {

class AppSettings;

class MeetingNotes : public QObject {
  Q_OBJECT

 public:
  using Meetings = std::vector<Meeting>;
  // Where a notes session is: idle, starting, recording or finishing.
  enum class Phase { idle, starting, recording, finishing };

  // Access to Reminders was refused. Linux asks no permission: access is
  // the user's grant and a task list to put reminders in.
  class RemindersDenied : public std::runtime_error {
   public:
    RemindersDenied()
        : std::runtime_error("Allow Velmo to use Reminders: make a task list in your calendar app, then try again.") {
    }
  };

  // Everything the notes reach outside themselves. `live()` gives the app's
  // own; tests replace parts. Functions marked (worker) are called on the
  // controller's worker thread, the rest on the GUI thread.
  struct Services {
    AppSettings* settings = nullptr;
    // The date and time, for what is shown and kept as a date.
    std::function<dates::TimePoint()> now;
    // Time passing, which setting the computer's clock does not move: the
    // autosave's interval and a meeting's length are measured on it.
    std::function<std::chrono::steady_clock::time_point()> steadyNow;
    // (worker) Whether the microphone may be used.
    std::function<bool()> microphonePermission;
    // (worker) Two per meeting, "You" first.
    std::function<std::unique_ptr<MeetingTranscriber>()> makeTranscriber;
    std::shared_ptr<MeetingMicrophone> microphone;
    std::shared_ptr<MeetingCallAudio> callAudio;
    // (worker) The sound server's clients and this process's id.
    std::function<std::vector<AudioProcesses::Process>()> processes;
    int ownPid = 0;
    std::function<std::optional<CalendarEvent>()> currentEvent;
    std::function<std::vector<std::string>(const CalendarEvent&)> attendeeNames;
    std::function<std::string(std::string_view text, const std::vector<std::string>& dictionary)> correct;
    std::function<bool()> providerReady;
    // One model answer; `done` on the GUI thread.
    std::function<void(std::string instructions, std::string prompt, std::function<void(AIText::Result)> done)>
        complete;
    std::function<void(std::function<void(bool)> done)> requestReminders;
    // (worker) Gives the number of reminders made; throws with the reason.
    std::function<int(const std::vector<ActionItem>&, const Meeting&)> addReminders;
    std::function<void(SoundDesign::Sound)> cue;
    std::function<void(const std::string& text, const std::string& symbol, double seconds)> toast;
    std::function<void()> hidePrompt;
    std::function<void()> showWindow;
    std::function<void(const std::string& meetingId)> selectMeeting;
    // (reader) The saved meetings of a folder; MeetingStore::load without one.
    std::function<std::vector<Meeting>(const std::string& folder)> load;
    // How long running notes wait for a sound server that went away before
    // they stop and say why, in seconds.
    double soundServerGrace = 60;
    // How often meetings that could not be written are tried again, in
    // seconds.
    double saveRetry = 30;

    static Services live();
  };

  // The app's notes on MeetingStore::directory(); made on the GUI thread.
  static MeetingNotes& shared();
  explicit MeetingNotes(std::string folder, QObject* parent = nullptr);
  MeetingNotes(std::string folder, Services services, QObject* parent = nullptr);
  ~MeetingNotes() override;

  // --- Published state (GUI thread) ---
  Phase phase() const { return phase_; }
  // Starting or recording.
  bool isRecording() const { return phase_ == Phase::starting || phase_ == Phase::recording; }
  // The running meeting while notes are taken.
  const std::optional<Meeting>& live() const { return live_; }
  // The moment in the running meeting that is now: its start and the time
  // passed since, wherever the clock was set meanwhile; the date and time
  // while no meeting runs.
  dates::TimePoint liveMoment() const;
  // The tentative text of each side of the running meeting.
  const std::map<Meeting::Speaker, std::string>& volatileText() const { return volatile_; }
  // The saved meetings, newest first; a list once published never changes
  // (a change publishes a new one), so it may be handed to other threads.
  std::shared_ptr<const Meetings> meetings() const { return meetings_; }
  // True until the first read was published. Changes made meanwhile (a
  // meeting stopped, renamed, summarized or deleted) outlive that read.
  bool isLoading() const { return loading_; }
  // Ids of the meetings whose summary is being written.
  const std::set<std::string>& summarizing() const { return summarizing_; }
  // The last problem to show in the window; cleared when notes start.
  const std::optional<std::string>& lastError() const { return lastError_; }
  // Why the running notes hear nothing now (the sound server went away), or
  // not the user (no microphone is the input); nothing while they hear.
  const std::optional<std::string>& hearingProblem() const { return hearingProblem_; }
  // The meetings (saved or running) whose last write failed, by id, with
  // the reason.
  const std::map<std::string, std::string>& unsaved() const { return unsaved_; }
  // While finishing: the seconds of audio the recogniser has still to go
  // through; 0 otherwise.
  double audioLeft() const { return audioLeft_; }
  // The call app's id prefix the running notes were started for.
  const std::optional<std::string>& callBundlePrefix() const { return callBundlePrefix_; }
  // Set by the brief panel, read by call detection; never changed here. A
  // moment on the boot clock, which setting the date and time moves not.
  std::optional<BootClock::Duration> startWhenCallBegins() const { return startWhenCallBegins_; }
  void setStartWhenCallBegins(std::optional<BootClock::Duration> at) { startWhenCallBegins_ = at; }

  // --- Operations (GUI thread; none waits) ---
  // Starts notes when idle, or while the last notes are finishing (they go
  // on finishing aside); `app` and `bundlePrefix` name the call app when a
  // detected call started them (none from the menu).
  void start(const std::optional<std::string>& app = std::nullopt,
             const std::optional<std::string>& bundlePrefix = std::nullopt);
  // Ends notes that are starting or recording; `why`, when given, is kept
  // as the meeting's endNote.
  void stop(std::optional<std::string> why = std::nullopt);
  // The call apps in a call now (their id prefixes): notes taken for a call
  // hear each of them from now on, not only the one they began with.
  void followCalls(const std::set<std::string>& bundlePrefixes);
  // At quit: writes the running meeting and those still finishing (each
  // when it has a final segment, or audio not transcribed yet, which is kept
  // beside it in WAV files and named in its endNote), the meetings not saved
  // yet, and every write still queued, before it returns.
  void saveForQuit();

  // The first saved meeting with that id gets the title unchanged (an empty
  // one too) and is written; an unknown id does nothing, and so does one
  // whose file was removed from outside (it leaves the list).
  void rename(const std::string& id, const std::string& title);
  // Removes the first saved meeting with that id from the list and its file;
  // a write of it still queued never brings it back.
  void remove(const std::string& id);
  // Writes a meeting's file off the GUI thread; a failure sets lastError.
  void save(const Meeting& meeting);

  // Writes a summary of a saved meeting; one at a time per meeting.
  void summarize(const std::string& id);

  // Makes reminders of a saved meeting's action items. `done` runs on the
  // GUI thread with the number made, or the sentence of what failed.
  struct RemindersResult {
    int count = 0;
    std::optional<std::string> error;
  };
  void addReminders(const std::string& id, std::function<void(RemindersResult)> done);

  // Blocks until every queued write, removal and capture task has run, and
  // the meetings finishing aside are done. For tests and the end of the app.
  void flush();

  // --- Pieces of the work, public for their tests ---
  // One transcription result of one side (GUI thread).
  void heard(Meeting::Speaker side, const std::string& text, bool isFinal, double start);
  // The share of words two texts have in common (0...1).
  static double similarity(std::string_view a, std::string_view b);
  // A transcript cut into parts of at most `maxCharacters` characters.
  static std::vector<std::string> chunks(const std::vector<Meeting::Segment>& segments, std::size_t maxCharacters);
  // The model's limit for a transcript with the current settings.
  std::size_t transcriptLimit() const;
  // The instructions and prompt of a meeting's summary, with its body.
  std::string summaryInstructions() const;
  std::string summaryPrompt(const Meeting& meeting, const std::string& body) const;
  static const std::string& partInstructions();

 signals:
  void phaseChanged(velmo::MeetingNotes::Phase phase);
  // The running meeting: begun, ended, or a final segment added.
  void liveChanged();
  // The tentative text of a side.
  void volatileChanged();
  void meetingsChanged();
  void summarizingChanged();
  void lastErrorChanged();
  void hearingChanged();
  void audioLeftChanged();
  void unsavedChanged();

 private:
  struct Session;
  struct Shared;

  void publish(Meetings meetings);
  void loaded(std::vector<Meeting> read, std::map<std::string, dates::TimePoint> closing);
  void setPhase(Phase phase);
  void setLastError(std::optional<std::string> error);
  // A listed meeting's write, or (not listed) one of a meeting still being
  // taken or finished, whose file going missing deletes nothing.
  void write(const Meeting& meeting, bool listed = true);
  void failedToSave(const std::string& id, const std::string& reason);
  void markSaved(const std::string& id);
  void forgetUnsaved(std::map<std::string, std::string>::iterator it);
  void dropRemoved(const std::vector<std::string>& ids);
  void saveUnsaved(const std::string& except = {});
  std::optional<Meeting> current(const std::string& id) const;
  bool isListed(const std::string& id) const;
  static void flushVolatile(Meeting& meeting, const std::map<Meeting::Speaker, std::string>& tentative,
                            dates::TimePoint at);
  bool addFinal(Meeting& meeting, Meeting::Speaker side, const std::string& text, double start);
  void heardIn(const std::shared_ptr<Session>& session, Meeting::Speaker side, const std::string& text,
               bool isFinal, double start);
  void runTask(std::function<void()> task);
  void startTask(std::shared_ptr<Session> session);
  void stopTask(std::shared_ptr<Session> session);
  void startFailed(const std::string& reason);
  void serverChanged(const std::shared_ptr<Session>& session, Meeting::Speaker side, bool connected);
  void microphoneChanged(const std::shared_ptr<Session>& session, bool hearing);
  void refreshHearing();
  void setHearingProblem(std::optional<std::string> problem);
  std::optional<std::string> keepUnheard(Session& session, const Meeting& meeting);
  void measureAudioLeft();
  void finishStop(const std::shared_ptr<Session>& session);
  void finishedAside(const std::shared_ptr<Session>& session);
  void list(const Meeting& meeting);
  void summaryDone(const std::string& id, AIText::Result result);
  dates::TimePoint now() const;
  std::chrono::steady_clock::time_point steadyNow() const;
  // The moment in a meeting whose notes began at `since` (steadyNow()) that
  // is now: its start and the time passed since, whatever the clock says.
  dates::TimePoint momentIn(const Meeting& meeting, std::chrono::steady_clock::time_point since) const;

  std::string folder_;
  Services services_;
  std::shared_ptr<Shared> shared_;
  std::uint64_t keeper_ = 0;
  std::optional<std::string> lastError_;
  std::optional<std::string> hearingProblem_;
  double audioLeft_ = 0;
  // The sides whose capture has lost the sound server.
  std::set<Meeting::Speaker> deaf_;
  // The input is no microphone now.
  bool noMicrophone_ = false;
  // Why the running notes are ending, for their meeting's endNote.
  std::optional<std::string> endNote_;
  std::map<std::string, std::string> unsaved_;
  // The line lastError shows for the meetings not written, while it does.
  std::optional<std::string> saveError_;
  QTimer* graceTimer_;
  QTimer* audioLeftTimer_;
  QTimer* retryTimer_;
  std::shared_ptr<const Meetings> meetings_;
  bool loading_ = true;
  Phase phase_ = Phase::idle;
  std::optional<Meeting> live_;
  std::map<Meeting::Speaker, std::string> volatile_;
  std::set<std::string> summarizing_;
  std::optional<std::string> callBundlePrefix_;
  std::optional<BootClock::Duration> startWhenCallBegins_;
  // When the autosave last wrote; never yet: none.
  std::optional<std::chrono::steady_clock::time_point> lastAutosave_;
  std::shared_ptr<Session> session_;
  // Notes stopped that are still being transcribed while newer notes run,
  // oldest first; each holds its meeting.
  std::vector<std::shared_ptr<Session>> aside_;
  std::jthread reader_;
  // The start and stop tasks (and the others that block), in order, every
  // one of them.
  BackgroundWriter tasks_;
  std::atomic<std::uint64_t> tasksQueued_{0};
  // The recognisers of stopped notes going through what they still hold,
  // in order.
  BackgroundWriter finishers_;
  // Last, so that it is the first to go: its jobs finish while the rest is
  // still whole.
  BackgroundWriter writer_;
};

}  // namespace velmo
