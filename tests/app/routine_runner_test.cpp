#include "app/automation/routine_runner.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/text.h"
#include "core/uuid.h"
#include "dbus/private_bus.h"
#include "orb_kit.h"
#include "platform/sleep_monitor.h"
#include "qt/test_home.h"
#include "replay_server.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using namespace std::chrono_literals;
using test::OrbKit;
using test::waitUntil;
using Phase = AssistantStatus::Phase;

std::string uniqueRoot() {
  static int counter = 0;
  return testing::testHome() + "/routines-" + std::to_string(++counter);
}

struct Shown {
  std::string text;
  std::string symbol;
  double seconds = 0;
  std::optional<Toast::Action> action;
};

// Stockholm wall time on 14 March 2025, a Friday (UTC+1).
dates::TimePoint friday(int hour, int minute) {
  return *dates::Calendar("Europe/Stockholm", "en_US").date(2025, 3, 14, hour, minute);
}

Routine routine(std::string name, int hour, int minute) {
  Routine r;
  r.id = uuid::make();
  r.name = std::move(name);
  r.prompt = "Brief me on " + r.name;
  r.hour = hour;
  r.minute = minute;
  r.weekdays = {2, 3, 4, 5, 6};
  r.enabled = true;
  return r;
}

// A routine's session against the replay server, as the local model server.
class RoutineRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kit_ = std::make_unique<OrbKit>(uniqueRoot());
    server_.route("POST", "/v1/chat/completions",
                  test::Reply::eventStream(test::readTestData("orb/final_answer.sse")));
    kit_->settings.setProvider(Provider::local);
    kit_->settings.setLocalModel("llama3");
    kit_->setup.localServerURL = server_.baseURL() + "/v1";
    kit_->setup.localModel = "llama3";
    kit_->status.setPhase(Phase::idle);
    now_ = friday(14, 5);
  }

  RoutineRunner::Services services(SleepMonitor* sleep = nullptr) {
    RoutineRunner::Services s;
    s.settings = &kit_->settings;
    s.avatar = &kit_->avatar;
    s.history = &kit_->history;
    s.sleep = sleep;
    s.orb = kit_->services();
    s.now = [this] { return now_; };
    s.clock = &clock_;
    s.calendar = [] { return dates::Calendar("Europe/Stockholm", "en_US"); };
    s.playCue = [this](SoundDesign::Sound sound) { cues_.push_back(sound); };
    s.showToast = [this](const QString& text, const QString& symbol, double seconds, std::optional<Toast::Action> action) {
      toasts_.push_back({text.toStdString(), symbol.toStdString(), seconds, std::move(action)});
    };
    s.whenKeysKnown = [this](std::function<void()> then) { keyWaiters_.push_back(std::move(then)); };
    s.loadSavedChats = [dir = kit_->history.directory()] { return HistoryStore(dir).loadAll(); };
    s.showConversation = [this](const ConversationRecord& record) { shownConversations_.push_back(record); };
    return s;
  }

  // Time passes (asleep or not): the date moves, and the boot clock too.
  void pass(BootClock::Duration time) {
    now_ += std::chrono::duration_cast<dates::TimePoint::duration>(time);
    clock_.advance(time);
  }

  // Waits until `count` routines have been announced.
  bool announced(RoutineRunner& runner, std::size_t count) {
    return waitUntil([&] { return finishedCount_ >= count && runner.running().empty(); });
  }
  void follow(RoutineRunner& runner) {
    QObject::connect(&runner, &RoutineRunner::finished, [this](const std::string&) { ++finishedCount_; });
    QObject::connect(&runner, &RoutineRunner::started, [this](const std::string& id) { startedIDs_.push_back(id); });
  }

  const Routine& stored(const std::string& id) {
    for (const Routine& r : kit_->settings.routines())
      if (r.id == id) return r;
    throw std::runtime_error("no routine " + id);
  }

  test::ReplayServer server_;
  std::unique_ptr<OrbKit> kit_;
  dates::TimePoint now_;
  ManualBootClock clock_;
  std::vector<SoundDesign::Sound> cues_;
  std::vector<Shown> toasts_;
  std::vector<std::function<void()>> keyWaiters_;
  std::vector<ConversationRecord> shownConversations_;
  std::size_t finishedCount_ = 0;
  std::vector<std::string> startedIDs_;
};

TEST_F(RoutineRunnerTest, ADueRoutineRunsOnceInAHeadlessSession) {
  const Routine brief = routine("Morning brief", 8, 30);
  kit_->settings.setRoutines({brief, routine("Evening recap", 17, 30)});
  std::vector<Phase> phases;
  QObject::connect(&kit_->status, &AssistantStatus::phaseChanged, [&](Phase p) { phases.push_back(p); });
  RoutineRunner runner(services());
  follow(runner);

  runner.start();
  EXPECT_TRUE(runner.isStarted());
  ASSERT_EQ(startedIDs_, std::vector<std::string>{brief.id});
  EXPECT_EQ(stored(brief.id).lastRun, now_);  // stamped before the answer comes
  ASSERT_TRUE(announced(runner, 1));

  // The answer, announced with the done cue and a toast that opens it.
  ASSERT_EQ(toasts_.size(), 1u);
  EXPECT_EQ(toasts_[0].text, "Morning brief is ready");
  EXPECT_EQ(toasts_[0].symbol, "sunrise");
  EXPECT_EQ(toasts_[0].seconds, 20.0);
  ASSERT_TRUE(toasts_[0].action);
  EXPECT_EQ(toasts_[0].action->title, QStringLiteral("Open"));
  EXPECT_EQ(cues_, std::vector<SoundDesign::Sound>{SoundDesign::Sound::done});
  // The session touched no status and played nothing itself.
  EXPECT_TRUE(phases.empty());
  EXPECT_TRUE(kit_->cues.empty());
  EXPECT_TRUE(kit_->insertions.empty());

  // The model got the prompt, and the chat is saved under the routine's name.
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].body.find("Brief me on Morning brief"), std::string::npos);
  EXPECT_EQ(requests[0].body.find("[[insert]]"), std::string::npos);
  kit_->history.waitForWrites();
  ASSERT_TRUE(waitUntil([&] { return !kit_->history.records().empty(); }));
  const ConversationRecord saved = kit_->history.records()[0];
  EXPECT_EQ(saved.appName, "Routine · Morning brief");
  EXPECT_EQ(saved.turns.at(0).prompt, "Brief me on Morning brief");
  EXPECT_EQ(saved.turns.at(0).response, "I'll hold off writing plan.txt. Here is the plan instead.");

  // Checked again (the next minute, or a wake): it already ran today.
  now_ += 1min;
  runner.check();
  runner.start();  // a second start does nothing
  QCoreApplication::processEvents();
  EXPECT_EQ(startedIDs_.size(), 1u);
  EXPECT_EQ(server_.requestCount(), 1u);

  // "Open" shows the saved conversation.
  toasts_[0].action->run();
  ASSERT_EQ(shownConversations_.size(), 1u);
  EXPECT_EQ(shownConversations_[0].id, saved.id);
}

TEST_F(RoutineRunnerTest, ARoutineMissedDuringSleepRunsOnceOnWaking) {
  test::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  const QString address = QString::fromStdString(bus.address());
  QDBusConnection logind = QDBusConnection::connectToBus(address, QStringLiteral("routines-logind"));
  ASSERT_TRUE(logind.registerService(QString::fromLatin1(SleepMonitor::service)));
  SleepMonitor monitor(QDBusConnection::connectToBus(address, QStringLiteral("routines-monitor")));
  ASSERT_TRUE(monitor.isListening());
  auto wake = [&] {
    QDBusMessage signal = QDBusMessage::createSignal(SleepMonitor::path, SleepMonitor::interface,
                                                     QStringLiteral("PrepareForSleep"));
    signal << false;
    ASSERT_TRUE(logind.send(signal));
  };

  const Routine brief = routine("Morning brief", 8, 30);
  kit_->settings.setRoutines({brief});
  now_ = friday(8, 0);
  RoutineRunner runner(services(&monitor));
  follow(runner);
  runner.start();
  EXPECT_TRUE(startedIDs_.empty());

  // The computer slept through 8:30 and wakes at 10:00.
  now_ = friday(10, 0);
  QSignalSpy woke(&monitor, &SleepMonitor::woke);
  wake();
  ASSERT_TRUE(waitUntil([&] { return woke.count() == 1; }));
  ASSERT_EQ(startedIDs_, std::vector<std::string>{brief.id});
  // The minute's tick and another wake right after start nothing more.
  runner.check();
  wake();
  ASSERT_TRUE(waitUntil([&] { return woke.count() == 2; }));
  ASSERT_TRUE(announced(runner, 1));
  EXPECT_EQ(startedIDs_.size(), 1u);
  EXPECT_EQ(server_.requestCount(), 1u);
  EXPECT_EQ(toasts_.size(), 1u);

  // Waking the next morning at 10:00: Saturday is not one of its days, and
  // the missed Friday is not made up.
  now_ = *dates::Calendar("Europe/Stockholm", "en_US").date(2025, 3, 15, 10, 0);
  wake();
  ASSERT_TRUE(waitUntil([&] { return woke.count() == 3; }));
  EXPECT_EQ(startedIDs_.size(), 1u);

  QDBusConnection::disconnectFromBus(QStringLiteral("routines-logind"));
  QDBusConnection::disconnectFromBus(QStringLiteral("routines-monitor"));
}

TEST_F(RoutineRunnerTest, WithoutAReadyProviderItSaysSoAndIsStampedAnyway) {
  kit_->readiness[Provider::local] = false;
  const Routine brief = routine("Morning brief", 8, 30);
  kit_->settings.setRoutines({brief});
  RoutineRunner runner(services());
  follow(runner);
  runner.check();
  ASSERT_EQ(toasts_.size(), 1u);
  EXPECT_EQ(toasts_[0].text, "\u201CMorning brief\u201D didn't run: connect an AI provider first.");
  EXPECT_EQ(toasts_[0].symbol, "exclamationmark.circle");
  EXPECT_EQ(toasts_[0].seconds, 6.0);
  EXPECT_FALSE(toasts_[0].action);
  EXPECT_EQ(stored(brief.id).lastRun, now_);
  EXPECT_TRUE(runner.running().empty());
  EXPECT_TRUE(startedIDs_.empty());
  EXPECT_TRUE(cues_.empty());
  // Its row says so too.
  EXPECT_EQ(runner.failures().at(brief.id), (RoutineRunner::Failure{"Connect an AI provider first.", std::nullopt}));
  // Not tried again today.
  runner.check();
  EXPECT_EQ(toasts_.size(), 1u);
}

TEST_F(RoutineRunnerTest, ARoutinesAssistantAnswersAndItsProviderIsAskedByTheSession) {
  Assistant writer = Assistant::starters()[0];
  writer.provider = Provider::openRouter;
  kit_->setup.openRouterKey.reset();
  Assistant tutor = Assistant::starters()[2];
  kit_->settings.setAssistants({writer, tutor});
  Routine withWriter = routine("Writer's brief", 8, 30);
  withWriter.assistantID = writer.id;
  Routine withTutor = routine("Tutor's brief", 9, 0);
  withTutor.assistantID = tutor.id;
  Routine withDeleted = routine("Orphan brief", 9, 30);
  withDeleted.assistantID = uuid::make();
  kit_->settings.setRoutines({withWriter, withTutor, withDeleted});
  kit_->avatar.setAssistant(tutor);

  RoutineRunner runner(services());
  follow(runner);
  runner.check();
  ASSERT_TRUE(announced(runner, 3));
  // The avatar never wears a routine's assistant.
  EXPECT_EQ(kit_->avatar.assistant(), std::nullopt);

  ASSERT_EQ(toasts_.size(), 3u);
  // Its assistant's provider is not ready: the session's own sentence.
  EXPECT_EQ(toasts_[0].text, "\u201CWriter's brief\u201D failed: " +
                                 OrbServices::notReadySentenceFor(Provider::openRouter, kit_->setup));
  EXPECT_EQ(toasts_[0].seconds, 8.0);
  EXPECT_FALSE(toasts_[0].action);
  // The other two answer in either order.
  std::set<std::string> ready = {toasts_[1].text, toasts_[2].text};
  EXPECT_EQ(ready, (std::set<std::string>{"Tutor's brief is ready", "Orphan brief is ready"}));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The tutor's instructions went with its routine, none with the orphan's.
  const std::string tutorBody = requests[0].body.find("Tutor's brief") != std::string::npos ? requests[0].body
                                                                                              : requests[1].body;
  EXPECT_NE(tutorBody.find(text::split(tutor.instructions, "\n")[0].substr(0, 20)), std::string::npos);
}

// An address where no model server listens, for now.
std::string goneServer() {
  test::ReplayServer gone;
  const std::string url = gone.baseURL();
  gone.stop();
  return url;
}

int portOf(const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); }

// A laptop that wakes after the routine's time, before its network: the run
// cannot reach the model, says nothing yet and is tried again; the model's
// server is back for the next try, which is announced as usual.
TEST_F(RoutineRunnerTest, ARunThatCannotReachTheModelIsTriedAgainOnceItIsBack) {
  EXPECT_EQ(RoutineRunner::Services().retryDelays,
            (std::vector<std::chrono::milliseconds>{30s, 2min, 10min}));
  const std::string url = goneServer();
  kit_->setup.localServerURL = url + "/v1";
  const Routine brief = routine("Morning brief", 8, 30);
  kit_->settings.setRoutines({brief});
  RoutineRunner::Services s = services();
  s.retryDelays = {1ms, 2min, 10min};
  RoutineRunner runner(s);
  follow(runner);
  QSignalSpy failuresChanged(&runner, &RoutineRunner::failuresChanged);
  // What holds while the run waits, seen as its first try ends; the server
  // is back then, before the try again can come.
  std::optional<RoutineRunner::Failure> waiting;
  std::optional<dates::TimePoint> storedWhileWaiting = now_;
  std::unique_ptr<test::ReplayServer> back;
  QObject::connect(&runner, &RoutineRunner::finished, [&] {
    if (back) return;
    if (runner.failures().contains(brief.id)) waiting = runner.failures().at(brief.id);
    storedWhileWaiting = stored(brief.id).lastRun;
    runner.check();  // it is not started again meanwhile
    back = std::make_unique<test::ReplayServer>(test::ReplayServer::Listen::loopback, portOf(url));
    back->route("POST", "/v1/chat/completions", test::Reply::eventStream(test::readTestData("orb/final_answer.sse")));
  });

  const dates::TimePoint stampedAt = now_;
  runner.check();
  ASSERT_TRUE(waitUntil([&] { return !toasts_.empty() && runner.running().empty(); }, 60s));
  EXPECT_EQ(waiting, (RoutineRunner::Failure{"Could not connect to the server.", now_ + 1ms}));
  EXPECT_GE(failuresChanged.count(), 1);
  // Not run yet as far as the stored schedule knows, until its tries end.
  EXPECT_EQ(storedWhileWaiting, std::nullopt);
  // The try again answers, and is the only toast.
  ASSERT_EQ(toasts_.size(), 1u);
  EXPECT_EQ(toasts_[0].text, "Morning brief is ready");
  EXPECT_EQ(startedIDs_.size(), 2u);
  EXPECT_EQ(back->requestCount(), 1u);
  EXPECT_TRUE(runner.failures().empty());
  EXPECT_EQ(stored(brief.id).lastRun, stampedAt);
}

// The app quits while a run waits to be tried again: that run is still due
// when it starts again the same day, and runs once.
TEST_F(RoutineRunnerTest, ARunLeftWaitingByAQuitRunsOnceAtTheNextStart) {
  const std::string url = goneServer();
  kit_->setup.localServerURL = url + "/v1";
  Routine brief = routine("Morning brief", 8, 30);
  const dates::TimePoint thursday = friday(8, 30) - 24h;
  brief.lastRun = thursday;
  kit_->settings.setRoutines({brief});
  RoutineRunner::Services s = services();
  s.retryDelays = {10min};  // not reached before the quit
  auto runner = std::make_unique<RoutineRunner>(s);
  follow(*runner);
  runner->start();
  ASSERT_TRUE(announced(*runner, 1));
  ASSERT_TRUE(runner->failures().contains(brief.id));
  ASSERT_TRUE(runner->failures().at(brief.id).retryAt);
  EXPECT_EQ(stored(brief.id).lastRun, thursday);
  runner.reset();

  // The next start, a quarter of an hour later, with the server back.
  now_ = friday(14, 20);
  test::ReplayServer back(test::ReplayServer::Listen::loopback, portOf(url));
  back.route("POST", "/v1/chat/completions", test::Reply::eventStream(test::readTestData("orb/final_answer.sse")));
  startedIDs_.clear();
  finishedCount_ = 0;
  RoutineRunner next(services());
  follow(next);
  next.start();
  ASSERT_EQ(startedIDs_, std::vector<std::string>{brief.id});
  ASSERT_TRUE(announced(next, 1));
  ASSERT_EQ(toasts_.size(), 1u);
  EXPECT_EQ(toasts_[0].text, "Morning brief is ready");
  EXPECT_EQ(stored(brief.id).lastRun, now_);
  now_ += 1min;
  next.check();
  EXPECT_EQ(startedIDs_.size(), 1u);
  EXPECT_EQ(back.requestCount(), 1u);
}

// A laptop that sleeps through midnight while a run waits: on waking, that
// wait ends with its failure said, and the new day's run happens once,
// whether the wake's check or the wait's timer comes first.
TEST_F(RoutineRunnerTest, AWaitSleptPastMidnightEndsWithItsFailureAndTodaysRunHappensOnce) {
  const dates::TimePoint saturday = *dates::Calendar("Europe/Stockholm", "en_US").date(2025, 3, 15, 9, 0);
  struct Case {
    const char* name;
    std::chrono::milliseconds delay;
    bool wakeChecks;  // the wake's check comes before the wait's timer
  };
  const std::vector<Case> cases = {
      {"the wake's check first", 10min, true},
      {"the wait's timer first", 1ms, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url = goneServer();
    kit_->setup.localServerURL = url + "/v1";
    Routine brief = routine("Morning brief", 8, 30);
    brief.weekdays = {1, 2, 3, 4, 5, 6, 7};
    kit_->settings.setRoutines({brief});
    now_ = friday(8, 31);
    toasts_.clear();
    startedIDs_.clear();
    finishedCount_ = 0;
    RoutineRunner::Services s = services();
    s.retryDelays = {c.delay};
    RoutineRunner runner(s);
    follow(runner);
    // The first try fails; the laptop sleeps at once and wakes on Saturday
    // morning, its network and the model's server back.
    std::unique_ptr<test::ReplayServer> back;
    QObject::connect(&runner, &RoutineRunner::finished, [&] {
      if (back) return;
      now_ = saturday;
      back = std::make_unique<test::ReplayServer>(test::ReplayServer::Listen::loopback, portOf(url));
      back->route("POST", "/v1/chat/completions",
                  test::Reply::eventStream(test::readTestData("orb/final_answer.sse")));
    });
    runner.check();
    ASSERT_TRUE(waitUntil([&] { return back != nullptr; }));
    if (c.wakeChecks) runner.check();
    ASSERT_TRUE(waitUntil([&] { return toasts_.size() >= 2 && runner.running().empty(); }, 60s));
    ASSERT_EQ(toasts_.size(), 2u);
    EXPECT_EQ(toasts_[0].text, "\u201CMorning brief\u201D failed: Could not connect to the server.");
    EXPECT_EQ(toasts_[1].text, "Morning brief is ready");
    EXPECT_EQ(startedIDs_.size(), 2u);
    EXPECT_EQ(back->requestCount(), 1u);
    EXPECT_EQ(stored(brief.id).lastRun, saturday);
    EXPECT_TRUE(runner.failures().empty());
    // Checked again: it ran today.
    runner.check();
    QCoreApplication::processEvents();
    EXPECT_EQ(startedIDs_.size(), 2u);
  }
}

// A laptop that sleeps while a run waits, and wakes after the try's time on
// the same day: the try goes at the wake, not the wait's length later (its
// timer does not count the time asleep).
TEST_F(RoutineRunnerTest, AWaitSleptThroughIsTriedOnWaking) {
  const std::string url = goneServer();
  kit_->setup.localServerURL = url + "/v1";
  const Routine brief = routine("Morning brief", 8, 30);
  kit_->settings.setRoutines({brief});
  RoutineRunner::Services s = services();
  s.retryDelays = {10min};
  RoutineRunner runner(s);
  follow(runner);
  runner.check();
  ASSERT_TRUE(announced(runner, 1));
  const dates::TimePoint stampedAt = now_;
  // Not yet its time: nothing, also with the date set an hour ahead.
  pass(9min);
  now_ += 1h;
  runner.check();
  EXPECT_EQ(startedIDs_.size(), 1u);
  now_ -= 1h;

  test::ReplayServer back(test::ReplayServer::Listen::loopback, portOf(url));
  back.route("POST", "/v1/chat/completions", test::Reply::eventStream(test::readTestData("orb/final_answer.sse")));
  pass(2h - 9min);
  runner.check();  // as the wake does
  EXPECT_EQ(startedIDs_.size(), 2u);
  ASSERT_TRUE(waitUntil([&] { return !toasts_.empty() && runner.running().empty(); }, 60s));
  ASSERT_EQ(toasts_.size(), 1u);
  EXPECT_EQ(toasts_[0].text, "Morning brief is ready");
  EXPECT_EQ(stored(brief.id).lastRun, stampedAt);
  runner.check();
  EXPECT_EQ(startedIDs_.size(), 2u);
  EXPECT_EQ(back.requestCount(), 1u);
}

// Two routines fail at once and the server is back between their tries:
// each answers once, and neither runs again that day, even after a restart.
TEST_F(RoutineRunnerTest, TwoRunsTriedAgainAnswerOnceEachAndNotAgainThatDay) {
  const std::string url = goneServer();
  kit_->setup.localServerURL = url + "/v1";
  const Routine brief = routine("Morning brief", 8, 30);
  const Routine news = routine("News", 9, 0);
  kit_->settings.setRoutines({brief, news});
  RoutineRunner::Services s = services();
  s.retryDelays = {10min, 10min};
  auto runner = std::make_unique<RoutineRunner>(s);
  follow(*runner);
  const dates::TimePoint stampedAt = now_;
  runner->check();
  ASSERT_TRUE(announced(*runner, 2));
  for (const Routine& r : {brief, news}) {
    ASSERT_TRUE(runner->failures().contains(r.id));
    EXPECT_EQ(runner->failures().at(r.id).retryAt, now_ + 10min);
  }
  EXPECT_TRUE(toasts_.empty());

  // Back for the tries again, which the check at their time makes.
  test::ReplayServer back(test::ReplayServer::Listen::loopback, portOf(url));
  back.route("POST", "/v1/chat/completions", test::Reply::eventStream(test::readTestData("orb/final_answer.sse")));
  pass(10min);
  runner->check();
  ASSERT_TRUE(waitUntil([&] { return toasts_.size() >= 2 && runner->running().empty(); }, 60s));
  std::multiset<std::string> texts;
  for (const Shown& shown : toasts_) texts.insert(shown.text);
  EXPECT_EQ(texts, (std::multiset<std::string>{"Morning brief is ready", "News is ready"}));
  EXPECT_EQ(startedIDs_.size(), 4u);
  EXPECT_EQ(back.requestCount(), 2u);
  EXPECT_TRUE(runner->failures().empty());
  EXPECT_EQ(stored(brief.id).lastRun, stampedAt);
  EXPECT_EQ(stored(news.id).lastRun, stampedAt);

  // The next minute, and a restart.
  now_ += 1min;
  runner->check();
  runner.reset();
  RoutineRunner next(services());
  follow(next);
  next.start();
  QCoreApplication::processEvents();
  EXPECT_EQ(startedIDs_.size(), 4u);
  EXPECT_EQ(back.requestCount(), 2u);
}

// A try again that finds no ready provider ends the run for the day, said
// once: the schedule does not start it once more.
TEST_F(RoutineRunnerTest, ATryAgainWithoutAReadyProviderEndsTheRunForTheDay) {
  kit_->setup.localServerURL = goneServer() + "/v1";
  const Routine brief = routine("Morning brief", 8, 30);
  kit_->settings.setRoutines({brief});
  RoutineRunner::Services s = services();
  s.retryDelays = {1ms};
  RoutineRunner runner(s);
  follow(runner);
  // The provider is switched off while the run waits.
  QObject::connect(&runner, &RoutineRunner::finished, [&] { kit_->readiness[Provider::local] = false; });
  const dates::TimePoint stampedAt = now_;
  runner.check();
  ASSERT_TRUE(waitUntil([&] { return !toasts_.empty(); }));
  EXPECT_EQ(toasts_[0].text, "\u201CMorning brief\u201D didn't run: connect an AI provider first.");
  EXPECT_EQ(stored(brief.id).lastRun, stampedAt);
  now_ += 1min;
  runner.check();
  QCoreApplication::processEvents();
  EXPECT_EQ(toasts_.size(), 1u);
  EXPECT_EQ(startedIDs_.size(), 1u);
}

// When not to try again, and when to stop: each ends with the failure's
// toast, and the routine keeps its failure for its row.
TEST_F(RoutineRunnerTest, AFailedRunThatIsNotTriedAgainSaysSoAndKeepsItsFailure) {
  server_.route("POST", "/v1/chat/completions", test::Reply::json(R"({"error":{"message":"Model not found."}})", 404));
  struct Case {
    const char* name;
    bool reachable;  // the model's server answers (with an error)
    bool runNow;
    dates::TimePoint now;
    std::size_t tries;
    std::string error;
  };
  const std::string unreachable = "Could not connect to the server.";
  const std::vector<Case> cases = {
      {"the tries used up", false, false, friday(14, 5), 4, unreachable},
      {"the day over before the next try", false, false, friday(23, 59) + 50s, 1, unreachable},
      {"run by hand", false, true, friday(14, 5), 1, unreachable},
      {"the model's server answers", true, false, friday(14, 5), 1, ""},
  };
  const std::string gone = goneServer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kit_->setup.localServerURL = (c.reachable ? server_.baseURL() : gone) + "/v1";
    now_ = c.now;
    const Routine late = c.now == friday(14, 5) ? routine("Late brief", 8, 30) : routine("Late brief", 23, 59);
    kit_->settings.setRoutines({late});
    toasts_.clear();
    startedIDs_.clear();
    finishedCount_ = 0;
    RoutineRunner::Services s = services();
    // The day's last try would fall after midnight at 23:59:50; the others
    // are tried at once.
    s.retryDelays = c.now == friday(14, 5) ? std::vector<std::chrono::milliseconds>{1ms, 1ms, 1ms}
                                           : std::vector<std::chrono::milliseconds>{30s};
    RoutineRunner runner(s);
    follow(runner);
    if (c.runNow) {
      runner.run(late);
    } else {
      runner.check();
    }
    ASSERT_TRUE(waitUntil([&] { return !toasts_.empty() && runner.running().empty(); }, 60s));
    EXPECT_EQ(startedIDs_.size(), c.tries);
    ASSERT_EQ(toasts_.size(), 1u);
    EXPECT_TRUE(toasts_[0].text.starts_with("\u201CLate brief\u201D failed: ")) << toasts_[0].text;
    ASSERT_TRUE(runner.failures().contains(late.id));
    const RoutineRunner::Failure failure = runner.failures().at(late.id);
    EXPECT_EQ(failure.retryAt, std::nullopt);
    if (!c.error.empty()) {
      EXPECT_EQ(failure.error, c.error);
    }
    EXPECT_EQ(toasts_[0].text, "\u201CLate brief\u201D failed: " + failure.error);
  }
}

// A try goes with its routine as it is then: one switched off or deleted
// meanwhile is not tried again.
TEST_F(RoutineRunnerTest, ARoutineSwitchedOffOrDeletedIsNotTriedAgain) {
  kit_->setup.localServerURL = goneServer() + "/v1";
  const Routine off = routine("Switched off", 8, 30);
  const Routine deleted = routine("Deleted", 8, 30);
  const Routine kept = routine("Kept", 8, 30);
  kit_->settings.setRoutines({off, deleted, kept});
  RoutineRunner::Services s = services();
  s.retryDelays = {1ms};
  RoutineRunner runner(s);
  follow(runner);
  runner.check();
  ASSERT_EQ(startedIDs_.size(), 3u);
  // Edited as the page does, while the runs go on.
  std::vector<Routine> list = kit_->settings.routines();
  list[0].enabled = false;
  list.erase(list.begin() + 1);
  kit_->settings.setRoutines(list);

  ASSERT_TRUE(waitUntil(
      [&] {
        return !toasts_.empty() && runner.running().empty() && !runner.failures().contains(off.id) &&
               !runner.failures().contains(deleted.id);
      },
      60s));
  EXPECT_EQ(startedIDs_, (std::vector<std::string>{off.id, deleted.id, kept.id, kept.id}));
  ASSERT_EQ(toasts_.size(), 1u);
  EXPECT_EQ(toasts_[0].text, "\u201CKept\u201D failed: Could not connect to the server.");
  EXPECT_FALSE(runner.failures().contains(off.id));
  EXPECT_FALSE(runner.failures().contains(deleted.id));
  // Its run's stamp is back: switched on again, it waits for its next time.
  EXPECT_EQ(stored(off.id).lastRun, now_);
}

TEST_F(RoutineRunnerTest, RunNowRunsWhateverTheScheduleAndTwoRunsAreBothAnnounced) {
  Routine off = routine("Off routine", 23, 0);
  off.enabled = false;
  off.weekdays = {1};
  kit_->settings.setRoutines({off});
  RoutineRunner runner(services());
  follow(runner);
  runner.check();
  EXPECT_TRUE(startedIDs_.empty());
  runner.run(off);
  runner.run(off);  // again while it runs: a second session replaces the first
  EXPECT_EQ(runner.running().size(), 1u);
  ASSERT_TRUE(announced(runner, 2));
  EXPECT_EQ(toasts_.size(), 2u);
  EXPECT_EQ(toasts_[0].text, "Off routine is ready");
  EXPECT_EQ(toasts_[1].text, "Off routine is ready");
  EXPECT_EQ(server_.requestCount(), 2u);
  EXPECT_EQ(stored(off.id).lastRun, now_);
}

// Run Now hands in the stored element itself; stamping `lastRun` replaces
// the list it lives in, and the run must still use the routine's own name
// and prompt (long enough to live on the heap, so a stale reference reads
// freed memory).
TEST_F(RoutineRunnerTest, RunNowWithTheStoredElementItselfKeepsItsNameAndPrompt) {
  Routine brief = routine("A routine whose name is far too long to fit inside the string itself", 23, 0);
  brief.prompt = "A prompt that is also much longer than any short string buffer could hold, on purpose";
  kit_->settings.setRoutines({brief, routine("Another one", 9, 0)});
  RoutineRunner runner(services());
  follow(runner);
  runner.run(kit_->settings.routines()[0]);
  ASSERT_TRUE(announced(runner, 1));
  ASSERT_EQ(toasts_.size(), 1u);
  EXPECT_EQ(toasts_[0].text, brief.name + " is ready");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].body.find(brief.prompt), std::string::npos);
  EXPECT_EQ(stored(brief.id).lastRun, now_);
}

// Before the keyring has been read, a provider whose key is stored there
// looks unready: the check waits for the keys instead of calling the routine
// failed.
TEST_F(RoutineRunnerTest, UntilTheKeysAreReadTheCheckWaits) {
  kit_->settings.setProvider(Provider::openAI);
  kit_->setup.openAIKey.reset();
  kit_->setup.keysKnown = false;
  kit_->backends[Provider::openAI] = std::make_shared<test::ScriptedBackend>(
      std::vector<test::ScriptedBackend::Script>{test::ScriptedBackend::answer({"Your day."})});
  const Routine brief = routine("Morning brief", 8, 30);
  kit_->settings.setRoutines({brief});
  RoutineRunner runner(services());
  follow(runner);
  runner.start();
  runner.check();
  EXPECT_TRUE(toasts_.empty());
  EXPECT_EQ(stored(brief.id).lastRun, std::nullopt);
  EXPECT_EQ(keyWaiters_.size(), 1u);  // asked once

  kit_->setup.keysKnown = true;
  kit_->setup.openAIKey = "sk-from-the-keyring";
  keyWaiters_[0]();
  ASSERT_TRUE(announced(runner, 1));
  ASSERT_EQ(toasts_.size(), 1u);
  EXPECT_EQ(toasts_[0].text, "Morning brief is ready");
}

TEST_F(RoutineRunnerTest, OpenFindsTheChatInTheHistoryTheFolderOrTheFallback) {
  RoutineRunner runner(services());
  ConversationRecord inFolder;
  inFolder.id = uuid::make();
  inFolder.created = inFolder.updated = now_;
  inFolder.turns.push_back({"Q", "A"});
  HistoryStore(kit_->history.directory()).save(inFolder);
  runner.open(inFolder.id, std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return shownConversations_.size() == 1; }));
  EXPECT_EQ(shownConversations_[0].id, inFolder.id);

  ConversationRecord fallback = inFolder;
  fallback.id = uuid::make();
  runner.open(fallback.id, fallback);
  ASSERT_TRUE(waitUntil([&] { return shownConversations_.size() == 2; }));
  EXPECT_EQ(shownConversations_[1].id, fallback.id);

  runner.open(uuid::make(), std::nullopt);
  EXPECT_FALSE(waitUntil([&] { return shownConversations_.size() == 3; }, 300ms));
}

}  // namespace
}  // namespace velmo
