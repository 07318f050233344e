// MeetingDetector: notices calls without help from the call apps. While it
// is needed (detection on, notes recording, or briefs and the calendar both
// on) it polls every 2 s which processes record sound, keeps those of known
// call apps, and compares with the last poll: a call app that newly began
// recording gets the "Take notes" card (or starts the notes planned by a
// brief), also while the last notes are still finishing.
//
// Notes taken for a call hear every call app in the call with it, and go on
// while any of them still records. Once none does, the call may only have
// dropped: an app of the call that records again within the rejoin grace
// (30 s) continues the same meeting. A call in another app that begins
// meanwhile is a new call: the notes end there and that call's own notes
// begin (the user had notes on for calls). After the grace the notes end,
// saying why. While the sound server is away nothing is known of the calls
// and nothing is decided: the notes' own rule for an absent server holds,
// and a call whose notes ended meanwhile begins anew when it is seen again.
// The poll also shows at most one brief per 30 s for a calendar call
// starting within 2.5 minutes, each occurrence once. GUI thread only.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/meetings/meeting_notes_port.h"
#include "core/dates.h"
#include "platform/audio_processes.h"
#include "platform/boot_clock.h"
#include "platform/calendar_store.h"

namespace velmo {

class MeetingDetector : public QObject {
  Q_OBJECT

 public:
  struct CallApp {
    std::string name;          // shown to the user; the meeting's app
    std::string bundlePrefix;  // a prefix of the app's process ids
    friend bool operator==(const CallApp&, const CallApp&) = default;
  };

  // The call apps, in the order they are tried: the first row whose prefix
  // starts a process's id names it.
  static const std::vector<CallApp>& knownApps();

  // What the detector reads and calls.
  struct Environment {
    std::function<bool()> microphoneInUse;
    // Whether the sound server's clients are known now (false while it is
    // away); always known when empty.
    std::function<bool()> soundServerKnown;
    std::function<std::vector<AudioProcesses::Process>()> processes;
    int ownPid = 0;
    std::function<dates::TimePoint()> now;
    std::function<bool()> detection;
    std::function<bool()> briefs;
    std::function<bool()> useCalendar;
    // The calendar calls starting within the given minutes.
    std::function<std::vector<CalendarEvent>(double minutes)> upcomingCalls;
    MeetingNotesPort* notes = nullptr;
    std::function<void(const CallApp&)> showPrompt;
    std::function<void(const CalendarEvent&, const std::optional<Meeting>& previous)> showBrief;
    // The clock the rejoin grace is counted on; the system's boot clock
    // when none.
    BootClock* clock = nullptr;
    // How long notes for a call wait for one of its apps to rejoin, in
    // seconds.
    double rejoinGrace = 30;
    // How often the calls are looked for.
    std::chrono::milliseconds pollInterval{2000};
  };

  static MeetingDetector& shared();
  explicit MeetingDetector(Environment environment, QObject* parent = nullptr);

  // Starts polling when it is needed and not running, stops it when it runs
  // and is no longer needed. Called on every change of the settings and of
  // the notes' phase.
  void update();
  bool isPolling() const { return timer_.isActive(); }

  // One poll (the timer's; tests call it directly).
  void check();

  // The call set of a poll: the prefixes of the known apps with a process
  // other than `ownPid` recording.
  static std::set<std::string> callSet(const std::vector<AudioProcesses::Process>& processes, int ownPid);
  // The same calls in the order they began recording (their oldest
  // recording stream first).
  static std::vector<std::string> calls(const std::vector<AudioProcesses::Process>& processes, int ownPid);

 private:
  // The notes taken for a call, as the polls know them.
  struct Noted {
    std::string meeting;             // the running meeting's id
    std::vector<std::string> calls;  // the call apps it hears, in the order they joined
    // Since when none of them records.
    std::optional<BootClock::Duration> allLeftAt;
  };

  void checkCalendar();
  bool needed() const;
  // Keeps noted_ to the notes now: the running meeting's, while they are
  // taken for a call.
  void track();
  // The call apps going on join notes whose call goes on.
  void join(const std::vector<std::string>& calls);
  std::string names(const std::vector<std::string>& prefixes) const;
  BootClock& clock() const { return env_.clock ? *env_.clock : BootClock::system(); }

  Environment env_;
  QTimer timer_;
  // On the boot clock: setting the date and time moves it not.
  std::optional<BootClock::Duration> lastCalendarCheck_;
  std::set<std::string> briefed_;
  std::set<std::string> active_;
  bool isFirstCheck_ = true;
  std::optional<Noted> noted_;
  // While the sound server is away: the call apps its notes heard when it
  // went.
  std::optional<std::vector<std::string>> heardWhenAway_;
};

}  // namespace velmo
