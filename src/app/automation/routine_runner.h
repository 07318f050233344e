// RoutineRunner: asks the user's routines (prompts set for a time on chosen
// weekdays) by itself. It looks at the routine list every 60 seconds and
// whenever the computer wakes from sleep, runs every routine that is due in
// an orb session without a panel (which declines every approval, changes no
// status, reads nothing aloud and types nothing into apps), and announces
// the outcome with a toast; a finished answer's toast offers "Open", which
// shows the conversation in the orb. A scheduled run that failed because the
// model could not be reached (a laptop that woke before its network) is
// tried again a few times while the day lasts; the failure of the last run
// of each routine stays readable (the Routines page shows it on the row).
// The routines and their last-run stamps live in the settings; the answers
// are saved in the chat history by the session. GUI thread.
#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/foundation/toast.h"
#include "app/orb/orb_session.h"
#include "core/dates.h"
#include "core/history.h"
#include "core/sound_design.h"
#include "core/spaces.h"
#include "platform/boot_clock.h"

class QTimer;

namespace velmo {

class AppSettings;
class AvatarStage;
class HistoryLibrary;
class SleepMonitor;

class RoutineRunner : public QObject {
  Q_OBJECT

 public:
  // The waits before a scheduled run that could not reach the model is tried
  // again.
  static constexpr std::array<std::chrono::seconds, 3> retryDelaysStandard{
      std::chrono::seconds(30), std::chrono::minutes(2), std::chrono::minutes(10)};

  // Everything the runner uses of the rest of the app; standard() gives the
  // running app's.
  struct Services {
    AppSettings* settings = nullptr;
    AvatarStage* avatar = nullptr;
    HistoryLibrary* history = nullptr;
    // Tells when the computer wakes; nothing: only the minute checks.
    SleepMonitor* sleep = nullptr;
    // What the routines' sessions use (their model, tools, history).
    OrbServices orb;
    std::function<dates::TimePoint()> now;
    // Time passing, sleep included, which setting the clock moves not: the
    // waits before a try again are measured on it (nothing: the system's).
    BootClock* clock = nullptr;
    std::function<dates::Calendar()> calendar;
    std::function<void(SoundDesign::Sound)> playCue;
    std::function<void(const QString& text, const QString& symbol, double seconds, std::optional<Toast::Action>)>
        showToast;
    // Calls back once the keyring's keys have been read (at once when they
    // have): before that, a provider looks unready that is not.
    std::function<void(std::function<void()>)> whenKeysKnown;
    // The saved chats of the history folder (called on a worker thread).
    std::function<std::vector<ConversationRecord>()> loadSavedChats;
    // Shows a saved conversation in the orb, for the user's current context.
    std::function<void(const ConversationRecord&)> showConversation;
    // The waits before each try again, in order (retryDelaysStandard).
    std::vector<std::chrono::milliseconds> retryDelays{retryDelaysStandard.begin(), retryDelaysStandard.end()};

    static Services standard();
  };

  static constexpr std::chrono::seconds checkInterval{60};

  // How the last run of a routine failed.
  struct Failure {
    std::string error;  // the turn's error
    // While the run waits to be tried again: when.
    std::optional<dates::TimePoint> retryAt;
    friend bool operator==(const Failure&, const Failure&) = default;
  };
  // Texts of the toasts, around the routine's name or the error.
  static constexpr std::string_view appPrefix = "Routine · ";

  static RoutineRunner& shared();
  // The shared runner when something made it already (the app does at
  // launch); nothing otherwise, and none is made.
  static RoutineRunner* sharedIfMade();
  explicit RoutineRunner(Services services = Services::standard(), QObject* parent = nullptr);
  ~RoutineRunner() override;

  // Starts the minute checks and the wake checks, and checks once at once.
  // A second call does nothing.
  void start();
  bool isStarted() const { return timer_ != nullptr; }

  // Runs every routine that is due now, not running and not waiting to be
  // tried again, and the tries again whose time has come.
  void check();
  // Runs one routine now, whatever its schedule, days or switch, instead of
  // a try again that waits. By value: stamping its run replaces the
  // settings' list, which callers often hand in an element of.
  void run(Routine routine);
  // Shows a saved conversation in the orb: the history's record, else the
  // one read from the history folder, else the fallback; nothing without any.
  void open(const std::string& conversationID, std::optional<ConversationRecord> fallback);

  // The sessions of routines whose answer has not come, by routine id.
  const std::map<std::string, OrbSession*>& running() const { return running_; }
  // The routines whose last run failed, by id; a run that starts clears
  // its routine's entry.
  const std::map<std::string, Failure>& failures() const { return failures_; }

 signals:
  // A routine's session was made and sent its prompt.
  void started(const std::string& routineID);
  // A routine's answer (or failure) was announced, or its run will be
  // tried again.
  void finished(const std::string& routineID);
  // failures() changed.
  void failuresChanged();

 private:
  BootClock& bootClock() const { return services_.clock ? *services_.clock : BootClock::system(); }
  // Which try of a run this is. A scheduled run may be tried again; its
  // tries stay within the day it was due.
  struct Attempt {
    bool scheduled = false;
    std::size_t number = 0;  // 0: the first try
    dates::TimePoint day;    // the start of the day of the first try
    // A scheduled run's stamp, and the routine's last run before it. While
    // the run waits to be tried again the routine holds the earlier one, so
    // that a run left unfinished by a quit is still due at the next start;
    // its stamp comes back when its tries end.
    dates::TimePoint stampedAt;
    std::optional<dates::TimePoint> before;
  };

  void stamp(const std::string& routineID, std::optional<dates::TimePoint> lastRun);
  void launch(const Routine& routine, Attempt attempt);
  void answered(OrbSession* session, Routine routine, Attempt attempt, OrbSession::Turn turn);
  // Sets the next try of a scheduled run that could not reach the model;
  // false when its tries are used up or the next one would fall on another day.
  bool tryAgainLater(const Routine& routine, const Attempt& attempt, const std::string& error);
  void tryAgain(const std::string& routineID);
  void cancelRetry(const std::string& routineID);
  // Ends the waits whose day is over (the computer slept through midnight):
  // those runs failed, and the day's own run is the next one.
  void dropStaleRetries();
  void setFailure(const std::string& routineID, std::optional<Failure> failure);

  struct Retry {
    QTimer* timer = nullptr;
    Attempt attempt;      // the try it makes
    std::string error;    // why the last try failed
    dates::TimePoint at;  // when it is due, as shown
    BootClock::Duration due{};  // the same on the boot clock
  };

  Services services_;
  QTimer* timer_ = nullptr;
  bool waitingForKeys_ = false;
  std::map<std::string, OrbSession*> running_;
  std::map<std::string, Retry> retries_;
  std::map<std::string, Failure> failures_;
};

}  // namespace velmo
