// RoutineRunner: asks the user's routines (prompts set for a time on chosen
// weekdays) by itself. It looks at the routine list every 60 seconds and
// whenever the computer wakes from sleep, runs every routine that is due in
// an orb session without a panel (which declines every approval, changes no
// status, reads nothing aloud and types nothing into apps), and announces
// the outcome with a toast; a finished answer's toast offers "Open", which
// shows the conversation in the orb. The routines and their last-run stamps
// live in the settings; the answers are saved in the chat history by the
// session. GUI thread.
#pragma once

#include <QObject>
#include <QString>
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

class QTimer;

namespace velmo {

class AppSettings;
class AvatarStage;
class HistoryLibrary;
class SleepMonitor;

class RoutineRunner : public QObject {
  Q_OBJECT

 public:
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

    static Services standard();
  };

  static constexpr std::chrono::seconds checkInterval{60};
  // Texts of the toasts, around the routine's name or the error.
  static constexpr std::string_view appPrefix = "Routine · ";

  static RoutineRunner& shared();
  explicit RoutineRunner(Services services = Services::standard(), QObject* parent = nullptr);
  ~RoutineRunner() override;

  // Starts the minute checks and the wake checks, and checks once at once.
  // A second call does nothing.
  void start();
  bool isStarted() const { return timer_ != nullptr; }

  // Runs every routine that is due now and not running.
  void check();
  // Runs one routine now, whatever its schedule, days or switch. By value:
  // stamping its run replaces the settings' list, which callers often hand
  // in an element of.
  void run(Routine routine);
  // Shows a saved conversation in the orb: the history's record, else the
  // one read from the history folder, else the fallback; nothing without any.
  void open(const std::string& conversationID, std::optional<ConversationRecord> fallback);

  // The sessions of routines whose answer has not come, by routine id.
  const std::map<std::string, OrbSession*>& running() const { return running_; }

 signals:
  // A routine's session was made and sent its prompt.
  void started(const std::string& routineID);
  // A routine's answer (or failure) was announced.
  void finished(const std::string& routineID);

 private:
  void answered(OrbSession* session, Routine routine, OrbSession::Turn turn);

  Services services_;
  QTimer* timer_ = nullptr;
  bool waitingForKeys_ = false;
  std::map<std::string, OrbSession*> running_;
};

}  // namespace velmo
