#include "app/automation/routine_runner.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <utility>

#include "app/avatar/avatar_stage.h"
#include "app/foundation/app_settings.h"
#include "app/foundation/async_wait.h"
#include "app/foundation/sound_player.h"
#include "app/history/history_library.h"
#include "app/orb/context_capture.h"
#include "app/orb/orb_controller.h"
#include "core/text.h"
#include "platform/keychain_cache.h"
#include "platform/sleep_monitor.h"

namespace velmo {

namespace {

// “name”, in curly quotation marks.
std::string inQuotes(const std::string& name) { return "\u201C" + name + "\u201D"; }

}  // namespace

RoutineRunner::Services RoutineRunner::Services::standard() {
  Services s;
  s.settings = &AppSettings::shared();
  s.avatar = &AvatarStage::shared();
  s.history = &HistoryLibrary::shared();
  s.sleep = &SleepMonitor::shared();
  s.orb = OrbServices::standard();
  s.now = [] { return dates::now(); };
  s.calendar = [] { return dates::Calendar::current(); };
  s.playCue = [](SoundDesign::Sound sound) { SoundPlayer::shared().play(sound); };
  s.showToast = [](const QString& text, const QString& symbol, double seconds, std::optional<Toast::Action> action) {
    Toast::shared().show(text, symbol, false, seconds, std::move(action));
  };
  s.whenKeysKnown = [](std::function<void()> then) {
    KeychainCache& cache = KeychainCache::shared();
    if (cache.isLoaded()) {
      then();
      return;
    }
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(&cache, &KeychainCache::changed, &cache, [connection, then = std::move(then)] {
      QObject::disconnect(*connection);
      then();
    });
  };
  s.loadSavedChats = [] { return HistoryStore(HistoryStore::defaultDirectory()).loadAll(); };
  s.showConversation = [](const ConversationRecord& record) {
    // The orb opens over the app the user is in now, with the routine's
    // chat loaded, so a question typed there continues it.
    ContextCapture::capture(false, [record](CapturedContext context) {
      OrbController& orb = OrbController::shared();
      orb.show(std::move(context));
      if (OrbSession* session = orb.session()) session->open(record);
    });
  };
  return s;
}

namespace {
RoutineRunner* sharedRunner = nullptr;
}  // namespace

RoutineRunner& RoutineRunner::shared() {
  static RoutineRunner* runner = sharedRunner = new RoutineRunner(Services::standard(), QCoreApplication::instance());
  return *runner;
}

RoutineRunner* RoutineRunner::sharedIfMade() { return sharedRunner; }

RoutineRunner::RoutineRunner(Services services, QObject* parent) : QObject(parent), services_(std::move(services)) {}

RoutineRunner::~RoutineRunner() = default;

void RoutineRunner::start() {
  if (timer_ != nullptr) return;
  timer_ = new QTimer(this);
  timer_->setInterval(checkInterval);
  connect(timer_, &QTimer::timeout, this, &RoutineRunner::check);
  timer_->start();
  if (services_.sleep != nullptr) connect(services_.sleep, &SleepMonitor::woke, this, &RoutineRunner::check);
  // A routine whose time passed earlier today while the app was not running
  // runs now.
  check();
}

void RoutineRunner::check() {
  // Until the keyring has been read, a provider whose key is stored there
  // looks unready: a routine would be stamped as run and reported as not
  // run. The pass waits for the keys instead.
  const ProviderSetup setup = services_.orb.providerSetup ? services_.orb.providerSetup() : ProviderSetup();
  if (!setup.keysKnown) {
    if (!waitingForKeys_ && services_.whenKeysKnown) {
      waitingForKeys_ = true;
      QPointer<RoutineRunner> self(this);
      services_.whenKeysKnown([self] {
        if (!self) return;
        self->waitingForKeys_ = false;
        self->check();
      });
    }
    return;
  }
  dropStaleRetries();
  // The waits' timers do not count time asleep: after a wake, the tries
  // whose time has come go now rather than that much later.
  std::vector<std::string> late;
  for (const auto& [id, retry] : retries_)
    if (retry.due <= bootClock().now()) late.push_back(id);
  for (const std::string& id : late) tryAgain(id);
  // A copy: the stamps written by the runs below change the settings only.
  const std::vector<Routine> routines = services_.settings->routines();
  for (const Routine& routine : routines) {
    const dates::TimePoint now = services_.now();
    const dates::Calendar calendar = services_.calendar();
    if (!routine.isDue(now, calendar) || running_.contains(routine.id) || retries_.contains(routine.id)) continue;
    stamp(routine.id, now);
    launch(routine, Attempt{true, 0, calendar.startOfDay(now), now, routine.lastRun});
  }
}

void RoutineRunner::run(Routine routine) {
  cancelRetry(routine.id);
  stamp(routine.id, services_.now());
  launch(routine, Attempt{});
}

void RoutineRunner::stamp(const std::string& routineID, std::optional<dates::TimePoint> lastRun) {
  AppSettings& settings = *services_.settings;
  std::vector<Routine> stored = settings.routines();
  for (Routine& candidate : stored) {
    if (candidate.id != routineID) continue;
    candidate.lastRun = lastRun;
    settings.setRoutines(std::move(stored));
    return;
  }
}

void RoutineRunner::launch(const Routine& routine, Attempt attempt) {
  AppSettings& settings = *services_.settings;
  setFailure(routine.id, std::nullopt);
  const ProviderSetup setup = services_.orb.providerSetup ? services_.orb.providerSetup() : ProviderSetup();
  if (!routine.assistantID && !services_.orb.isReady(settings.provider(), setup)) {
    // A routine with an assistant is left to its session, which asks the
    // provider it really uses and reports through the answer.
    services_.showToast(QString::fromStdString(inQuotes(routine.name) + " didn't run: connect an AI provider first."),
                        QStringLiteral("exclamationmark.circle"), 6.0, std::nullopt);
    setFailure(routine.id, Failure{"Connect an AI provider first.", std::nullopt});
    // A try again ends here: its stamp is back, or the schedule would start
    // the day's run once more.
    if (attempt.number > 0) stamp(routine.id, attempt.stampedAt);
    return;
  }

  CapturedContext context;
  context.appName = std::string(appPrefix) + routine.name;
  auto* session = new OrbSession(std::move(context), services_.orb, this);
  session->isHeadless = true;
  session->setIncludeWindowInfo(false);
  session->setIncludeScreenshot(false);
  session->setIncludeSelection(false);
  session->setIncludeFiles(false);

  std::optional<Assistant> assistant;
  if (routine.assistantID) {
    for (const Assistant& candidate : settings.assistants())
      if (candidate.id == *routine.assistantID) assistant = candidate;
  }
  session->setAssistant(std::move(assistant));
  // A routine never dresses the desktop avatar in its assistant's look.
  if (services_.avatar != nullptr) services_.avatar->setAssistant(std::nullopt);

  running_[routine.id] = session;
  QPointer<RoutineRunner> self(this);
  QPointer<OrbSession> weakSession(session);
  session->onAnswer = [self, weakSession, routine, attempt](const OrbSession::Turn& turn) {
    if (!self || !weakSession) return;
    self->answered(weakSession.data(), routine, attempt, turn);
  };
  emit started(routine.id);
  session->send(routine.prompt, routine.prompt, false);
}

void RoutineRunner::answered(OrbSession* session, Routine routine, Attempt attempt, OrbSession::Turn turn) {
  const std::string conversationID = session->conversationID();
  const ConversationRecord record = session->record();
  // The entry may meanwhile belong to a newer run of the same routine.
  const auto entry = running_.find(routine.id);
  const bool newest = entry != running_.end() && entry->second == session;
  if (newest) running_.erase(entry);
  // The session may still be inside its own call: it goes from the event loop.
  session->deleteLater();

  if (turn.error) {
    // Offline for now: the run is tried again, without a word until its
    // last try.
    if (newest && attempt.scheduled && turn.unreachable && tryAgainLater(routine, attempt, *turn.error)) {
      emit finished(routine.id);
      return;
    }
    if (newest) setFailure(routine.id, Failure{*turn.error, std::nullopt});
  }
  // The tries of a scheduled run are over: its stamp is back.
  if (newest && attempt.number > 0) stamp(routine.id, attempt.stampedAt);
  if (turn.error) {
    services_.showToast(QString::fromStdString(inQuotes(routine.name) + " failed: " + *turn.error),
                        QStringLiteral("exclamationmark.circle"), 8.0, std::nullopt);
  } else {
    services_.playCue(SoundDesign::Sound::done);
    QPointer<RoutineRunner> self(this);
    services_.showToast(QString::fromStdString(routine.name + " is ready"), QStringLiteral("sunrise"), 20.0,
                        Toast::Action{QStringLiteral("Open"), [self, conversationID, record] {
                                        if (self) self->open(conversationID, record);
                                      }});
  }
  emit finished(routine.id);
}

bool RoutineRunner::tryAgainLater(const Routine& routine, const Attempt& attempt, const std::string& error) {
  if (attempt.number >= services_.retryDelays.size()) return false;
  const std::chrono::milliseconds delay = services_.retryDelays[attempt.number];
  const dates::TimePoint at = services_.now() + std::chrono::duration_cast<dates::TimePoint::duration>(delay);
  // The day it was due is over by then: tomorrow's run is the next one.
  if (services_.calendar().startOfDay(at) != attempt.day) return false;
  cancelRetry(routine.id);
  Retry retry;
  retry.attempt = attempt;
  ++retry.attempt.number;
  retry.error = error;
  retry.at = at;
  retry.due = bootClock().now() + std::chrono::duration_cast<BootClock::Duration>(delay);
  retry.timer = new QTimer(this);
  retry.timer->setSingleShot(true);
  retry.timer->setInterval(delay);
  const std::string id = routine.id;
  connect(retry.timer, &QTimer::timeout, this, [this, id] { tryAgain(id); });
  retry.timer->start();
  retries_[id] = retry;
  // Not run yet as far as the schedule knows, until its tries end: an app
  // that quits meanwhile runs it at its next start.
  if (attempt.number == 0) stamp(id, attempt.before);
  setFailure(id, Failure{error, at});
  return true;
}

void RoutineRunner::tryAgain(const std::string& routineID) {
  if (retries_.contains(routineID)) {
    // The computer may have slept through midnight since the wait began:
    // then the day's own run, when it is due, instead.
    dropStaleRetries();
    if (!retries_.contains(routineID)) return check();
  }
  auto it = retries_.find(routineID);
  if (it == retries_.end()) return;
  const Attempt attempt = it->second.attempt;
  it->second.timer->deleteLater();
  retries_.erase(it);
  // As the routine is now: edited meanwhile, it asks the new prompt;
  // switched off or deleted, it is not tried again.
  for (const Routine& routine : services_.settings->routines()) {
    if (routine.id != routineID) continue;
    if (!routine.enabled || text::trim(routine.prompt).empty()) break;
    return launch(routine, attempt);
  }
  stamp(routineID, attempt.stampedAt);
  setFailure(routineID, std::nullopt);
}

void RoutineRunner::cancelRetry(const std::string& routineID) {
  auto it = retries_.find(routineID);
  if (it == retries_.end()) return;
  delete it->second.timer;
  retries_.erase(it);
}

void RoutineRunner::dropStaleRetries() {
  const dates::TimePoint today = services_.calendar().startOfDay(services_.now());
  std::vector<std::pair<std::string, Retry>> stale;
  for (auto it = retries_.begin(); it != retries_.end();) {
    // Only a day that is over: a clock set back keeps its wait.
    if (!(it->second.attempt.day < today)) {
      ++it;
      continue;
    }
    stale.emplace_back(it->first, it->second);
    it = retries_.erase(it);
  }
  for (const auto& [id, retry] : stale) {
    // Possibly the timer whose timeout is being handled.
    retry.timer->deleteLater();
    // Its tries are over, as after a last try; the day's own run is still
    // due, its time being after that stamp.
    stamp(id, retry.attempt.stampedAt);
    std::optional<Routine> routine;
    for (const Routine& candidate : services_.settings->routines())
      if (candidate.id == id && candidate.enabled) routine = candidate;
    if (!routine) {
      setFailure(id, std::nullopt);
      continue;
    }
    setFailure(id, Failure{retry.error, std::nullopt});
    services_.showToast(QString::fromStdString(inQuotes(routine->name) + " failed: " + retry.error),
                        QStringLiteral("exclamationmark.circle"), 8.0, std::nullopt);
    emit finished(id);
  }
}

void RoutineRunner::setFailure(const std::string& routineID, std::optional<Failure> failure) {
  auto it = failures_.find(routineID);
  if (!failure) {
    if (it == failures_.end()) return;
    failures_.erase(it);
  } else {
    if (it != failures_.end() && it->second == *failure) return;
    failures_[routineID] = std::move(*failure);
  }
  emit failuresChanged();
}

void RoutineRunner::open(const std::string& conversationID, std::optional<ConversationRecord> fallback) {
  if (services_.history != nullptr) {
    for (const ConversationRecord& record : services_.history->records()) {
      if (record.id != conversationID) continue;
      services_.showConversation(record);
      return;
    }
  }
  if (!services_.loadSavedChats) {
    if (fallback) services_.showConversation(*fallback);
    return;
  }
  // Reading every saved chat is file work: off the GUI thread.
  QPointer<RoutineRunner> self(this);
  runDetached([self, load = services_.loadSavedChats, conversationID, fallback = std::move(fallback)]() mutable {
    std::optional<ConversationRecord> found;
    for (ConversationRecord& record : load()) {
      if (record.id != conversationID) continue;
      found = std::move(record);
      break;
    }
    if (!found) found = std::move(fallback);
    postToGui([self, found = std::move(found)] {
      if (self && found) self->services_.showConversation(*found);
    });
  });
}

}  // namespace velmo
