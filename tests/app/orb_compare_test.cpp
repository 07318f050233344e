// Model comparison: one question to several models side by side, keeping one
// answer or merging them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/orb/orb_session.h"
#include "core/text.h"
#include "orb_kit.h"
#include "qt/test_home.h"

namespace velmo {

namespace VELMO_UNITY_ID {

using test::OrbKit;
using test::ScriptedBackend;
using test::waitUntil;

std::string uniqueRoot() {
  static int counter = 0;
  return testing::testHome() + "/compare-" + std::to_string(++counter);
}

class OrbCompareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kit_ = std::make_unique<OrbKit>(uniqueRoot());
    alpha_ = std::make_shared<ScriptedBackend>(std::vector<ScriptedBackend::Script>{
        {{BackendEvent::textDelta("Al"), BackendEvent::textDelta("pha"), BackendEvent::usage(TokenUsage{10, 2, {}}),
          BackendEvent::finished()}},
        ScriptedBackend::answer({"Merged answer"})});
    beta_ = std::make_shared<ScriptedBackend>(std::vector<ScriptedBackend::Script>{
        {{BackendEvent::usage(TokenUsage{5, 1, {}}), BackendEvent::textDelta("Beta"),
          BackendEvent::usage(TokenUsage{7, 3, {}}), BackendEvent::finished()}}});
    kit_->backends[Provider::openAI] = alpha_;
    kit_->backends[Provider::openRouter] = beta_;
    kit_->settings.setCompareModels({ModelChoice{"F0000000-0000-4000-8000-000000000001", Provider::openAI, "gpt-a"},
                                     ModelChoice{"F0000000-0000-4000-8000-000000000002", Provider::local, ""},
                                     ModelChoice{"F0000000-0000-4000-8000-000000000003", Provider::openRouter,
                                                 "vendor/b"}});
  }

  std::unique_ptr<OrbKit> kit_;
  std::shared_ptr<ScriptedBackend> alpha_, beta_;
};

TEST_F(OrbCompareTest, TwoModelsAnswerSideBySideAndAreMerged) {
  CapturedContext context;
  context.appName = "Browser";
  context.selectedText = "a claim";
  OrbSession session(context, kit_->services());
  session.compare("Is it true?");
  ASSERT_TRUE(session.isRunning());
  ASSERT_TRUE(waitUntil([&] { return !session.isRunning(); }));

  ASSERT_EQ(session.turns().size(), 1u);
  const OrbSession::Turn turn = session.turns()[0];
  EXPECT_EQ(turn.prompt, "Is it true?");
  ASSERT_EQ(turn.alternatives.size(), 2u);
  EXPECT_EQ(turn.alternatives[0].label, "gpt-a");
  EXPECT_EQ(turn.alternatives[0].response, "Alpha");
  EXPECT_EQ(turn.alternatives[1].label, "vendor/b");
  EXPECT_EQ(turn.alternatives[1].response, "Beta");
  for (const auto& alternative : turn.alternatives) {
    EXPECT_FALSE(alternative.isRunning);
    EXPECT_FALSE(alternative.error);
  }
  EXPECT_EQ(kit_->status.phase(), AssistantStatus::Phase::ready);
  EXPECT_EQ(kit_->cues, (std::vector<SoundDesign::Sound>{SoundDesign::Sound::send, SoundDesign::Sound::done}));

  // One request counted per model, with every token.
  const auto& day = kit_->usage.days().at(UsageStore::dayKey(kit_->now));
  EXPECT_EQ(day.at("openAI").requests, 1);
  EXPECT_EQ(day.at("openRouter").requests, 1);
  EXPECT_EQ(day.at("openRouter").input, 12);

  // Plain answers: no tools, no web search; the first turn's context to both.
  for (const auto& backend : {alpha_, beta_}) {
    const TurnRequest request = backend->requests().at(0);
    EXPECT_TRUE(request.tools.empty());
    EXPECT_FALSE(request.webSearch);
    EXPECT_FALSE(request.reasoningEffort);
    EXPECT_EQ(request.instructions.find("You can use tools"), std::string::npos);
    const auto* user = request.state.transcript.back().as<TranscriptItem::User>();
    ASSERT_NE(user, nullptr);
    EXPECT_TRUE(text::startsWith(user->text, "<context>\nApp: Browser\nSelected text:"));
  }
  EXPECT_EQ(alpha_->requests().at(0).model, "gpt-a");
  EXPECT_EQ(beta_->requests().at(0).model, "vendor/b");
  // The comparison leaves the model's transcript alone.
  EXPECT_TRUE(session.agentState().transcript.empty());
  kit_->history.waitForWrites();
  EXPECT_EQ(HistoryStore(kit_->history.directory()).loadAll().size(), 1u);

  bool settled = false;
  QObject::connect(&session, &OrbSession::runSettled, [&] { settled = true; });
  session.merge(turn);
  ASSERT_TRUE(waitUntil([&] { return settled; }));
  ASSERT_EQ(session.turns().size(), 2u);
  EXPECT_EQ(session.turns()[1].prompt, "Merge the answers");
  EXPECT_EQ(session.turns()[1].response, "Merged answer");
  const auto requests = alpha_->requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto* merge = requests[1].state.transcript.back().as<TranscriptItem::User>();
  ASSERT_NE(merge, nullptr);
  EXPECT_TRUE(text::endsWith(
      merge->text,
      "The question was: Is it true?\n\nHere are answers from different models. Write one answer that keeps the best "
      "of each and fixes their mistakes. Don't mention the models.\n\n<answer model=\"gpt-a\">\nAlpha\n</answer>\n\n"
      "<answer model=\"vendor/b\">\nBeta\n</answer>"))
      << merge->text;
}

TEST_F(OrbCompareTest, ChoosingAnAnswerContinuesFromItWithTheWholeTranscript) {
  OrbSession session({}, kit_->services());
  session.compare("Pick one");
  ASSERT_TRUE(waitUntil([&] { return !session.isRunning(); }));
  const OrbSession::Turn turn = session.turns()[0];
  session.choose(turn.alternatives[1], turn);
  EXPECT_EQ(session.turns()[0].response, "Beta");
  EXPECT_EQ(session.turns()[0].assistant, "vendor/b");
  EXPECT_TRUE(session.turns()[0].alternatives.empty());
  ASSERT_EQ(session.agentState().transcript.size(), 2u);
  EXPECT_FALSE(session.agentState().responseID);
  EXPECT_EQ(session.agentState().sentCount, 0);
}

TEST_F(OrbCompareTest, FewerThanTwoUsableModelsGiveTheNotice) {
  kit_->settings.setCompareModels({ModelChoice{"F0000000-0000-4000-8000-000000000001", Provider::openAI, "gpt-a"},
                                   ModelChoice{"F0000000-0000-4000-8000-000000000002", Provider::local, ""},
                                   ModelChoice{"F0000000-0000-4000-8000-000000000003", Provider::openRouter, ""}});
  OrbSession session({}, kit_->services());
  session.compare("Anything");
  EXPECT_EQ(session.voiceError(), "Pick two or more models to compare in Settings → General → Compare models.");
  EXPECT_TRUE(session.turns().empty());
  EXPECT_FALSE(session.isRunning());
}

TEST_F(OrbCompareTest, AFailingModelShowsItsErrorAndTheOthersGoOn) {
  kit_->backends.erase(Provider::openRouter);
  kit_->setup.openRouterKey.reset();
  OrbSession session({}, kit_->services());
  session.compare("Both?");
  ASSERT_TRUE(waitUntil([&] { return !session.isRunning(); }));
  const auto& alternatives = session.turns()[0].alternatives;
  EXPECT_EQ(alternatives[0].response, "Alpha");
  EXPECT_EQ(alternatives[1].error, "Add your OpenRouter key in Settings → General.");
  EXPECT_EQ(kit_->status.phase(), AssistantStatus::Phase::ready);
}

TEST_F(OrbCompareTest, ANewChatDuringAComparisonDropsItsLaterEvents) {
  ScriptedBackend::Script held = ScriptedBackend::answer({"late"});
  held.holdBefore = 0;
  auto slow = std::make_shared<ScriptedBackend>(std::vector<ScriptedBackend::Script>{held});
  kit_->backends[Provider::openRouter] = slow;
  OrbSession session({}, kit_->services());
  session.compare("Race");
  ASSERT_TRUE(waitUntil([&] { return slow->holding(); }));
  session.startNewChat();
  EXPECT_FALSE(session.isRunning());
  // A new comparison takes the same turn index.
  kit_->backends[Provider::openRouter] = beta_;
  session.compare("Again");
  ASSERT_TRUE(waitUntil([&] { return !session.isRunning(); }));
  slow->release();
  ASSERT_EQ(session.turns().size(), 1u);
  EXPECT_EQ(session.turns()[0].prompt, "Again");
  EXPECT_EQ(session.turns()[0].alternatives[1].response, "Beta");
  EXPECT_FALSE(session.turns()[0].alternatives[1].error);
}

}  // namespace

}  // namespace velmo
