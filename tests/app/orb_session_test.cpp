#include "app/orb/orb_session.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/orb/orb_instructions.h"
#include "app/orb/views/turn_view.h"
#include "core/agent.h"
#include "core/cancellation.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/openai_client.h"
#include "core/text.h"
#include "app/voice/transcription.h"
#include "app/voice/voice_recorder.h"
#include "orb_kit.h"
#include "qt/test_home.h"
#include "replay_server.h"

namespace velmo {

namespace VELMO_UNITY_ID {

using test::OrbKit;
using test::ScriptedBackend;
using test::waitUntil;
using Phase = AssistantStatus::Phase;
using Sound = SoundDesign::Sound;

std::string uniqueRoot() {
  static int counter = 0;
  return testing::testHome() + "/orb-" + std::to_string(++counter);
}

CapturedContext editorContext(std::optional<std::string> selection = std::nullopt) {
  CapturedContext context;
  RunningApplication app;
  app.processIdentifier = 777;
  app.localizedName = "Text Editor";
  context.app = app;
  context.appName = "Text Editor";
  context.windowTitle = "notes.txt";
  context.selectedText = std::move(selection);
  context.isEditable = true;
  return context;
}

ToolCall call(std::string id, std::string name, JSON arguments) {
  return ToolCall(std::move(id), std::move(name), std::move(arguments));
}

std::string userText(const TranscriptItem& item) {
  const auto* user = item.as<TranscriptItem::User>();
  return user ? user->text : std::string("(not a user item)");
}

class OrbSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { kit_ = std::make_unique<OrbKit>(uniqueRoot()); }

  std::unique_ptr<OrbSession> makeSession(CapturedContext context = {}) {
    auto session = std::make_unique<OrbSession>(std::move(context), kit_->services());
    session->onAnswer = [this](const OrbSession::Turn& turn) { answers_.push_back(turn); };
    return session;
  }

  std::shared_ptr<ScriptedBackend> script(std::vector<ScriptedBackend::Script> scripts, bool stateful = false) {
    auto backend = std::make_shared<ScriptedBackend>(std::move(scripts), stateful);
    kit_->backend = backend;
    return backend;
  }

  // Sends and waits until the run's worker has ended and its result was applied.
  static bool sendAndSettle(OrbSession& session, const std::string& prompt) {
    bool settled = false;
    auto connection = QObject::connect(&session, &OrbSession::runSettled, [&] { settled = true; });
    session.send(prompt, prompt);
    const bool ok = waitUntil([&] { return settled; });
    QObject::disconnect(connection);
    return ok;
  }

  std::vector<ConversationRecord> savedRecords() {
    kit_->history.waitForWrites();
    return HistoryStore(kit_->history.directory()).loadAll();
  }

  std::unique_ptr<OrbKit> kit_;
  std::vector<OrbSession::Turn> answers_;
};

// --- The conversation turn ---------------------------------------------------------

TEST_F(OrbSessionTest, AnswerStreamsIntoTheTurnAndTheRunEndsReady) {
  auto backend = script({{{BackendEvent::textDelta("Hel"), BackendEvent::textDelta("lo"),
                           BackendEvent::usage(TokenUsage{10, 5, 0.01}), BackendEvent::finished("resp_1")}}});
  auto session = makeSession();
  std::vector<Phase> phases;
  QObject::connect(&kit_->status, &AssistantStatus::phaseChanged, [&](Phase p) { phases.push_back(p); });

  ASSERT_TRUE(sendAndSettle(*session, "Say hello"));

  ASSERT_EQ(session->turns().size(), 1u);
  const auto& turn = session->turns()[0];
  EXPECT_EQ(turn.prompt, "Say hello");
  EXPECT_EQ(turn.response, "Hello");
  EXPECT_FALSE(turn.error);
  EXPECT_FALSE(session->isRunning());
  EXPECT_EQ(kit_->status.phase(), Phase::ready);
  EXPECT_EQ(kit_->cues, (std::vector<Sound>{Sound::send, Sound::done}));
  ASSERT_FALSE(phases.empty());
  EXPECT_EQ(phases.front(), Phase::thinking);
  EXPECT_NE(std::find(phases.begin(), phases.end(), Phase::streaming), phases.end());
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].response, "Hello");

  // The conversation as the model sees it: the user item and the answer.
  ASSERT_EQ(session->agentState().transcript.size(), 2u);
  EXPECT_EQ(userText(session->agentState().transcript[0]), "Say hello");
  EXPECT_EQ(session->stateProvider(), Provider::openAI);
  ASSERT_EQ(backend->requestCount(), 1u);
  EXPECT_EQ(backend->requests()[0].model, "gpt-5");
  EXPECT_EQ(backend->requests()[0].reasoningEffort, "low");

  const auto records = savedRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].id, session->conversationID());
  EXPECT_EQ(records[0].turns.at(0).response, "Hello");

  const auto day = kit_->usage.days().at(UsageStore::dayKey(kit_->now)).at("openAI");
  EXPECT_EQ(day.requests, 1);
  EXPECT_EQ(day.input, 10);
}

TEST_F(OrbSessionTest, ASecondSendWhileRunningDoesNothing) {
  ScriptedBackend::Script held = ScriptedBackend::answer({"a"});
  held.holdBefore = 0;
  auto backend = script({held});
  auto session = makeSession();
  session->send("one", "one");
  session->send("two", "two");
  EXPECT_EQ(session->turns().size(), 1u);
  ASSERT_TRUE(waitUntil([&] { return backend->holding(); }));
  bool settled = false;
  QObject::connect(session.get(), &OrbSession::runSettled, [&] { settled = true; });
  backend->release();
  ASSERT_TRUE(waitUntil([&] { return settled; }));
  EXPECT_EQ(backend->requestCount(), 1u);
}

TEST_F(OrbSessionTest, AProviderThatIsNotReadyIsRefusedWithItsSentence) {
  struct Case {
    Provider provider;
    bool planSession;
    std::string sentence;
    bool keyringLocked = false;  // the keys are saved in a keyring that stayed locked
  };
  const std::vector<Case> cases = {
      {Provider::openAI, false, "Add your OpenAI API key in Settings → General."},
      {Provider::openRouter, false, "Add your OpenRouter key in Settings → General."},
      {Provider::local, false, "Choose a local model in Settings → General, and make sure the server is running."},
      {Provider::chatGPT, false, "Continue with ChatGPT in Settings → General to use your plan."},
      {Provider::chatGPT, true, "Plan usage isn't enabled for Velmo. Turn it on in Settings → General."},
      {Provider::openAI, false, "Your OpenAI API key is in the keyring, which is locked. Unlock it, then try again.",
       true},
      {Provider::openRouter, false, "Your OpenRouter key is in the keyring, which is locked. Unlock it, then try again.",
       true},
  };
  // A signed-in session whose scopes lack the plan.
  class SessionWithoutPlan : public PlanSignIn {
   public:
    bool isPlanUsable() const override { return false; }
    bool hasSession() const override { return true; }
    std::string accessToken(std::stop_token) override { throw std::runtime_error("no plan"); }
  };
  auto backend = script({ScriptedBackend::answer({"never"})});
  for (const Case& c : cases) {
    SCOPED_TRACE(provider::rawValue(c.provider));
    kit_->setup.openAIKey.reset();
    kit_->setup.openRouterKey.reset();
    kit_->setup.localModel.clear();
    kit_->setup.openAIKeyLocked = c.keyringLocked;
    kit_->setup.openRouterKeyLocked = c.keyringLocked;
    kit_->setup.signIn = c.planSession ? std::make_shared<SessionWithoutPlan>() : nullptr;
    kit_->settings.setProvider(c.provider);
    kit_->cues.clear();
    answers_.clear();
    auto session = makeSession();
    session->send("Hello?", "Hello?");
    ASSERT_EQ(session->turns().size(), 1u);
    EXPECT_EQ(session->turns()[0].error, c.sentence);
    EXPECT_EQ(session->turns()[0].keyringLocked, c.keyringLocked);
    EXPECT_TRUE(session->turns()[0].response.empty());
    EXPECT_FALSE(session->isRunning());
    EXPECT_EQ(kit_->status.phase(), Phase::error);
    EXPECT_EQ(kit_->cues, std::vector<Sound>{Sound::error});
    ASSERT_EQ(answers_.size(), 1u);
    EXPECT_EQ(answers_[0].error, c.sentence);
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(backend->requestCount(), 0u);
  EXPECT_TRUE(savedRecords().empty());
}

// Only a key kept in a locked keyring gets the link, and the link asks the
// keyring to unlock.
TEST_F(OrbSessionTest, AKeyLockedAwayOffersToUnlockTheKeyring) {
  script({ScriptedBackend::answer({"never"})});
  kit_->settings.setProvider(Provider::openAI);
  kit_->setup.openAIKey.reset();
  for (const bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "locked" : "missing");
    kit_->setup.openAIKeyLocked = locked;
    int unlocks = 0;
    OrbServices services = kit_->services();
    services.unlockKeyring = [&] { ++unlocks; };
    OrbSession session({}, services);
    session.send("Hello?", "Hello?");
    ASSERT_EQ(session.turns().size(), 1u);
    TurnView view(session.turns()[0], false, &session);
    QAbstractButton* link = view.unlockKeyringLink();
    ASSERT_EQ(link != nullptr, locked);
    if (!link) continue;
    EXPECT_EQ(link->text(), QStringLiteral("Unlock Keyring"));
    link->click();
    EXPECT_EQ(unlocks, 1);
  }
}

TEST_F(OrbSessionTest, AnAssistantWithAProviderButNoModelUsesTheSettingsModelOfThatProvider) {
  Assistant assistant;
  assistant.id = "A0000000-0000-4000-8000-000000000001";
  assistant.name = "Router";
  assistant.instructions = "Be brief.";
  assistant.provider = Provider::openRouter;
  assistant.model = "";
  auto backend = script({ScriptedBackend::answer({"ok"})});
  auto session = makeSession();
  session->setAssistant(assistant);
  ASSERT_TRUE(sendAndSettle(*session, "Hi"));
  ASSERT_EQ(kit_->backendProviders, std::vector<Provider>{Provider::openRouter});
  EXPECT_EQ(backend->requests().at(0).model, "openrouter/auto");
  EXPECT_EQ(session->turns()[0].assistant, "Router");
  EXPECT_EQ(kit_->avatar.assistant(), assistant);
}

TEST_F(OrbSessionTest, SwitchingTheProviderResendsTheWholeConversation) {
  auto backend = script({ScriptedBackend::answer({"first"}, "resp_1"), ScriptedBackend::answer({"second"})},
                        /*stateful=*/true);
  auto session = makeSession();
  ASSERT_TRUE(sendAndSettle(*session, "One"));
  EXPECT_EQ(session->agentState().responseID, "resp_1");
  EXPECT_EQ(session->agentState().sentCount, 2);

  kit_->settings.setProvider(Provider::openRouter);
  ASSERT_TRUE(sendAndSettle(*session, "Two"));
  const TurnRequest second = backend->requests().at(1);
  EXPECT_FALSE(second.state.responseID);
  EXPECT_EQ(second.state.sentCount, 0);
  ASSERT_EQ(second.state.transcript.size(), 3u);
  EXPECT_EQ(userText(second.state.transcript[2]), "Two");
}

TEST_F(OrbSessionTest, StopMidStreamKeepsThePartialAnswerAndChangesNothingElse) {
  ScriptedBackend::Script held = ScriptedBackend::answer({"Partial ", "rest"});
  held.holdBefore = 1;
  auto backend = script({held});
  auto session = makeSession();
  bool settled = false;
  QObject::connect(session.get(), &OrbSession::runSettled, [&] { settled = true; });
  session->send("Tell me", "Tell me");
  ASSERT_TRUE(waitUntil([&] { return !session->turns().empty() && session->turns()[0].response == "Partial "; }));
  ASSERT_TRUE(waitUntil([&] { return backend->holding(); }));
  EXPECT_EQ(kit_->status.phase(), Phase::streaming);

  session->stop();
  EXPECT_FALSE(session->isRunning());
  EXPECT_EQ(kit_->status.phase(), Phase::listening);
  ASSERT_TRUE(waitUntil([&] { return settled; }));

  EXPECT_EQ(session->turns()[0].response, "Partial ");
  EXPECT_FALSE(session->turns()[0].error);
  EXPECT_TRUE(answers_.empty());
  EXPECT_EQ(session->agentState(), AgentState{});
  EXPECT_FALSE(session->stateProvider());
  EXPECT_TRUE(savedRecords().empty());
  EXPECT_EQ(kit_->cues, std::vector<Sound>{Sound::send});
}

TEST_F(OrbSessionTest, AFailureMentioningThePreviousResponseResetsTheChain) {
  auto backend = script({ScriptedBackend::answer({"first"}, "resp_1"),
                         ScriptedBackend::failure(std::make_exception_ptr(OpenAIError::responseFailed(
                             "Previous response with id 'resp_1' not found."))),
                         ScriptedBackend::answer({"third"}, "resp_3")},
                        /*stateful=*/true);
  auto session = makeSession();
  ASSERT_TRUE(sendAndSettle(*session, "One"));
  ASSERT_TRUE(sendAndSettle(*session, "Two"));
  EXPECT_EQ(session->turns()[1].error, "Previous response with id 'resp_1' not found.");
  EXPECT_FALSE(session->agentState().responseID);
  EXPECT_EQ(session->agentState().sentCount, 0);
  EXPECT_EQ(kit_->status.phase(), Phase::error);
  EXPECT_EQ(kit_->cues.back(), Sound::error);

  ASSERT_TRUE(sendAndSettle(*session, "Three"));
  const TurnRequest third = backend->requests().at(2);
  EXPECT_FALSE(third.state.responseID);
  EXPECT_EQ(third.state.sentCount, 0);
  // The failed turn never reached the model's transcript.
  ASSERT_EQ(third.state.transcript.size(), 3u);
  EXPECT_EQ(userText(third.state.transcript[2]), "Three");
  // The failed turn is saved with its error.
  const auto records = savedRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].turns.at(1).error, "Previous response with id 'resp_1' not found.");
  EXPECT_EQ(records[0].turns.at(1).response, "");
}

TEST_F(OrbSessionTest, ACancelledTransferThatTheSessionDidNotAskForEndsAsAnError) {
  // The answer begins with a marker, and the app could take it: were the
  // cut-off answer treated as finished, it would be typed into the app.
  kit_->settings.setAutoPlaceAnswers(true);
  script({ScriptedBackend::failure(std::make_exception_ptr(CancellationError()),
                                   {BackendEvent::textDelta("[[insert]]\nHalf an ans")})});
  auto session = makeSession(editorContext());
  ASSERT_TRUE(sendAndSettle(*session, "Draft a reply"));
  const auto& turn = session->turns()[0];
  EXPECT_EQ(turn.error, "The operation was cancelled.");
  EXPECT_EQ(turn.response, "Half an ans");
  EXPECT_TRUE(kit_->insertions.empty());
  EXPECT_EQ(kit_->status.phase(), Phase::error);
  EXPECT_EQ(kit_->cues.back(), Sound::error);
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].error, "The operation was cancelled.");
  EXPECT_EQ(session->agentState(), AgentState{});
}

TEST_F(OrbSessionTest, PlacementMarkersAreHeldBackAndDecideDelivery) {
  struct Case {
    std::vector<std::string> pieces;
    std::string shown;
    std::optional<TextInserter::Mode> delivered;
  };
  const std::vector<Case> cases = {
      // Only the start of a marker: shown whole at the end, nothing typed.
      {{"[["}, "[[", std::nullopt},
      {{"[[ins", "ert]]\n", "Dear Ann"}, "Dear Ann", TextInserter::Mode::insert},
      {{"[[replace]]  Better text  \n"}, "Better text", TextInserter::Mode::replace},
      // Looks like a marker at first, then is not one.
      {{"[[ma", "ybe]] not"}, "[[maybe]] not", std::nullopt},
  };
  kit_->settings.setAutoPlaceAnswers(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    kit_->insertions.clear();
    auto backend = script({ScriptedBackend::answer(c.pieces)});
    auto session = makeSession(editorContext("old text"));
    int finished = 0;
    session->onFinish = [&] { ++finished; };
    ASSERT_TRUE(sendAndSettle(*session, "Write it"));
    EXPECT_EQ(session->turns()[0].response, c.shown);
    // The model was told about the markers, with replacing allowed.
    EXPECT_NE(backend->requests().at(0).instructions.find("- [[replace]]"), std::string::npos);
    if (c.delivered) {
      ASSERT_EQ(kit_->insertions.size(), 1u);
      EXPECT_EQ(kit_->insertions[0].mode, *c.delivered);
      EXPECT_EQ(kit_->insertions[0].text, c.shown);
      EXPECT_EQ(finished, 1);
      ASSERT_TRUE(kit_->avatar.reaction());
      EXPECT_EQ(kit_->avatar.reaction()->mood, Mood::proud);
    } else {
      EXPECT_TRUE(kit_->insertions.empty());
      EXPECT_EQ(finished, 0);
    }
  }
}

TEST_F(OrbSessionTest, TheSixteenthToolRoundEndsWithTheLimitText) {
  kit_->settings.setToolsEnabled(true);
  ScriptedBackend::Script round;
  round.events = {BackendEvent::toolCall(call("c", "list_directory", JSON::object({{"path", "."}}))),
                  BackendEvent::finished()};
  auto backend = script({round});
  auto session = makeSession();
  ASSERT_TRUE(sendAndSettle(*session, "Loop"));
  EXPECT_EQ(session->turns()[0].error, "Stopped after 16 tool rounds without a final answer.");
  EXPECT_EQ(backend->requestCount(), 16u);
  EXPECT_EQ(session->turns()[0].tools.size(), 16u);
  EXPECT_EQ(kit_->status.phase(), Phase::error);
}

TEST_F(OrbSessionTest, AHeadlessSessionChangesNoStatusAndDeclinesApprovals) {
  kit_->settings.setToolsEnabled(true);
  kit_->settings.setAutoPlaceAnswers(true);
  kit_->status.setPhase(Phase::idle);
  ScriptedBackend::Script writeRound;
  writeRound.events = {
      BackendEvent::toolCall(call("w", "write_file", JSON::object({{"path", "x.txt"}, {"content", "x"}}))),
      BackendEvent::finished()};
  auto backend = script({writeRound, ScriptedBackend::answer({"[[insert]] Done without writing"})});
  auto session = makeSession(editorContext());
  session->isHeadless = true;
  std::vector<Phase> phases;
  QObject::connect(&kit_->status, &AssistantStatus::phaseChanged, [&](Phase p) { phases.push_back(p); });
  int approvalCards = 0;
  QObject::connect(session.get(), &OrbSession::pendingApprovalChanged, [&] { ++approvalCards; });

  ASSERT_TRUE(sendAndSettle(*session, "Routine prompt"));

  EXPECT_TRUE(phases.empty());
  EXPECT_TRUE(kit_->cues.empty());
  EXPECT_EQ(approvalCards, 0);
  EXPECT_TRUE(kit_->insertions.empty());
  const auto requests = backend->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].webSearch);
  EXPECT_EQ(requests[0].instructions.find("[[insert]]"), std::string::npos);
  // The declined call reached the model as declined.
  const auto& transcript = requests[1].state.transcript;
  const auto* result = transcript.back().as<TranscriptItem::ToolResult>();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->output, Agent::declinedText);
  EXPECT_FALSE(std::filesystem::exists(kit_->settings.workingDirectory() + "/x.txt"));
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].response, "[[insert]] Done without writing");
  EXPECT_EQ(savedRecords().size(), 1u);
}

TEST_F(OrbSessionTest, TheOnDeviceModelKeepsAnExplicitFactWithoutAModelCall) {
  kit_->settings.setProvider(Provider::appleIntelligence);
  kit_->readiness[Provider::appleIntelligence] = true;
  auto backend = script({ScriptedBackend::answer({"never"})});
  auto session = makeSession();
  session->send("Remember that Oslo is where my sister lives", "Remember that Oslo is where my sister lives");
  ASSERT_EQ(session->turns().size(), 1u);
  EXPECT_EQ(session->turns()[0].response, "Got it. I'll remember that oslo is where my sister lives");
  EXPECT_FALSE(session->isRunning());
  ASSERT_EQ(kit_->memory.items().size(), 1u);
  EXPECT_EQ(kit_->memory.items()[0].text, "Oslo is where my sister lives");
  EXPECT_EQ(kit_->status.phase(), Phase::ready);
  EXPECT_EQ(kit_->cues, std::vector<Sound>{Sound::done});
  EXPECT_EQ(answers_.size(), 1u);
  QCoreApplication::processEvents();
  EXPECT_EQ(backend->requestCount(), 0u);
}

// --- Tools and instructions ------------------------------------------------------------

TEST_F(OrbSessionTest, OnlyTheFirstTurnCarriesTheContextAndTheScreenshot) {
  kit_->settings.setScreenshotByDefault(true);
  kit_->screenshot = std::string("\xFF\xD8jpeg");
  auto backend = script({ScriptedBackend::answer({"one"}), ScriptedBackend::answer({"two"})});
  auto session = makeSession(editorContext("the selection"));
  ASSERT_TRUE(sendAndSettle(*session, "First"));
  ASSERT_TRUE(sendAndSettle(*session, "Second"));
  const auto requests = backend->requests();
  const auto* first = requests[0].state.transcript.back().as<TranscriptItem::User>();
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first->text.find("<context>\nApp: Text Editor\nWindow: notes.txt\nSelected text:"), std::string::npos);
  EXPECT_NE(first->text.find("A screenshot of the window is attached."), std::string::npos);
  EXPECT_EQ(first->imageDataURLs.size(), 1u);
  const auto* second = requests[1].state.transcript.back().as<TranscriptItem::User>();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->text, "Second");
  EXPECT_TRUE(second->imageDataURLs.empty());
  EXPECT_EQ(kit_->screenshotRequests, 1);
}

TEST_F(OrbSessionTest, AnAttachedPictureGoesWithTheFirstTurnEvenWithTheScreenshotSwitchOff) {
  auto backend = script({ScriptedBackend::answer({"ok"})});
  auto session = makeSession(editorContext());
  session->setIncludeScreenshot(false);
  session->setAttachedImage(std::string("region-jpeg"));
  ASSERT_TRUE(sendAndSettle(*session, "What is this?"));
  const auto requests = backend->requests();
  const auto* user = requests[0].state.transcript.back().as<TranscriptItem::User>();
  ASSERT_NE(user, nullptr);
  ASSERT_EQ(user->imageDataURLs.size(), 1u);
  EXPECT_EQ(user->imageDataURLs[0], "data:image/jpeg;base64,cmVnaW9uLWpwZWc=");
  EXPECT_EQ(kit_->screenshotRequests, 0);
}

TEST_F(OrbSessionTest, TheFirstTurnContextIsCutToItsLimits) {
  struct Case {
    Provider provider;
    std::size_t selection;
    std::size_t page;
    std::size_t selectionSent;  // characters before any marker
    bool marked;
    std::size_t pageSent;
  };
  const std::vector<Case> cases = {
      {Provider::openAI, 40000, 100, 40000, false, 100},
      {Provider::openAI, 40001, 50000, 40000, true, 40000},
      {Provider::appleIntelligence, 6001, 10000, 6000, true, 6000},
  };
  const std::string marker(OrbInstructions::selectionCutMarker);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.selection));
    // "é" as two scalars (e + combining accent) is one character of two code points.
    std::string selection;
    for (std::size_t i = 0; i < c.selection; ++i) selection += "e\u0301";
    auto session = makeSession(editorContext(selection));
    session->setPage(PageReader::Page{PageReader::Page::Kind::web, "Title", "https://example.com", std::string(c.page, 'p')});
    session->setIncludePage(true);
    const PromptContext context = session->contextForFirstTurn(c.provider);
    ASSERT_TRUE(context.selectedText);
    std::string expected;
    for (std::size_t i = 0; i < c.selectionSent; ++i) expected += "e\u0301";
    if (c.marked) expected += marker;
    EXPECT_EQ(*context.selectedText, expected);
    EXPECT_EQ(context.pageText->size(), c.pageSent);
    EXPECT_EQ(context.pageTitle, "Title");
  }
}

TEST_F(OrbSessionTest, TheSwitchesNarrowTheFirstTurnContext) {
  CapturedContext context = editorContext("picked");
  context.selectedFiles = {"/tmp/a.txt"};
  auto session = makeSession(context);
  EXPECT_TRUE(session->includeSelection());
  EXPECT_TRUE(session->includeWindowInfo());
  EXPECT_TRUE(session->includeFiles());
  EXPECT_FALSE(session->includeScreenshot());
  EXPECT_TRUE(session->autoPlace());
  ASSERT_TRUE(waitUntil([&] { return session->areFilesDescribed(); }));
  EXPECT_EQ(session->contextForFirstTurn(Provider::openAI).selectedFiles.size(), 1u);
  session->setIncludeSelection(false);
  session->setIncludeFiles(false);
  session->setIncludeWindowInfo(false);
  const PromptContext narrowed = session->contextForFirstTurn(Provider::openAI);
  EXPECT_FALSE(narrowed.selectedText);
  EXPECT_TRUE(narrowed.selectedFiles.empty());
  EXPECT_FALSE(narrowed.appName);
  EXPECT_FALSE(narrowed.windowTitle);
  EXPECT_FALSE(narrowed.pageText);
}

// Looking at the selected files may wait on the disk: it happens off the
// event loop, once, and a send waits for it only while the files go along.
TEST_F(OrbSessionTest, SelectedFilesAreDescribedInTheBackgroundAndOnlyWaitedForWhenSent) {
  const std::string folder = uniqueRoot() + "/selected";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/notes.txt") << "twelve bytes";
  const std::string pipe = folder + "/pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  CapturedContext context = editorContext();
  context.selectedFiles = {folder + "/notes.txt", pipe, folder};
  auto backend = script({ScriptedBackend::answer({"one"}), ScriptedBackend::answer({"two"})});

  auto session = makeSession(context);
  // Made without looking at the disk: the lines come from the event loop.
  EXPECT_FALSE(session->areFilesDescribed());
  EXPECT_TRUE(session->contextForFirstTurn(Provider::openAI).selectedFiles.empty());
  ASSERT_TRUE(sendAndSettle(*session, "First"));
  ASSERT_TRUE(session->areFilesDescribed());
  const auto firstRequests = backend->requests();
  const auto* first = firstRequests[0].state.transcript.back().as<TranscriptItem::User>();
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first->text.find("Selected in the file manager (3):\n- " + folder + "/notes.txt ("), std::string::npos)
      << first->text;
  EXPECT_NE(first->text.find("- " + pipe + " ("), std::string::npos) << first->text;
  EXPECT_NE(first->text.find("- " + folder + " (folder"), std::string::npos) << first->text;

  // With the files' chip removed the send does not wait for them.
  auto unsent = makeSession(context);
  unsent->setIncludeFiles(false);
  ASSERT_TRUE(sendAndSettle(*unsent, "Second"));
  const auto requests = backend->requests();
  const auto* second = requests[1].state.transcript.back().as<TranscriptItem::User>();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->text.find("Selected in the file manager"), std::string::npos) << second->text;
}

TEST_F(OrbSessionTest, WebSearchFollowsTheAssistantAndTheProviderAndMinimalEffortBecomesLow) {
  struct Case {
    Provider provider;
    std::optional<bool> assistantChoice;
    bool setting;
    bool expected;
  };
  const std::vector<Case> cases = {
      {Provider::openAI, std::nullopt, true, true},
      {Provider::openAI, false, true, false},
      {Provider::openRouter, true, false, true},
      {Provider::local, std::nullopt, true, false},
  };
  kit_->settings.setReasoningEffort("minimal");
  for (const Case& c : cases) {
    SCOPED_TRACE(provider::rawValue(c.provider));
    kit_->settings.setProvider(c.provider);
    kit_->settings.setWebSearch(c.setting);
    auto backend = script({ScriptedBackend::answer({"ok"})});
    auto session = makeSession();
    if (c.assistantChoice) {
      Assistant a;
      a.id = "A0000000-0000-4000-8000-000000000002";
      a.name = "Scout";
      a.webSearch = c.assistantChoice;
      session->setAssistant(a);
    }
    ASSERT_TRUE(sendAndSettle(*session, "News?"));
    const TurnRequest request = backend->requests().at(0);
    EXPECT_EQ(request.webSearch, c.expected);
    EXPECT_EQ(request.reasoningEffort, c.expected ? "low" : "minimal");
  }
}

TEST_F(OrbSessionTest, ProjectFilesAreReadOnceWithTheirLimits) {
  const std::string folder = kit_->root() + "/project";
  std::filesystem::create_directories(folder);
  file_io::writeFileAtomically(folder + "/notes.md", "Ship on Friday.");
  std::string lateNul(5000, 'a');
  lateNul[4500] = '\0';
  file_io::writeFileAtomically(folder + "/late-nul.txt", lateNul);
  std::string earlyNul = "abc";
  earlyNul += '\0';
  file_io::writeFileAtomically(folder + "/binary.dat", earlyNul);
  // One byte under the size limit is read; the limit itself is not.
  file_io::writeFileAtomically(folder + "/just-fits.txt", std::string(1999999, 'a'));
  file_io::writeFileAtomically(folder + "/too-big.txt", std::string(2000000, 'a'));

  const auto files = OrbInstructions::readProjectFiles(
      {folder + "/notes.md", folder + "/missing.txt", folder + "/binary.dat", folder + "/late-nul.txt",
       folder + "/too-big.txt", folder + "/just-fits.txt", folder});
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"notes.md", "late-nul.txt", "just-fits.txt"}));
  EXPECT_EQ(files.at(2).text.size(), 1999999u);

  Project project;
  project.id = "B0000000-0000-4000-8000-000000000001";
  project.name = "Launch";
  project.instructions = "Keep it short.";
  project.files = {folder + "/notes.md"};
  kit_->settings.setProjects({project});
  kit_->settings.setActiveProjectID(project.id);
  auto backend = script({ScriptedBackend::answer({"one"}), ScriptedBackend::answer({"two"})});
  auto session = makeSession();
  ASSERT_TRUE(session->project());
  ASSERT_TRUE(sendAndSettle(*session, "First"));
  // Changed on disk after the first turn: the conversation keeps its block.
  file_io::writeFileAtomically(folder + "/notes.md", "Ship on Monday.");
  ASSERT_TRUE(sendAndSettle(*session, "Second"));
  for (const auto& request : backend->requests()) {
    EXPECT_NE(request.instructions.find("<project_file name=\"notes.md\">\nShip on Friday.\n</project_file>"),
              std::string::npos);
  }
}

// --- Events and approvals ------------------------------------------------------------------

// A tool of the test's own that succeeds with a fixed output.
class EchoTool : public AgentTool {
 public:
  EchoTool(std::string name, std::string output) : name_(std::move(name)), output_(std::move(output)) {}
  std::string name() const override { return name_; }
  std::string description() const override { return "Test tool."; }
  JSON parameters() const override { return JSON::object({{"type", "object"}}); }
  bool requiresApproval() const override { return false; }
  ToolResult run(const JSON&, const ToolContext&) const override { return ToolResult::ok(output_); }

 private:
  std::string name_;
  std::string output_;
};

TEST_F(OrbSessionTest, ToolsWebSearchesCitationsAndUsageFillTheTurn) {
  kit_->settings.setMcpServers({MCPServerConfig{"C0000000-0000-4000-8000-000000000001", "kit", "node", {}, "", true}});
  kit_->settings.setCalculationsEnabled(true);
  kit_->serverTools = {
      std::make_shared<EchoTool>("create_image", "Saved the picture to /pics/cat.png. It's shown to the user."),
      std::make_shared<EchoTool>("failing_image", "no picture")};
  const JSON chart = JSON::object({{"title", "Sales"},
                                   {"kind", "bar"},
                                   {"labels", JSON::array({"Q1", "Q2"})},
                                   {"series", JSON::array({JSON::object({{"name", "2025"},
                                                                         {"values", JSON::array({1, 2})}})})}});
  ScriptedBackend::Script first;
  first.events = {
      BackendEvent::webSearch("in_progress"),
      BackendEvent::webSearch("searching"),
      BackendEvent::webSearch("completed"),
      BackendEvent::webSearch("in_progress"),
      BackendEvent::citations({Citation("A", "https://a.example"), Citation("B", "https://b.example")}),
      BackendEvent::citations({Citation("A", "https://a.example")}),
      BackendEvent::usage(TokenUsage{100, 10, std::nullopt}),
      BackendEvent::toolCall(call("img", "create_image", JSON::object({{"prompt", "a cat"}}))),
      BackendEvent::toolCall(call("chart", "show_chart", chart)),
      BackendEvent::toolCall(call("bad", "show_chart", JSON::object({{"kind", "bar"}}))),
      BackendEvent::finished()};
  ScriptedBackend::Script second;
  second.events = {BackendEvent::usage(TokenUsage{200, 20, std::nullopt}), BackendEvent::textDelta("Done."),
                   BackendEvent::usage(TokenUsage{1, 2, std::nullopt}), BackendEvent::finished()};
  script({first, second});
  auto session = makeSession();
  ASSERT_TRUE(sendAndSettle(*session, "Go"));

  const auto& turn = session->turns()[0];
  using Status = OrbSession::ToolLog::Status;
  ASSERT_EQ(turn.tools.size(), 5u);
  EXPECT_EQ(turn.tools[0], (OrbSession::ToolLog{"web-0", "Searching the web", Status::done}));
  EXPECT_EQ(turn.tools[1], (OrbSession::ToolLog{"web-1", "Searching the web", Status::running}));
  EXPECT_EQ(turn.tools[2].id, "img");
  EXPECT_EQ(turn.tools[2].status, Status::done);
  EXPECT_EQ(turn.tools[3].status, Status::done);
  EXPECT_EQ(turn.tools[4].status, Status::failed);
  EXPECT_EQ(turn.images, std::vector<std::string>{"/pics/cat.png"});
  ASSERT_EQ(turn.charts.size(), 1u);
  EXPECT_EQ(turn.charts[0].title, "Sales");
  EXPECT_EQ(turn.citations, (std::vector<Citation>{Citation("A", "https://a.example"), Citation("B", "https://b.example")}));
  EXPECT_EQ(turn.response, "Done.");

  const auto tally = kit_->usage.days().at(UsageStore::dayKey(kit_->now)).at("openAI");
  EXPECT_EQ(tally.requests, 1);
  EXPECT_EQ(tally.input, 301);
  EXPECT_EQ(tally.output, 32);

  // Saved with its picture and chart.
  const auto records = savedRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].turns[0].images, std::vector<std::string>{"/pics/cat.png"});
  EXPECT_EQ(records[0].turns[0].charts->size(), 1u);
}

TEST_F(OrbSessionTest, AnApprovalIsShownThenDeclinedAndTheRunGoesOn) {
  kit_->settings.setToolsEnabled(true);
  ScriptedBackend::Script ask;
  ask.events = {BackendEvent::toolCall(call("w1", "write_file", JSON::object({{"path", "plan.txt"}, {"content", "x"}}))),
                BackendEvent::finished()};
  auto backend = script({ask, ScriptedBackend::answer({"I left the file alone."})});
  auto session = makeSession();
  bool settled = false;
  QObject::connect(session.get(), &OrbSession::runSettled, [&] { settled = true; });
  session->send("Write a plan", "Write a plan");
  ASSERT_TRUE(waitUntil([&] { return session->pendingApproval().has_value(); }));
  EXPECT_EQ(session->pendingApproval()->call.name(), "write_file");
  EXPECT_EQ(kit_->status.phase(), Phase::attention);
  EXPECT_EQ(kit_->cues.back(), Sound::attention);
  EXPECT_EQ(session->turns()[0].tools.at(0).status, OrbSession::ToolLog::Status::running);

  session->approve(false);
  EXPECT_FALSE(session->pendingApproval());
  EXPECT_EQ(kit_->status.phase(), Phase::thinking);
  ASSERT_TRUE(waitUntil([&] { return settled; }));
  EXPECT_EQ(session->turns()[0].response, "I left the file alone.");
  EXPECT_EQ(session->turns()[0].tools.at(0).status, OrbSession::ToolLog::Status::failed);
  EXPECT_FALSE(session->turns()[0].error);
  const auto requests = backend->requests();
  const auto* result = requests.at(1).state.transcript.back().as<TranscriptItem::ToolResult>();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->output, Agent::declinedText);
  EXPECT_FALSE(std::filesystem::exists(kit_->settings.workingDirectory() + "/plan.txt"));

  // Answering again, with nothing pending, does nothing.
  session->approve(true);
  EXPECT_FALSE(session->pendingApproval());
}

// A tool that ran stays in the conversation when its run ends badly, by a
// failed request or by the user's stop, and the turn says it ran; a call the
// user declined did not run.
TEST_F(OrbSessionTest, WhatRanBeforeAFailureOrAStopIsKept) {
  kit_->settings.setToolsEnabled(true);
  struct Case {
    const char* name;
    bool allow;
    bool stop;  // else the request after the tool fails
    std::vector<std::string> ranLog;
  };
  const Case cases[] = {
      {"allowed, then the request fails", true, false, {"written"}},
      {"allowed, then the user stops", true, true, {"written"}},
      {"declined, then the request fails", false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(kit_->settings.workingDirectory() + "/plan.txt");
    ScriptedBackend::Script ask;
    ask.events = {BackendEvent::toolCall(call("w", "write_file", JSON::object({{"path", "plan.txt"}, {"content", "x"}}))),
                  BackendEvent::finished()};
    ScriptedBackend::Script after = c.stop ? ScriptedBackend::answer({"Hel", "lo"})
                                           : ScriptedBackend::failure(std::make_exception_ptr(OpenAIError::http(500, "Broken.")));
    if (c.stop) after.holdBefore = 0;
    auto backend = script({ask, after, ScriptedBackend::answer({"Noted."})});
    auto session = makeSession();
    session->send("Write a plan", "Write a plan");
    ASSERT_TRUE(waitUntil([&] { return session->pendingApproval().has_value(); }));
    session->approve(c.allow);
    if (c.stop) {
      ASSERT_TRUE(waitUntil([&] { return backend->holding(); }));
      session->stop();
    }
    ASSERT_TRUE(waitUntil([&] { return !session->isRunning() && backend->requestCount() >= 2; }));
    ASSERT_TRUE(waitUntil([&] { return session->turns()[0].tools.at(0).status != OrbSession::ToolLog::Status::running; }));
    std::vector<std::string> ran;
    for (const auto& tool : session->turns()[0].tools)
      if (tool.ran) ran.push_back("written");
    EXPECT_EQ(ran, c.ranLog);

    // (A stopped run may still settle after the next question went.)
    session->send("Again", "Again");
    ASSERT_TRUE(waitUntil([&] { return backend->requestCount() == 3 && !session->isRunning(); }));
    const auto requests = backend->requests();
    // The next request carries the call and its result, then the question.
    const auto& transcript = requests[2].state.transcript;
    ASSERT_GE(transcript.size(), 4u);
    ASSERT_NE(transcript[transcript.size() - 3].as<TranscriptItem::ToolCall>(), nullptr);
    const auto* result = transcript[transcript.size() - 2].as<TranscriptItem::ToolResult>();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->output == Agent::declinedText, !c.allow) << result->output;
  }
}

TEST_F(OrbSessionTest, OnlyTheFileAndShellToolsAreApprovedAutomatically) {
  struct Case {
    bool autoApprove;
    bool toolsEnabled;
    std::string tool;
    bool asks;
  };
  const std::vector<Case> cases = {
      {true, true, "write_file", false},
      {true, true, "draft_email", true},
      {true, false, "read_link", true},
      {false, true, "write_file", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    kit_->settings.setAutoApproveTools(c.autoApprove);
    kit_->settings.setToolsEnabled(c.toolsEnabled);
    kit_->settings.setMacActionsEnabled(true);
    ScriptedBackend::Script ask;
    ask.events = {BackendEvent::toolCall(call("t", c.tool,
                                              JSON::object({{"path", kit_->root() + "/auto.txt"},
                                                            {"content", "written"},
                                                            {"url", "https://example.com"}}))),
                  BackendEvent::finished()};
    auto backend = script({ask, ScriptedBackend::answer({"done"})});
    auto session = makeSession();
    bool asked = false;
    QObject::connect(session.get(), &OrbSession::pendingApprovalChanged, [&] {
      if (session->pendingApproval()) {
        asked = true;
        session->approve(false);
      }
    });
    ASSERT_TRUE(sendAndSettle(*session, "Do it"));
    EXPECT_EQ(asked, c.asks);
  }
  // The one automatic approval really wrote the file.
  EXPECT_EQ(file_io::readFile(kit_->root() + "/auto.txt"), "written");
}

TEST_F(OrbSessionTest, StopDeclinesAPendingApproval) {
  kit_->settings.setToolsEnabled(true);
  ScriptedBackend::Script ask;
  ask.events = {BackendEvent::toolCall(call("b", "bash", JSON::object({{"command", "true"}}))),
                BackendEvent::finished()};
  auto backend = script({ask, ScriptedBackend::answer({"never"})});
  auto session = makeSession();
  bool settled = false;
  QObject::connect(session.get(), &OrbSession::runSettled, [&] { settled = true; });
  session->send("Run it", "Run it");
  ASSERT_TRUE(waitUntil([&] { return session->pendingApproval().has_value(); }));
  session->stop();
  EXPECT_FALSE(session->pendingApproval());
  EXPECT_EQ(kit_->status.phase(), Phase::listening);
  ASSERT_TRUE(waitUntil([&] { return settled; }));
  EXPECT_FALSE(session->turns()[0].error);
  EXPECT_LE(backend->requestCount(), 2u);
  EXPECT_TRUE(answers_.empty());
}

// --- Record and history -----------------------------------------------------------------

TEST_F(OrbSessionTest, OneRecordPerConversationUpdatedAtEachSave) {
  auto backend = script({ScriptedBackend::answer({"a"}), ScriptedBackend::answer({""}),
                         ScriptedBackend::answer({"c"})});
  auto session = makeSession(editorContext());
  const dates::TimePoint start = kit_->now;
  for (int i = 0; i < 3; ++i) {
    kit_->now = start + std::chrono::seconds(60 * i);
    ASSERT_TRUE(sendAndSettle(*session, "Q" + std::to_string(i)));
    if (i == 1) {
      // An empty last answer is no latest answer, even after an earlier one.
      EXPECT_FALSE(session->latestResponse());
    }
  }
  EXPECT_EQ(session->latestResponse(), "c");
  const auto records = savedRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].turns.size(), 3u);
  EXPECT_EQ(dates::iso8601(records[0].updated), dates::iso8601(start + std::chrono::seconds(120)));
  EXPECT_EQ(dates::iso8601(records[0].created), dates::iso8601(start));
  EXPECT_EQ(records[0].appName, "Text Editor");
  EXPECT_FALSE(records[0].turns[0].images);
  EXPECT_FALSE(records[0].turns[0].charts);
  // The library lists the conversation once, as last saved.
  ASSERT_TRUE(waitUntil([&] {
    return kit_->history.records().size() == 1 && kit_->history.records()[0].turns.size() == 3;
  }));
}

TEST_F(OrbSessionTest, WithChatHistoryOffNothingIsWritten) {
  kit_->settings.setSaveHistory(false);
  script({ScriptedBackend::answer({"a"})});
  auto session = makeSession();
  ASSERT_TRUE(sendAndSettle(*session, "Q"));
  kit_->history.waitForWrites();
  EXPECT_FALSE(std::filesystem::exists(kit_->history.directory()));
}

TEST_F(OrbSessionTest, PresentShowsAFinishedTurnWithoutAModelOrASave) {
  auto session = makeSession();
  session->present("Translate", "Hallo");
  ASSERT_EQ(session->turns().size(), 1u);
  EXPECT_EQ(session->turns()[0].response, "Hallo");
  EXPECT_FALSE(session->isRunning());
  EXPECT_EQ(kit_->status.phase(), Phase::ready);
  EXPECT_EQ(kit_->cues, std::vector<Sound>{Sound::done});
  EXPECT_TRUE(answers_.empty());
  EXPECT_TRUE(session->agentState().transcript.empty());
  EXPECT_TRUE(savedRecords().empty());
}

// --- Controls ------------------------------------------------------------------------------

TEST_F(OrbSessionTest, StopWhileIdleLeavesThePhase) {
  auto session = makeSession();
  kit_->status.setPhase(Phase::speaking);
  session->stop();
  EXPECT_EQ(kit_->status.phase(), Phase::speaking);
}

TEST_F(OrbSessionTest, ANewChatKeepsAssistantAndProjectButClearsTheConversation) {
  script({ScriptedBackend::answer({"a"})});
  Project project;
  project.id = "B0000000-0000-4000-8000-000000000002";
  project.name = "Home";
  kit_->settings.setProjects({project});
  kit_->settings.setActiveProjectID(project.id);
  auto session = makeSession(editorContext("sel"));
  Assistant a;
  a.id = "A0000000-0000-4000-8000-000000000003";
  a.name = "Writer";
  session->setAssistant(a);
  ASSERT_TRUE(sendAndSettle(*session, "Q"));
  const std::string oldID = session->conversationID();
  session->setDraft("half typed");
  session->setIncludeSelection(false);
  session->setShowingHistory(true);
  session->startNewChat();
  EXPECT_TRUE(session->turns().empty());
  EXPECT_TRUE(session->draft().empty());
  EXPECT_TRUE(session->agentState().transcript.empty());
  EXPECT_NE(session->conversationID(), oldID);
  EXPECT_TRUE(session->includeSelection());
  EXPECT_FALSE(session->showingHistory());
  EXPECT_EQ(session->assistant(), a);
  EXPECT_EQ(session->project(), project);
  EXPECT_EQ(kit_->status.phase(), Phase::listening);
}

TEST_F(OrbSessionTest, ReopeningASavedChatKeepsTheChainOnlyForOpenAI) {
  struct Case {
    std::optional<Provider> recorded;
    Provider current;
    bool keepsID;
  };
  const std::vector<Case> cases = {
      {Provider::openAI, Provider::openAI, true},
      {std::nullopt, Provider::openAI, true},
      {Provider::openRouter, Provider::openAI, false},
      {Provider::openRouter, Provider::openRouter, false},
  };
  Assistant writer;
  writer.id = "A0000000-0000-4000-8000-000000000004";
  writer.name = "Writer";
  kit_->settings.setAssistants({writer});
  for (const Case& c : cases) {
    kit_->settings.setProvider(c.current);
    ConversationRecord record;
    record.id = "D0000000-0000-4000-8000-000000000001";
    record.created = kit_->now - std::chrono::hours(24);
    record.updated = record.created;
    record.turns = {ConversationRecord::Turn{"Q1", "A1"}, ConversationRecord::Turn{"Q2", ""}};
    record.turns[1].assistant = "Writer";
    record.turns[1].images = std::vector<std::string>{"/p.png"};
    record.lastResponseID = "resp_9";
    record.provider = c.recorded;
    auto session = makeSession(editorContext("sel"));
    session->open(record);
    EXPECT_EQ(session->conversationID(), record.id);
    EXPECT_EQ(session->agentState().responseID.has_value(), c.keepsID);
    EXPECT_EQ(session->agentState().transcript.size(), 3u);
    EXPECT_EQ(session->agentState().sentCount, 3);
    ASSERT_EQ(session->turns().size(), 2u);
    EXPECT_EQ(session->turns()[1].images, std::vector<std::string>{"/p.png"});
    EXPECT_EQ(session->assistant(), writer);
    EXPECT_FALSE(session->includeSelection());
  }
  // An assistant renamed since is not found.
  writer.name = "Author";
  kit_->settings.setAssistants({writer});
  ConversationRecord record;
  record.id = "D0000000-0000-4000-8000-000000000002";
  record.turns = {ConversationRecord::Turn{"Q", "A"}};
  record.turns[0].assistant = "Writer";
  auto session = makeSession();
  session->open(record);
  EXPECT_FALSE(session->assistant());
}

// An opened chat's history reaches the model with the next question, in
// order, though the session makes it only when that question is sent.
TEST_F(OrbSessionTest, AQuestionAfterOpeningASavedChatSendsItsHistoryFirst) {
  auto backend = script({ScriptedBackend::answer({"A3"})});
  ConversationRecord record;
  record.id = "D0000000-0000-4000-8000-000000000003";
  record.turns = {ConversationRecord::Turn{"Q1", "A1"}, ConversationRecord::Turn{"Q2", ""},
                  ConversationRecord::Turn{"Q3", "A3"}};
  auto session = makeSession();
  session->open(record);
  ASSERT_TRUE(sendAndSettle(*session, "Q4"));
  const auto requests = backend->requests();
  ASSERT_FALSE(requests.empty());
  std::vector<std::string> texts;
  for (const TranscriptItem& item : requests.back().state.transcript) {
    const auto* answer = item.as<TranscriptItem::Assistant>();
    texts.push_back(answer ? "answer " + answer->text : userText(item));
  }
  ASSERT_EQ(texts.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.end() - 1),
            (std::vector<std::string>{"Q1", "answer A1", "Q2", "Q3", "answer A3"}));
  EXPECT_TRUE(text::endsWith(texts.back(), "Q4")) << texts.back();
  // What was sent is the whole conversation now, the new answer after it.
  EXPECT_EQ(session->agentState().transcript.size(), 7u);
}

TEST_F(OrbSessionTest, ATextActionReplacesTheSelectionOnlyWhenRunOnIt) {
  kit_->settings.setAutoPlaceAnswers(false);
  SelectionAction action{"E0000000-0000-4000-8000-000000000001", "Fix", "wand", "Fix this:\n{{selection}}",
                         SelectionAction::Output::replace};
  auto backend = script({ScriptedBackend::answer({"Fixed text"})});
  {
    auto session = makeSession(editorContext("brokn text"));
    bool settled = false;
    QObject::connect(session.get(), &OrbSession::runSettled, [&] { settled = true; });
    session->run(action);
    ASSERT_TRUE(waitUntil([&] { return settled; }));
    EXPECT_EQ(session->turns()[0].prompt, "Fix");
    // The selection goes in the prompt, not again in the context.
    const std::string sent = userText(backend->requests().back().state.transcript.back());
    EXPECT_TRUE(text::endsWith(sent, "\n\nFix this:\nbrokn text")) << sent;
    EXPECT_EQ(sent.find("Selected text"), std::string::npos);
    EXPECT_FALSE(session->includeSelection());
    ASSERT_EQ(kit_->insertions.size(), 1u);
    EXPECT_EQ(kit_->insertions[0].mode, TextInserter::Mode::replace);
  }
  kit_->insertions.clear();
  {
    auto session = makeSession(editorContext("brokn text"));
    bool settled = false;
    QObject::connect(session.get(), &OrbSession::runSettled, [&] { settled = true; });
    session->run(action, std::string("typed text"));
    ASSERT_TRUE(waitUntil([&] { return settled; }));
    EXPECT_TRUE(kit_->insertions.empty());
    EXPECT_EQ(kit_->status.phase(), Phase::ready);
  }
}

TEST_F(OrbSessionTest, LoadPageReadsOnlyAnotherAppWithAccessibility) {
  kit_->page = PageReader::Page{PageReader::Page::Kind::document, "report.pdf", "/tmp/report.pdf", "Text"};
  struct Case {
    bool trusted;
    bool withApp;
    std::int64_t pid;
    bool reads;
  };
  const std::vector<Case> cases = {
      {true, true, 777, true},
      {false, true, 777, false},
      {true, false, 777, false},
      {true, true, 4242, false},  // this app itself
  };
  for (const Case& c : cases) {
    kit_->trusted = c.trusted;
    kit_->pageRequests.clear();
    CapturedContext context = editorContext();
    if (!c.withApp) context.app.reset();
    if (context.app) context.app->processIdentifier = c.pid;
    auto session = makeSession(context);
    session->loadPage();
    EXPECT_EQ(kit_->pageRequests.size(), c.reads ? 1u : 0u);
    EXPECT_EQ(session->page().has_value(), c.reads);
    EXPECT_EQ(session->includePage(), c.reads);
  }
  // With text selected the page comes along but is not included.
  kit_->trusted = true;
  auto session = makeSession(editorContext("chosen"));
  session->loadPage();
  EXPECT_TRUE(session->page());
  EXPECT_FALSE(session->includePage());
}

// --- Delivery -----------------------------------------------------------------------------------

TEST_F(OrbSessionTest, AnAnswerThatCannotBeTypedEndsOnTheClipboardWithItsReason) {
  using Outcome = TextInserter::Outcome;
  enum class Field { editable, notEditable, readOnly };
  struct Case {
    std::string name;
    bool trusted;
    Field field;
    bool appName;
    Outcome outcome;
    std::optional<std::string> toast;
    bool inserted;
  };
  const std::vector<Case> cases = {
      {"typed", true, Field::editable, true, Outcome::pasted, std::nullopt, true},
      {"no accessibility", false, Field::editable, true, Outcome::pasted,
       "Copied. Allow Velmo in Accessibility to type answers into apps.", false},
      {"no text field", true, Field::notEditable, true, Outcome::pasted,
       "Copied. There's no text field in Text Editor to type into.", false},
      {"a read-only field", true, Field::readOnly, true, Outcome::pasted,
       "Copied. The field in Text Editor is read-only.", false},
      {"app gone", true, Field::editable, false, Outcome::notFront,
       "Couldn't go back to the app. The answer is on the clipboard.", true},
      {"the app did not take it", true, Field::editable, true, Outcome::notTaken,
       "Couldn't paste into Text Editor. The answer is on the clipboard.", true},
      {"the user said no to the app's question", true, Field::editable, true, Outcome::declined, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kit_->trusted = c.trusted;
    kit_->insertOutcome = c.outcome;
    kit_->status.setPhase(Phase::idle);
    kit_->toasts.clear();
    kit_->insertions.clear();
    kit_->clipboard.reset();
    kit_->cues.clear();
    CapturedContext context = editorContext();
    if (c.field != Field::editable) {
      context.focusedElement =
          InMemoryElement::make(c.field == Field::readOnly ? AccessibleRole::textField : AccessibleRole::unknown);
      context.isEditable = false;
      context.isReadOnly = c.field == Field::readOnly;
    }
    if (!c.appName) context.appName.reset();
    auto session = makeSession(context);
    int finished = 0;
    session->onFinish = [&] { ++finished; };
    session->present("Q", "The answer");
    kit_->cues.clear();
    session->deliver(TextInserter::Mode::insert);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(kit_->cues.front(), Sound::insert);
    EXPECT_EQ(kit_->insertions.size(), c.inserted ? 1u : 0u);
    if (c.toast) {
      EXPECT_EQ(kit_->toasts, std::vector<std::string>{*c.toast});
    } else {
      EXPECT_TRUE(kit_->toasts.empty());
    }
    const bool failed = c.inserted && c.outcome != Outcome::pasted && c.outcome != Outcome::declined;
    EXPECT_EQ(kit_->status.phase() == Phase::error, failed);
    if (failed) {
      EXPECT_EQ(kit_->cues.back(), Sound::error);
    }
    if (!c.inserted) {
      EXPECT_EQ(kit_->clipboard, "The answer");
    }
  }
  // Nothing to deliver: nothing happens at all.
  auto empty = makeSession(editorContext());
  int finished = 0;
  empty->onFinish = [&] { ++finished; };
  empty->deliver(TextInserter::Mode::replace);
  EXPECT_EQ(finished, 0);
}

// --- Voice ------------------------------------------------------------------------------------

// A recorder that starts at once (from the event loop), reports the scripted
// loudness one reading at a time, and records into a real temporary file.
class ScriptedRecorder : public VoiceRecorder {
 public:
  ScriptedRecorder(std::string file, std::vector<double> levels) : file_(std::move(file)), levels_(std::move(levels)) {}
  void start(std::function<void(std::optional<std::string>)> done) override {
    QTimer::singleShot(0, this, [this, done] {
      current_ = file_ + "." + std::to_string(++starts_);
      std::ofstream(current_) << "audio";
      setRecording(true);
      done(std::nullopt);
    });
  }
  std::optional<std::string> stop() override {
    setRecording(false);
    return current_;
  }
  void cancel() override { setRecording(false); }
  double level() const override { return reads_ < levels_.size() ? levels_[reads_++] : 0.0; }
  // The microphone goes away, as the platform recorder tells it.
  void loseInput() {
    if (onInputLost) onInputLost();
  }
  int starts() const { return starts_; }

 private:
  std::string file_;
  std::string current_;
  int starts_ = 0;
  std::vector<double> levels_;
  mutable std::size_t reads_ = 0;
};

TEST_F(OrbSessionTest, ASpokenQuestionEndsAfterItsSilenceAndIsSent) {
  // Three loud readings, then quiet ones: 1.3 s of silence after the speech
  // finish the question.
  const std::string file = kit_->root() + "/spoken.wav";
  std::vector<double> levels = {0.9, 0.9, 0.9};
  levels.resize(40, 0.1);
  auto backend = script({ScriptedBackend::answer({"It's noon."})});
  OrbServices services = kit_->services();
  services.makeRecorder = [file, levels] { return std::make_unique<ScriptedRecorder>(file, levels); };
  std::vector<std::string> transcribed;
  services.transcribe = [&](const std::string& path, std::function<void(std::string)> onNote,
                            std::function<void(std::optional<std::string>, std::optional<std::string>)> done) {
    transcribed.push_back(path);
    onNote("Transcribing…");
    done(std::string("what time is it"), std::nullopt);
  };
  OrbSession session({}, services);
  session.beginConversation();
  EXPECT_TRUE(session.isConversing());
  EXPECT_TRUE(session.isListening());
  ASSERT_TRUE(waitUntil([&] { return !session.turns().empty() && !session.isRunning(); }));
  EXPECT_EQ(transcribed, std::vector<std::string>{file + ".1"});
  EXPECT_FALSE(std::filesystem::exists(file + ".1"));
  EXPECT_EQ(session.turns()[0].prompt, "what time is it");
  EXPECT_EQ(session.turns()[0].response, "It's noon.");
  // The answer is read aloud (with no sound device here it ends at once), then
  // it listens again.
  EXPECT_TRUE(session.isConversing());
  EXPECT_TRUE(waitUntil([&] { return session.isListening(); }));
  session.stop();
  EXPECT_FALSE(session.isConversing());
  EXPECT_FALSE(session.isListening());
}

// A turn that gives no words (a cough, a beep) hands the turn back to the
// user: the orb listens again. Three such turns in a row end the
// conversation, and the orb says why.
TEST_F(OrbSessionTest, ATurnWithoutWordsListensAgainAndThreeInARowEndTheConversation) {
  const std::string file = kit_->root() + "/cough.wav";
  std::vector<double> levels;
  for (int turn = 0; turn < 3; ++turn) {
    levels.insert(levels.end(), 4, 0.9);
    levels.insert(levels.end(), 14, 0.1);
  }
  ScriptedRecorder* recorder = nullptr;
  OrbServices services = kit_->services();
  services.makeRecorder = [&] {
    auto made = std::make_unique<ScriptedRecorder>(file, levels);
    recorder = made.get();
    return made;
  };
  int transcribed = 0;
  services.transcribe = [&](const std::string&, std::function<void(std::string)>,
                            std::function<void(std::optional<std::string>, std::optional<std::string>)> done) {
    ++transcribed;
    done(std::string(), std::nullopt);
  };
  OrbSession session({}, services);
  session.beginConversation();
  ASSERT_TRUE(waitUntil([&] { return transcribed == 1; }));
  EXPECT_TRUE(waitUntil([&] { return session.isListening() && recorder->starts() == 2; }))
      << "the turn is the user's again";
  EXPECT_TRUE(session.isConversing());
  EXPECT_FALSE(session.voiceError());
  ASSERT_TRUE(waitUntil([&] { return !session.isConversing(); }));
  EXPECT_EQ(transcribed, 3);
  EXPECT_EQ(session.voiceError(), std::string(OrbSession::noWordsHeard));
  EXPECT_FALSE(session.isListening());
  EXPECT_TRUE(session.turns().empty());
}

// The microphone goes away mid-question (unplugged, the sound server
// restarted): what was heard waits in the prompt field, unsent, the orb says
// so, and the conversation ends rather than listen to nothing.
TEST_F(OrbSessionTest, AMicrophoneGoneMidQuestionKeepsTheWordsUnsent) {
  const std::string file = kit_->root() + "/lost.wav";
  ScriptedRecorder* recorder = nullptr;
  OrbServices services = kit_->services();
  services.makeRecorder = [&] {
    auto made = std::make_unique<ScriptedRecorder>(file, std::vector<double>(200, 0.9));
    recorder = made.get();
    return made;
  };
  services.transcribe = [&](const std::string&, std::function<void(std::string)>,
                            std::function<void(std::optional<std::string>, std::optional<std::string>)> done) {
    done(std::string("what is the weather in"), std::nullopt);
  };
  auto backend = script({ScriptedBackend::answer({"Sunny."})});
  kit_->settings.setSendAfterDictation(true);
  OrbSession session({}, services);
  session.beginConversation();
  ASSERT_TRUE(waitUntil([&] { return session.isListening() && !session.isStartingRecording(); }));
  recorder->loseInput();
  ASSERT_TRUE(waitUntil([&] { return !session.isTranscribing(); }));
  EXPECT_EQ(session.draft(), "what is the weather in");
  EXPECT_EQ(session.voiceError(), "The microphone went away.");
  EXPECT_FALSE(session.isConversing());
  EXPECT_FALSE(session.isListening());
  EXPECT_TRUE(session.turns().empty()) << "not sent as a question";
  EXPECT_EQ(backend->requestCount(), 0u);
}

TEST_F(OrbSessionTest, AConversationThatCannotHearEndsWithTheReason) {
  struct Case {
    const char* name;
    std::optional<std::string> refusal, startError, transcriptionError;
  } cases[] = {
      {"another language", "On-device dictation doesn't support German (Germany) yet.", std::nullopt, std::nullopt},
      {"no microphone", std::nullopt, std::string(VoiceRecorder::noMicrophone), std::nullopt},
      {"the transcription failed", std::nullopt, std::nullopt, "OpenAI returned 500."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = kit_->root() + "/deaf.wav";
    std::vector<double> levels(4, 0.9);
    levels.resize(40, 0.1);
    OrbServices services = kit_->services();
    services.makeRecorder = [&] { return std::make_unique<ScriptedRecorder>(file, levels); };
    services.transcriptionRefusal = [&] { return c.refusal; };
    if (c.startError) {
      services.makeRecorder = [&] {
        struct Refused : ScriptedRecorder {
          using ScriptedRecorder::ScriptedRecorder;
          std::optional<std::string> error;
          void start(std::function<void(std::optional<std::string>)> done) override {
            QTimer::singleShot(0, this, [this, done] { done(error); });
          }
        };
        auto made = std::make_unique<Refused>(file, levels);
        made->error = c.startError;
        return made;
      };
    }
    services.transcribe = [&](const std::string&, std::function<void(std::string)>,
                              std::function<void(std::optional<std::string>, std::optional<std::string>)> done) {
      done(std::nullopt, c.transcriptionError);
    };
    OrbSession session({}, services);
    session.beginConversation();
    ASSERT_TRUE(waitUntil([&] { return !session.isConversing(); }));
    EXPECT_EQ(session.voiceError(), c.refusal ? c.refusal : c.startError ? c.startError : c.transcriptionError);
    EXPECT_FALSE(session.isListening());
  }
}

TEST_F(OrbSessionTest, AFinishBeforeTheRecorderStartedIsCarriedOutOnceItHas) {
  const std::string file = kit_->root() + "/early.wav";
  OrbServices services = kit_->services();
  services.makeRecorder = [file] { return std::make_unique<ScriptedRecorder>(file, std::vector<double>{}); };
  bool transcribing = false;
  services.transcribe = [&](const std::string&, std::function<void(std::string)>,
                            std::function<void(std::optional<std::string>, std::optional<std::string>)> done) {
    transcribing = true;
    done(std::string("more words"), std::nullopt);
  };
  OrbSession session({}, services);
  session.setDraft("Some");
  session.startRecording();
  EXPECT_TRUE(session.isStartingRecording());
  EXPECT_EQ(kit_->status.phase(), Phase::recording);
  session.finishRecording(false);
  ASSERT_TRUE(waitUntil([&] { return transcribing; }));
  EXPECT_EQ(session.draft(), "Some more words");
  EXPECT_TRUE(session.turns().empty());
  EXPECT_EQ(kit_->status.phase(), Phase::listening);
}

TEST_F(OrbSessionTest, TheQuestionIsRecognisedWhileSpokenWhereTheEngineCan) {
  const std::string file = kit_->root() + "/live.wav";
  struct Case {
    bool live;
    std::optional<std::string> liveText, liveError;
    std::string draft;
    bool fileTranscribed;
  } cases[] = {
      {true, "heard live", std::nullopt, "heard live", false},
      {true, std::nullopt, "decoder lost", "from the file", true},  // the recording has it all
      {false, std::nullopt, std::nullopt, "from the file", true},
  };
  for (const Case& c : cases) {
    OrbServices services = kit_->services();
    services.makeRecorder = [file] { return std::make_unique<ScriptedRecorder>(file, std::vector<double>{}); };
    int prepared = 0, transcribed = 0;
    std::weak_ptr<Transcription::Live> started;
    services.prepareTranscription = [&] { ++prepared; };
    services.startLive = [&]() -> std::shared_ptr<Transcription::Live> {
      if (!c.live) return nullptr;
      auto live = std::make_shared<Transcription::Live>();
      started = live;
      return live;
    };
    services.finishLive = [&](std::shared_ptr<Transcription::Live> live,
                              std::function<void(std::optional<std::string>, std::optional<std::string>)> done) {
      EXPECT_EQ(live, started.lock());
      QTimer::singleShot(0, [done, c] { done(c.liveText, c.liveError); });
    };
    services.transcribe = [&](const std::string&, std::function<void(std::string)>,
                              std::function<void(std::optional<std::string>, std::optional<std::string>)> done) {
      ++transcribed;
      done(std::string("from the file"), std::nullopt);
    };
    OrbSession session({}, services);
    session.startRecording();
    EXPECT_EQ(prepared, 1) << "the recogniser gets ready as the microphone starts";
    ASSERT_TRUE(waitUntil([&] { return session.isListening() && !session.isStartingRecording(); }));
    session.finishRecording(false);
    ASSERT_TRUE(waitUntil([&] { return !session.isTranscribing(); }));
    EXPECT_EQ(session.draft(), c.draft);
    EXPECT_EQ(transcribed, c.fileTranscribed ? 1 : 0) << c.draft;
    EXPECT_FALSE(std::filesystem::exists(file + ".1"));

    // A question dropped while spoken lets its recognition go.
    session.startRecording();
    ASSERT_TRUE(waitUntil([&] { return session.isListening() && !session.isStartingRecording(); }));
    session.stop();
    EXPECT_TRUE(started.expired());
  }
}

TEST_F(OrbSessionTest, WithoutAMicrophoneRecordingFailsWithItsSentence) {
  auto session = makeSession();
  session->startRecording();
  ASSERT_TRUE(waitUntil([&] { return session->voiceError().has_value(); }));
  EXPECT_EQ(session->voiceError(), "Couldn't start recording.");
  EXPECT_FALSE(session->isListening());
  EXPECT_EQ(kit_->status.phase(), Phase::listening);
  EXPECT_EQ(kit_->cues, (std::vector<Sound>{Sound::send, Sound::error}));
}

// --- End to end ------------------------------------------------------------------------------

// The landed chat/completions backend against the replay server: the model
// asks to write a file, the user declines, and the model answers.
// The default provider's answer cut off by a connection that closed cleanly,
// before "response.completed": the text that came stays, with the lost
// connection, and it is neither delivered nor saved as a whole answer.
TEST_F(OrbSessionTest, EndToEndAResponsesAnswerCutOffIsNoWholeAnswer) {
  // It begins with a marker: taken as finished, it would be typed into the app.
  const std::string whole = test::Reply::responsesAnswer({"[[insert]]\nThe first half", " and the rest."}).body;
  test::Reply cut = test::Reply::eventStream(whole.substr(0, whole.find("event: response.output_item.done")));
  cut.framing = test::Reply::Framing::close;
  test::ReplayServer server;
  server.route("POST", "/v1/responses", cut);
  kit_->settings.setAutoPlaceAnswers(true);
  kit_->settings.setProvider(Provider::openAI);
  kit_->setup.openAIBaseURL = server.baseURL() + "/v1";
  auto session = makeSession(editorContext());
  ASSERT_TRUE(sendAndSettle(*session, "Tell me"));

  const auto& turn = session->turns()[0];
  EXPECT_EQ(turn.response, "The first half and the rest.");
  EXPECT_EQ(turn.error, "The network connection was lost.");
  EXPECT_EQ(kit_->status.phase(), Phase::error);
  EXPECT_TRUE(kit_->insertions.empty());
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].error, "The network connection was lost.");
  const auto records = savedRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].turns.at(0).error, "The network connection was lost.");
}

TEST_F(OrbSessionTest, EndToEndWithTheChatCompletionsBackendAndAnApproval) {
  test::ReplayServer server;
  server.route("POST", "/v1/chat/completions",
               std::vector<test::Reply>{test::Reply::eventStream(test::readTestData("orb/write_request.sse")),
                                        test::Reply::eventStream(test::readTestData("orb/final_answer.sse"))});
  kit_->settings.setProvider(Provider::local);
  kit_->settings.setLocalModel("llama3");
  kit_->settings.setToolsEnabled(true);
  kit_->setup.localServerURL = server.baseURL() + "/v1";
  kit_->setup.localModel = "llama3";
  auto session = makeSession(editorContext());
  bool settled = false;
  QObject::connect(session.get(), &OrbSession::runSettled, [&] { settled = true; });
  session->send("Save my plan", "Save my plan");
  ASSERT_TRUE(waitUntil([&] { return session->pendingApproval().has_value(); }));
  EXPECT_EQ(session->pendingApproval()->call.name(), "write_file");
  session->approve(false);
  ASSERT_TRUE(waitUntil([&] { return settled; }));

  const auto& turn = session->turns()[0];
  EXPECT_FALSE(turn.error) << *turn.error;
  EXPECT_EQ(turn.response, "I'll hold off writing plan.txt. Here is the plan instead.");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const JSON body = JSON::parse(requests[1].body);
  EXPECT_EQ(body.stringOr("model"), "llama3");
  EXPECT_NE(requests[1].body.find("The user declined this action."), std::string::npos);
  EXPECT_EQ(kit_->usage.days().at(UsageStore::dayKey(kit_->now)).at("local").requests, 1);
  EXPECT_EQ(savedRecords().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(kit_->settings.workingDirectory() + "/plan.txt"));
}

}  // namespace

}  // namespace velmo
